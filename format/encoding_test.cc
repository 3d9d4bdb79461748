/*
 * Checks the conversions by setting each fast block form against the single-item form of the same
 * rule, and the single-item forms against hand-written tables or a round trip. The block tests
 * build inputs around the block sizes, predict the result one item at a time, and compare both the
 * content and the place where the run stops. Output buffers carry a guard item or have exactly the
 * documented room, so a write past the end shows. The random texts come from a fixed seed, so a
 * failure repeats on the next run.
 */
#include "format/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace qln {
namespace {

TEST(SingleByteMapping, EveryRangeBothWays) {
  // Both ends of each range. Bytes from 0xC0 up shift by 0x350, so 0xC0 gives 0x0410 and 0xFF
  // gives 0x044F, while 0xBF stays as it is.
  const std::pair<unsigned, char16_t> bytes[] = {
      {0x00, 0x0000}, {0x41, 0x0041}, {0xA8, 0x00A8}, {0xBF, 0x00BF},
      {0xC0, 0x0410}, {0xDF, 0x042F}, {0xE0, 0x0430}, {0xFF, 0x044F},
  };
  for (auto [byte, unit] : bytes) {
    EXPECT_EQ(static_cast<unsigned>(byte_to_code_unit(static_cast<char>(byte))), static_cast<unsigned>(unit))
        << byte;
    // The cast matters where char is signed: 0xC0 would otherwise widen to a negative number and
    // not equal 192.
    EXPECT_EQ(static_cast<unsigned char>(code_unit_to_byte(unit)), byte) << byte;
    // The zero byte maps both ways, yet unit 0 is not counted as having a byte of its own, as that
    // range starts at U+0001.
    EXPECT_EQ(has_own_byte(unit), byte != 0) << byte;
  }
  // Units without a byte of their own give another character's byte.
  const std::pair<char16_t, unsigned> others[] = {
      {0x00E9, 0xE9}, {0x0401, 0xB1}, {0x0451, 0x01}, {0x7FFF, 0xAF}, {0xFFFF, 0xFF},
      {0x0350, 0x00}, {0x8000, 0x00}, {0x0100, '?'},  {0x034F, '?'},
  };
  // 0x0451 - 0x350 is 0x101, cut to 0x01; 0x7FFF gives 0x7CAF, cut to 0xAF. U+00E9 keeps its value
  // as byte 0xE9, which reads back as U+0439, so has_own_byte must refuse it.
  for (auto [unit, byte] : others) {
    EXPECT_EQ(static_cast<unsigned char>(code_unit_to_byte(unit)), byte)
        << std::hex << static_cast<unsigned>(unit);
    EXPECT_FALSE(has_own_byte(unit)) << std::hex << static_cast<unsigned>(unit);
  }
}

TEST(SingleByteMapping, BlockFormsAgreeWithTheSingleOnesAtEveryLength) {
  std::u16string all_units;
  // The counter is wider than char16_t, which would wrap to 0 before reaching 0x10000 and loop
  // forever.
  for (unsigned unit = 0; unit < 0x10000; ++unit) all_units.push_back(static_cast<char16_t>(unit));
  std::string bytes(all_units.size(), '\0');
  units_to_bytes(all_units, bytes.data());
  for (unsigned unit = 0; unit < 0x10000; ++unit) {
    ASSERT_EQ(bytes[unit], code_unit_to_byte(static_cast<char16_t>(unit)))
        << std::hex << static_cast<unsigned>(unit);
  }
  // Units 0x00-0xFF gave every byte value above, so this pass meets the whole byte range too.
  std::u16string units(bytes.size(), u'\0');
  bytes_to_units(bytes, units.data());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(units[i] == byte_to_code_unit(bytes[i]), true) << i;

  // Lengths around the block size, with a guard after the output.
  for (std::size_t count = 0; count <= 50; ++count) {
    // Lengths 0 to 50 take in the empty text, texts shorter than 16, whole blocks, and blocks with
    // a remainder.
    std::string some(count + 1, '#');
    units_to_bytes(std::u16string_view(all_units).substr(0x400, count), some.data());
    EXPECT_EQ(some.substr(0, count), bytes.substr(0x400, count));
    // The run from U+0400 gives bytes 0xB0 to at most 0xE1, none of them "#", so a further unit of
    // the run written here would show.
    EXPECT_EQ(some[count], '#') << count;
    std::u16string back(count + 1, u'#');
    bytes_to_units(std::string_view(bytes).substr(0x400, count), back.data());
    // Compared with the earlier decoding and not with the source units, as the way back is lossy:
    // U+0400 becomes byte 0xB0, which returns as U+00B0.
    EXPECT_EQ(back.substr(0, count), units.substr(0x400, count));
    EXPECT_TRUE(back[count] == u'#') << count;
  }
}

// The pass that checks and maps at once must judge every unit as the single
// units' rules do, wherever in a block it stands, and map as units_to_bytes.
TEST(SingleByteMapping, CarriedUnitsAreJudgedAndMappedAsSingleOnes) {
  std::u16string carried;
  for (unsigned value = 0; value < 0x10000; ++value) {
    const auto unit = static_cast<char16_t>(value);
    // "}" and the line feed do have bytes of their own, so has_own_byte alone would accept them.
    const bool expected = has_own_byte(unit) && unit != u'}' && unit != u'\n';
    if (expected) carried.push_back(unit);
    std::u16string text(40, u'a');
    // One refused unit among 39 good ones must sink the whole text, even early on: unit 0 stands
    // at place 0 and the line feed at place 10, with good blocks after them.
    text[value % 40] = unit;  // every place in and after the blocks of 16
    std::string bytes(text.size(), '\0');
    ASSERT_EQ(carried_units_to_bytes(text, bytes.data()), expected) << std::hex << value;
  }
  // An empty text counts as carried. The full set is 189 units up to U+00BF and 64 letters, 253 in
  // all, which is no multiple of 16.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                            std::size_t{47}, carried.size()}) {
    // Taken from the end, so the lengths up to 47 hold Cyrillic letters alone; only the full set
    // mixes both ranges.
    const std::u16string_view units = std::u16string_view(carried).substr(carried.size() - count);
    std::string expected(count, '\0'), fast(count + 1, '#');
    units_to_bytes(units, expected.data());
    EXPECT_TRUE(carried_units_to_bytes(units, fast.data()));
    EXPECT_EQ(fast.substr(0, count), expected) << count;
    EXPECT_EQ(fast[count], '#') << count;
  }
}

TEST(TableByteOrder, UnitsAreLittleEndian) {
  const std::u16string units = u"A\u0410\uFFFE";
  std::string bytes(6, '\0');
  store_le_units(units, bytes.data());
  // The length is given because the second byte is zero and would end the literal after "A". The
  // halves of each unit differ, so a swapped order cannot pass.
  EXPECT_EQ(bytes, std::string("A\0\x10\x04\xFE\xFF", 6));
  std::u16string back(3, u'\0');
  load_le_units(bytes.data(), 3, back.data());
  EXPECT_EQ(back, units);
}

TEST(Utf8, EveryCharacterComesBackFromItsBytes) {
  char bytes[kLongestUtf8];
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    // Surrogates are skipped: put_utf8 does not take them, and decode_utf8 reports their
    // three-byte forms as a problem by default.
    if (code_point == 0xD800) code_point = 0xE000;
    const std::size_t size = put_utf8(code_point, bytes);
    const Utf8Char decoded = decode_utf8(std::string_view(bytes, size));
    ASSERT_EQ(decoded.problem, Utf8Problem::none) << std::hex << static_cast<unsigned>(code_point);
    ASSERT_EQ(static_cast<unsigned>(decoded.code_point), static_cast<unsigned>(code_point));
    ASSERT_EQ(decoded.size, size);
  }
}

TEST(Utf8, MalformedSequencesAreNamed) {
  // Overlong forms hold values that fit in fewer bytes: C0 AF and E0 80 AF would both be U+002F,
  // F0 8F BF BF would be U+FFFF. F4 90 80 80 would be 0x110000, one past the last character.
  const std::pair<std::string, Utf8Problem> cases[] = {
      {"\x80", Utf8Problem::not_a_start},
      {"\xFF", Utf8Problem::not_a_start},
      {"\xF5\x80\x80\x80", Utf8Problem::not_a_start},
      {"\xC0\xAF", Utf8Problem::overlong},
      {"\xC1\xBF", Utf8Problem::overlong},
      {"\xE0\x80\xAF", Utf8Problem::overlong},
      {"\xF0\x8F\xBF\xBF", Utf8Problem::overlong},
      {"\xED\xA0\x80", Utf8Problem::surrogate},
      {"\xED\xBF\xBF", Utf8Problem::surrogate},
      {"\xF4\x90\x80\x80", Utf8Problem::beyond_unicode},
      {"\xC3", Utf8Problem::cut_off},
      {"\xE2\x82", Utf8Problem::cut_off},
      {"\xE2\x82x", Utf8Problem::cut_off},
      {"\xF0\x9F\x98", Utf8Problem::cut_off},
  };
  for (const auto& [bytes, problem] : cases) {
    const Utf8Char decoded = decode_utf8(bytes);
    EXPECT_EQ(decoded.problem, problem) << bytes;
    // At least one byte, so that a walk which skips bad sequences moves on; at most what was
    // given, so that it stays inside the text.
    EXPECT_GE(decoded.size, 1u);
    EXPECT_LE(decoded.size, bytes.size());
  }
  EXPECT_EQ(decode_utf8("\xE2\x82x").size, 2u);  // the "x" starts the next character
}

// The text decoder works on whole blocks of bytes; it must agree with
// decoding one character at a time wherever a character, a bad sequence or
// the end of the text falls in or across a block.
TEST(Utf8, TextDecodingAgreesWithOneCharacterAtATime) {
  // The order counts: the draw below favours the first ten pieces, which are well-formed, so keep
  // the malformed ones after them. Neighbours can also join: "\xC3" followed by "\x80" makes a
  // valid character.
  const std::string pieces[] = {"a",
                                " ",
                                "}",
                                "\\",
                                "\xC3\xA9",
                                "\xCE\xB1",
                                "\xD0\x96",
                                "\xDF\xBF",
                                "\xC2\x80",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xED\xA0\x80",
                                "\x80",
                                "\xC0\xAF",
                                "\xC3",
                                "\xE2\x82",
                                "\xFF",
                                std::string(1, '\0')};
  std::uint32_t seed = 1;
  const auto random = [&seed](std::uint32_t below) {
    seed = seed * 1103515245 + 12345;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // remainder is taken.
    return (seed >> 8) % below;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const std::uint32_t length = random(100);
    // Mostly short characters, as texts are, with now and then anything else.
    while (bytes.size() < length) bytes += pieces[random(8) != 0 ? random(10) : random(std::size(pieces))];
    for (const bool allow_surrogates : {false, true}) {
      std::u16string expected;
      Utf8Scan expected_scan;
      for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8(std::string_view(bytes).substr(i), allow_surrogates);
        // Stopping here keeps the units before the bad sequence and leaves `multibyte` untouched
        // by it, which the block decoder must match.
        if (c.problem != Utf8Problem::none) {
          expected_scan.bad = i;
          expected_scan.problem = c.problem;
          break;
        }
        expected_scan.multibyte |= c.size > 1;
        append_code_point(expected, c.code_point);
        i += c.size;
      }
      // Exactly the bytes and the room, so that the sanitizers see a step past them.
      const std::vector<char> input(bytes.begin(), bytes.end());
      // One unit a byte is enough for the text itself, as even a four-byte character gives only
      // two units; the rest is for whole-block writes.
      std::vector<char16_t> room(bytes.size() + kDecodeRoom);
      Utf8Scan scan;
      const std::size_t count =
          decode_utf8(std::string_view(input.data(), input.size()), room.data(), allow_surrogates, scan);
      ASSERT_EQ(std::u16string(room.data(), count), expected) << testing::PrintToString(bytes);
      ASSERT_EQ(scan.bad, expected_scan.bad) << testing::PrintToString(bytes);
      ASSERT_EQ(scan.problem, expected_scan.problem) << testing::PrintToString(bytes);
      ASSERT_EQ(scan.multibyte, expected_scan.multibyte) << testing::PrintToString(bytes);
    }
  }
}

TEST(Utf8, PlainUnitsAreWrittenInWholeBlocksUpToTheFirstOther) {
  const char16_t plain[] = {u'a', u' ', u'~', u'\u00A0', u'\u00E9', u'\u03B1', u'\u0416', u'\u07FF'};
  // Mostly the nearest neighbours of the plain ranges: 0x1F and 0x7F around the ASCII part, 0x9F
  // and 0x800 around the two-byte part.
  const char16_t others[] = {u'\\',     u'}',      u'\n',     u'\x1F',          u'\x7F',
                             u'\u0080', u'\u009F', u'\u0800', char16_t{0xD83D}, u'\uFFFF'};
  for (std::size_t length = 0; length <= 40; ++length) {
    // When `other_at` equals `length`, the text holds plain units only.
    for (std::size_t other_at = 0; other_at <= length; ++other_at) {
      std::u16string units;
      for (std::size_t i = 0; i < length; ++i) {
        // Steps of 5 through 8 entries visit each entry once in 8 units, so a full plain block
        // mixes one-byte and two-byte forms, 13 bytes in all.
        units += i == other_at ? others[i % std::size(others)] : plain[(i * 5 + length) % std::size(plain)];
      }
      const std::vector<char16_t> input(units.begin(), units.end());
      std::vector<char> out(2 * units.size());
      const Utf8Written written =
          encode_plain_units(std::u16string_view(input.data(), input.size()), out.data());
      // With 21 plain units before the other one, two whole blocks count: 21 / 8 * 8 is 16.
      const std::size_t blocks_before_other = std::min(other_at, length) / 8 * 8;
      // Taking nothing is allowed on some processors, so the test skips rather than fails. The
      // first length that can get here is 8.
      if (written.units == 0 && blocks_before_other > 0) GTEST_SKIP() << "no fast path on this processor";
      ASSERT_EQ(written.units, blocks_before_other) << length << " " << other_at;
      std::string expected;
      for (std::size_t i = 0; i < written.units; ++i) {
        char bytes[kLongestUtf8];
        expected.append(bytes, put_utf8(units[i], bytes));
      }
      ASSERT_EQ(std::string(out.data(), written.bytes), expected) << length << " " << other_at;
    }
  }
}

TEST(Utf16, SurrogatePairs) {
  std::u16string units;
  // 0x1F600 less 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200
  // give 0xDE00.
  append_code_point(units, 0x1F600);
  append_code_point(units, 0xE9);
  EXPECT_EQ(units, u"\U0001F600\u00E9");
  EXPECT_TRUE(is_high_surrogate(units[0]));
  EXPECT_TRUE(is_low_surrogate(units[1]));
  EXPECT_EQ(static_cast<unsigned>(combine_surrogates(units[0], units[1])), 0x1F600u);
}

TEST(AsciiPrefix, StopsAtTheFirstByteAbove0x7F) {
  EXPECT_EQ(ascii_prefix(""), 0u);
  EXPECT_EQ(ascii_prefix("plain text that is longer than a word"), 37u);
  // Twenty places put the high byte at each position of a word and in the tail after the last
  // whole eight bytes.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string bytes(20, 'a');
    bytes[at] = '\xC3';
    EXPECT_EQ(ascii_prefix(bytes), at);
  }
}

Utf8Tally tally_in_pieces(std::string_view bytes, std::size_t piece) {
  Utf8Tally tally;
  // `piece` must not be 0, or the loop would stay in place. The last substr is cut to what is
  // left.
  for (std::size_t at = 0; at < bytes.size(); at += piece) tally_utf8(tally, bytes.substr(at, piece));
  // Without this call, a sequence cut off by the end of the bytes would stay in `pending` and be
  // missing from `other`.
  end_tally(tally);
  return tally;
}

std::string repeated(std::string_view part, std::size_t times) {
  std::string bytes;
  for (std::size_t i = 0; i < times; ++i) bytes += part;
  return bytes;
}

TEST(Utf8Tally, CountsTheBytesOfValidSequencesAndTheRestHoweverTheBytesArrive) {
  struct Case {
    std::string bytes;
    std::uint64_t utf8;
    std::uint64_t other;
  };
  // None of its nine high bytes is a continuation byte, so no two of them form a valid sequence
  // and all count as other.
  const std::string cyrillic_1251 = "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0";  // "Привет мир"
  // ASCII counts in neither number. In C2 B0 CE CA BB the pairs C2 B0 and CA BB are valid, and CE
  // between them stands alone: 4 and 1.
  const Case cases[] = {
      {"plain ASCII", 0, 0},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 9, 0},
      {cyrillic_1251, 0, 9},
      // A stray byte, a lead that nothing continues, one cut short by ASCII.
      {"\xC3\xA9\x92\xC3\xA9", 4, 1},
      {"\xE8 \xE8", 0, 2},
      {"\xE8\xA0x", 0, 2},
      // Bad values take all their bytes; 0xC0 and 0xC1 only themselves.
      {"\xE0\x80\x80", 0, 3},
      {"\xED\xA0\x80", 0, 3},
      {"\xF4\x90\x80\x80", 0, 4},
      {"\xC0\x80", 0, 2},
      // A capital and a degree sign in Windows-1251 happen to be UTF-8.
      {"\xC2\xB0\xCE\xCA\xBB", 4, 1},
      // Past the blocks that skip, and past their counts' width.
      {std::string(5000, '\xE8') + "\xC3\xA9" + std::string(37, 'x') + "\xD0", 2, 5001},
      {repeated("\xCF\xF0\xE8 \xC3\xA9 abc ", 700), 1400, 2100},
      {repeated("\xC3\xA9", 4100) + "\xC3", 8200, 1},
  };
  for (const Case& c : cases) {
    // The first size gives the text whole. Pieces of one byte make `pending` hold up to three
    // bytes of a four-byte character, its full capacity.
    for (std::size_t piece : {c.bytes.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{3},
                              std::size_t{17}, std::size_t{4096}}) {
      const Utf8Tally tally = tally_in_pieces(c.bytes, piece);
      EXPECT_EQ(tally.utf8, c.utf8) << c.bytes.substr(0, 40) << ", pieces of " << piece;
      EXPECT_EQ(tally.other, c.other) << c.bytes.substr(0, 40) << ", pieces of " << piece;
    }
    // Split anywhere into two pieces.
    for (std::size_t at = 0; at <= std::min<std::size_t>(c.bytes.size(), 40); ++at) {
      // At either end of the range one of the two pieces can be empty, which must not disturb a
      // waiting sequence.
      Utf8Tally tally;
      tally_utf8(tally, std::string_view(c.bytes).substr(0, at));
      tally_utf8(tally, std::string_view(c.bytes).substr(at));
      end_tally(tally);
      EXPECT_EQ(tally.utf8, c.utf8) << c.bytes.substr(0, 40) << ", split at " << at;
      EXPECT_EQ(tally.other, c.other) << c.bytes.substr(0, 40) << ", split at " << at;
    }
    // Each high byte falls into exactly one of the two counts, so their sum must equal the plain
    // count.
    EXPECT_EQ(count_high_bytes(c.bytes), c.utf8 + c.other) << c.bytes.substr(0, 40);
  }
}

}  // namespace
}  // namespace qln
