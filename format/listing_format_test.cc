/*
 * Checks the line parsers, the reader and the writers of listings against tables of literal input
 * and the exact values or messages expected. Reader tests go through read_all or read_units, which
 * open a listing in memory, take entries until the closing marker and turn an InputError into
 * "LINE: message", so that good and bad listings compare as plain values. Writer tests append to
 * an output buffer over a string, and flush it before they look at the string. One test writes the
 * code units out and reads them back, which ties the two directions together. The last one times
 * pack_listing on growing inputs.
 */
#include "format/listing_format.h"

#include "format/encoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "format/pack.h"
#include "tests/fixtures.h"
#include "tests/linear_time.h"
#include "tests/test_files.h"

namespace qln {
namespace {

// One entry line with what entry_id and entry_text must give for it. The text is a std::string,
// not a C string, so that a row can hold a zero byte.
struct LineCase {
  std::string line;
  std::int32_t ID;
  std::string text;
};

TEST(EntryLine, IdentifierAndTextAsTheReaderTakesThem) {
  // The identifier is the first run of digits, so "12a34" gives 12, and the text runs from the
  // first "{" to the first "}", so "{a{b}c}" gives "a{b". 2147483648 is one past the largest
  // signed 32-bit value and wraps to the smallest; that value is written as -2147483647 - 1
  // because the literal 2147483648 does not fit an int before the minus applies.
  const LineCase cases[] = {
      {"^ID = 12 {Hello}", 12, "Hello"},
      {"^ID = 40 {}\t//empty", 40, ""},
      {"^ID = 40 {}", 40, ""},
      {"^ID = 3 {a{b}c}", 3, "a{b"},
      {"^ID = 2147483648 {x}", -2147483647 - 1, "x"},
      {"^ID = 4294967295 {x}", -1, "x"},
      {"^ID = 007 {x}", 7, "x"},
      {"^ID = 12a34 {x}", 12, "x"},
      {"^5 {x}", 5, "x"},
      {"^ID = 12 {Hi}\r", 12, "Hi"},
      {"^ID = 12 {\xC0\xA8\xFF}", 12, "\xC0\xA8\xFF"},
      {std::string("^ID = 12 {a\0b}", 15), 12, std::string("a\0b", 3)},
      // The minus sign counts only right before the digits.
      {"^ID = -5 {x}", -5, "x"},
      {"^ID = -2147483648 {x}", -2147483647 - 1, "x"},
      {"^ID = -0 {x}", 0, "x"},
      {"^ID = - 5 {x}", 5, "x"},
      {"^ID = 0000000000004294967295 {x}", -1, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_id(c.line), c.ID) << c.line;
    EXPECT_EQ(entry_text(c.line), c.text) << c.line;
    EXPECT_EQ(entry_text_length(c.line), static_cast<std::int32_t>(c.text.size())) << c.line;
  }
}

TEST(EntryLine, MissingPartsAndOutOfRangeIdentifiersAreErrors) {
  // 4294967296 is the first value that 32 bits cannot hold, and the run of 23 digits would
  // overflow 64 bits too, so the range check has to hold while digits are still being added. In
  // "^ID = {Level 5}" the only digit stands after the "{", and must not be taken from the text as
  // an identifier.
  const std::pair<std::string, std::string> id_cases[] = {
      {"^ID = {x}", "no identifier"},
      {"^ID = {Level 5}", "no identifier"},
      {"^ID = 4294967296 {x}", "above 4294967295"},
      {"^ID = 99999999999999999999999 {x}", "above 4294967295"},
      {"^ID = -2147483649 {x}", "below -2147483648"},
  };
  for (const auto& [line, message] : id_cases) {
    try {
      entry_id(line);
      // Reached only when entry_id returned instead of throwing; without it a line wrongly
      // accepted would pass unnoticed.
      ADD_FAILURE() << line;
    } catch (const LineError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(entry_text("^ID = 1 x}"), LineError);
  EXPECT_THROW(entry_text("^ID = 1 {x"), LineError);
  // The closing brace is looked for only after the opening one, so a "}" that comes first does not
  // count and the line has no end to its text.
  EXPECT_THROW(entry_text("^ID = 1 }{x"), LineError);
}

// What a listing gave as single-byte text. After an error, `entries` still holds those read before
// the faulty line.
struct ReadResult {
  std::vector<std::pair<std::int32_t, std::string>> entries;
  std::string error;  // "LINE: message" when reading failed
};

// Reads a listing with its form told from the bytes, and folds the units back to single bytes.
// That suits only texts whose characters have a byte in the single-byte form; read_units is for
// the others.
ReadResult read_all(std::string_view listing) {
  ReadResult result;
  ListingReader reader = open_listing(memory_source(listing), ListingEncoding::detect);
  Entry entry;
  try {
    while (next_entry(reader, entry)) {
      // The entry's text is a view that the next call of next_entry makes invalid, so it is copied
      // out within the same turn of the loop. units_to_bytes fills the room it is given, one byte
      // for each unit, hence the string sized beforehand.
      std::string bytes(entry.text.size(), '\0');
      units_to_bytes(entry.text, bytes.data());
      result.entries.emplace_back(entry.ID, bytes);
    }
  } catch (const InputError& error) {
    result.error = std::to_string(error.line) + ": " + error.what();
  }
  return result;
}

using Entries = std::vector<std::pair<std::int32_t, std::string>>;

TEST(ListingReader, ReadsTheSectionAndNothingElse) {
  // Any line that starts with "@" is a marker, whatever follows it, so "@ marker with more" opens
  // and "@x" closes. An entry line before the opening marker is only part of the head: identifier
  // 9 is not reported. The closing marker needs no line feed when the input ends there.
  const std::pair<std::string, Entries> cases[] = {
      {"#Converter version 1.1.0\n@\n^ID = 12 {Hello}\n^ID = 40 {}\t//empty\n@\n", {{12, "Hello"}, {40, ""}}},
      {"@\n^ID = 1 {a}\n@", {{1, "a"}}},
      {"^ID = 9 {head}\nanything\n\n@ marker with more\n^ID = 1 {a}\n@x\n^ID = 2 {after}\n", {{1, "a"}}},
      {"#h\r\n@\r\n^ID = 1 {a}\r\n^ID = 2 {}\t//empty\r\n@\r\n", {{1, "a"}, {2, ""}}},
      {"@\n@\n", {}},
      // Blank lines inside the section are no entries.
      {"@\n\n^ID = 1 {a}\n \t\r\n\r\n^ID = 2 {b}\n@\n", {{1, "a"}, {2, "b"}}},
      // Everything after the closing marker goes unread, even bad lines.
      {"@\n^ID = 1 {a}\n@\nnot an entry\n^ID = {\n", {{1, "a"}}},
  };
  for (const auto& [listing, entries] : cases) {
    ReadResult result = read_all(listing);
    EXPECT_EQ(result.error, "") << listing;
    EXPECT_EQ(result.entries, entries) << listing;
  }
}

TEST(ListingReader, ReportsWhatIsWrongAtItsLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "1: no opening section marker"},
      {"#h\n^ID = 1 {a}\n", "2: no opening section marker"},
      {"#h\n@\n^ID = 1 {a}\n", "3: no closing section marker"},
      {"@\n^ID = 1 {a}\n ^ID = 2 {b}\n@\n", "3: line inside the section does not start"},
      {"@\n// comment\n@\n", "2: line inside the section does not start"},
      {"@\n^ID = 1 {a}\n^ID {a}\n@\n", "3: entry line has no identifier"},
      {"@\n^ID = 1 a}\n@\n", "2: entry line has no \"{\""},
      {"@\n^ID = 1 {a\n@\n", "2: entry line has no \"}\""},
      {"@\n^ID = 5000000000 {a}\n@\n", "2: identifier is above 4294967295"},
  };
  for (const auto& [listing, error] : cases) {
    ReadResult result = read_all(listing);
    // Only the start of the message is compared, so a row fixes the line number and the kind of
    // error but leaves the wording after it free.
    EXPECT_EQ(result.error.substr(0, error.size()), error) << listing;
  }
}

TEST(ListingWriter, WritesTheUnpackersForm) {
  std::string listing;
  OutputBuffer out = make_output_buffer(string_sink(listing));
  append_listing_head(out);
  EXPECT_EQ(append_entry(out, 12, u"Hello"), 5u);
  EXPECT_EQ(append_entry(out, -2147483647 - 1, u""), 0u);
  // The text ends at the first unit that gives a zero byte.
  EXPECT_EQ(append_entry(out, 3, std::u16string_view(u"a\u0410\u8000b\0", 5)), 2u);
  // A record of a single zero unit is not a record without units: it gives "{}" alone, while the
  // empty record above gives "{}\t//empty". The two must stay apart, or a listing could not tell
  // them from each other.
  EXPECT_EQ(append_entry(out, 4, std::u16string_view(u"\0", 1)), 0u);
  append_closing_marker(out);
  // Bytes may still wait in the buffer until the flush, so the string is complete only after it.
  flush(out);
  EXPECT_EQ(listing, testing::kListingHead +
                         "^ID = 12 {Hello}\n^ID = -2147483648 {}\t//empty\n"
                         "^ID = 3 {a\xC0}\n^ID = 4 {}\n@\n");
}

// For a record that the single-byte form carries, the line must be the one
// append_entry writes; for any other, a refusal.
TEST(ListingWriter, CarriedEntriesAreTheUsualLines) {
  const std::u16string long_text(70000, u'\u0410');  // past a chunk
  // The refused records would not come back as they were: an inner zero unit cuts the text short,
  // "}" ends it early, a line feed ends the line, and U+00C0 has no byte, as 0xC0 stands for
  // U+0410. U+0450 lies just past the last letter carried, U+044F, and comes after 70000 good
  // units, so the refusal there arrives when much of the line is already written.
  const std::pair<std::u16string, bool> cases[] = {
      {u"", true},
      {std::u16string(u"\0", 1), true},
      {std::u16string(u"Hello \u0410\u044F\0", 9), true},
      {u"no zero at the end", true},
      {long_text + u'\0', true},
      {std::u16string(u"a\0b\0", 4), false},
      {std::u16string(u"a}b\0", 4), false},
      {std::u16string(u"a\nb\0", 4), false},
      {std::u16string(u"\u00C0\0", 2), false},
      {long_text + u"\u0450", false},
  };
  for (const auto& [units, carried] : cases) {
    std::string usual, checked;
    OutputBuffer usual_out = make_output_buffer(string_sink(usual));
    OutputBuffer checked_out = make_output_buffer(string_sink(checked));
    append_entry(usual_out, 7, units);
    EXPECT_EQ(append_carried_entry(checked_out, 7, units), carried) << usual.size();
    flush(usual_out);
    flush(checked_out);
    // After a refusal the output holds part of a line, which the caller is to drop, so there is
    // nothing to compare it with.
    if (carried) {
      EXPECT_EQ(checked, usual);
    }
  }
}

// The units of every entry, or "LINE: message", as the reader gives them.
struct UnitsResult {
  std::vector<std::u16string> texts;
  std::string error;
  ListingForm form = ListingForm::single_byte;
  // True when the bytes alone led to UTF-8, with no byte-order mark, head line or given encoding.
  bool guessed = false;
};

// Keeps the units as they are read, and lets a test choose the encoding and the block size. Small
// blocks make lines and multi-byte sequences straddle block edges.
UnitsResult read_units(std::string_view listing, ListingEncoding encoding = ListingEncoding::detect,
                       std::size_t block_size = kBlockSize) {
  UnitsResult result;
  // Opening stands outside the try block, so an error found in the first bytes leaves this
  // function as an exception instead of landing in `error`. Callers that expect one catch it
  // themselves.
  ListingReader reader = open_listing(memory_source(listing), encoding, block_size);
  Entry entry;
  try {
    while (next_entry(reader, entry)) result.texts.emplace_back(entry.text);
  } catch (const NotUtf8AfterAll& error) {
    // NotUtf8AfterAll derives from InputError, so its handler has to come first; the prefix
    // "again" then shows that the reader asked for a second reading, not that it refused the
    // listing.
    result.error = "again " + std::to_string(error.line) + ": " + error.what();
  } catch (const InputError& error) {
    result.error = std::to_string(error.line) + ": " + error.what();
  }
  // Taken after the loop because the form may change while reading: a listing tried as UTF-8 turns
  // single-byte at the first line that is not.
  result.form = reader.form;
  result.guessed = read_as_utf8_by_guess(reader);
  return result;
}

// A string of every byte of a literal, zero bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  // The array's size counts the zero that ends the literal, which is left off here; building from
  // the pointer alone would stop at the first zero byte inside.
  return std::string(literal, N - 1);
}

// The head that append_unicode_head must write, byte for byte; it also serves as the head of
// hand-made Unicode listings.
const std::string kUnicodeHead = std::string(kUtf8Mark) + "#Converter " + std::string(kVersion) + "\n" +
                                 std::string(kUnicodeHeadLine) + "\n@\n";

TEST(ListingReader, TellsTheFormFromTheBytes) {
  struct Case {
    std::string listing;
    std::u16string text;  // of the one entry
    ListingForm form;
    bool guessed;
  };
  // Literals are split where a hex escape would swallow the next letter: in "\x9F" "e" the "e" is
  // text, not a third digit. As single bytes, 0xC0 and 0xE0 become U+0410 and U+0430, which lie
  // 0x20 apart just as the bytes do.
  const Case cases[] = {
      // Single-byte as always: bytes that are no UTF-8, or ASCII only.
      {"@\n^ID = 1 {\xC0\xE0}\n@\n", u"\u0410\u0430", ListingForm::single_byte, false},
      {"@\n^ID = 1 {a\\n}\n@\n", u"a\\n", ListingForm::single_byte, false},
      // UTF-8 throughout with a multi-byte sequence: read as UTF-8, no escapes.
      {"@\n^ID = 1 {Gr\xC3\xB6\xC3\x9F"
       "e\\n}\n@\n",
       u"Gr\u00F6\u00DFe\\n", ListingForm::utf8, true},
      {"#\xC3\xA9\n@\n^ID = 1 {\xF0\x9F\x98\x80}\n@\n", u"\U0001F600", ListingForm::utf8, true},
      // A head that is UTF-8 and a section that is not: single-byte, nothing read twice.
      {"#\xC3\xA9\n@\n^ID = 1 {\xC0\xE0\xF0}\n@\n", u"\u0410\u0430\u0440", ListingForm::single_byte, false},
      // A byte-order mark: UTF-8, and the mark is not part of the first line.
      {"\xEF\xBB\xBF@\n^ID = 1 {\xD0\x81\\}\n@\n", u"\u0401\\", ListingForm::utf8, false},
      // The head line turns escapes on, with or without a mark.
      {kUnicodeHead + "^ID = 1 {a\\}b\\\\\\n\\r\\t\\0\\ud800\\uDC00\\u0041}\n@\n",
       std::u16string(u"a}b\\\n\r\t\0\xD800\xDC00"
                      u"A",
                      11),
       ListingForm::utf8, false},
      {"#Unicode listing\n@\n^ID = 1 {\\}\xC3\xA9}\n@\n", u"}\u00E9", ListingForm::utf8, false},
      // UTF-16 after its mark, either order, units as they are.
      {bytes("\xFF\xFE@\0\n\0^\0"
             "1\0{\0\x00\xD8\x10\x04}\0\n\0@\0"),
       u"\xD800\u0410", ListingForm::utf16le, false},
      {bytes("\xFE\xFF\0@\0\r\0\n\0^\0"
             "1\0{\xD8\x00\0}\0\r\0\n\0@"),
       u"\xD800", ListingForm::utf16be, false},
  };
  for (const auto& c : cases) {
    // With blocks of 3 bytes no block can hold the whole of a four-byte sequence, and lines are
    // cut in many places; neither the form nor the text may depend on that.
    for (std::size_t block_size : {kBlockSize, std::size_t{3}}) {
      const UnitsResult result = read_units(c.listing, ListingEncoding::detect, block_size);
      EXPECT_EQ(result.error, "") << c.listing;
      EXPECT_EQ(result.texts, std::vector<std::u16string>{c.text}) << c.listing;
      EXPECT_EQ(result.form, c.form) << c.listing;
      EXPECT_EQ(result.guessed, c.guessed) << c.listing;
    }
  }
}

TEST(ListingReader, TheEncodingGivenOverridesTheBytes) {
  // The same bytes are read in two ways. As single bytes, 0xC3 is three past 0xC0 and gives
  // U+0413, 0xA9 stays U+00A9, and the backslash and "t" remain two units. As UTF-8 the pair is
  // U+00E9.
  const std::string utf8 = "@\n^ID = 1 {\xC3\xA9\\t}\n@\n";
  EXPECT_EQ(read_units(utf8, ListingEncoding::single_byte).texts,
            std::vector<std::u16string>{u"\u0413\u00A9\\t"});
  // Naming UTF-8 turns escapes on without any head line, so the backslash and "t" become one tab,
  // which they do not when UTF-8 is only detected.
  EXPECT_EQ(read_units(utf8, ListingEncoding::utf8).texts, std::vector<std::u16string>{u"\u00E9\t"});
  // The reverse holds for single-byte: the "#Unicode listing" line is then an ordinary head line
  // and turns nothing on.
  EXPECT_EQ(read_units("#Unicode listing\n@\n^ID = 1 {\\t}\n@\n", ListingEncoding::single_byte).texts,
            std::vector<std::u16string>{u"\\t"});
  // Told UTF-8, a listing with a UTF-16 byte-order mark is named for what it is.
  for (const std::string& utf16 : {bytes("\xFF\xFE@\0\n\0@\0\n\0"), bytes("\xFE\xFF\0@\0\n\0@\0\n")}) {
    // The refusal comes from open_listing itself, before an entry is asked for.
    try {
      open_listing(memory_source(utf16), ListingEncoding::utf8);
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.line, 1u);
      EXPECT_STREQ(error.what(),
                   "the listing starts with a UTF-16 byte-order mark, so it is UTF-16, not UTF-8; without "
                   "--encoding it is read as UTF-16");
    }
  }
}

TEST(ListingReader, ReportsBadUtf8AndEscapesAtTheirLineAndColumn) {
  // "^ID = 1 {" is nine characters, so a text starts at column 10. Columns count characters, not
  // bytes: after the two bytes of U+00E9 the bad escape "\q" is at column 11, not 12. In "{a\}"
  // the brace is escaped, so the line has no closing one. Bytes after the closing marker count
  // too: where two of them balance the two UTF-8 bytes of the entry, the listing has to be read
  // again.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF@\n^ID = 1 {\xC3}\n@\n",
       "2: the line is not UTF-8: a UTF-8 sequence is cut off before its end, at column 10"},
      {"\xEF\xBB\xBF@\n^ID = 1 {\xC0\x80}\n@\n", "2: the line is not UTF-8: an overlong UTF-8 sequence"},
      {"\xEF\xBB\xBF@\n^ID = 1 {\xE0\x80\x80}\n@\n", "2: the line is not UTF-8: an overlong"},
      {"\xEF\xBB\xBF@\n^ID = 1 {\xED\xA0\x80}\n@\n",
       "2: the line is not UTF-8: a UTF-8 sequence for a surrogate"},
      {"\xEF\xBB\xBF@\n^ID = 1 {\xF4\x90\x80\x80}\n@\n",
       "2: the line is not UTF-8: a UTF-8 sequence beyond U+10FFFF"},
      {"\xEF\xBB\xBF@\n^ID = 1 {\x80}\n@\n", "2: the line is not UTF-8: a byte that cannot start"},
      {"#Unicode listing\n@\n^ID = 1 {\xC3\xA9\\q}\n@\n",
       "3: unknown escape \"\\q\" in the text (write \\\\ for a backslash), at column 11"},
      {"#Unicode listing\n@\n^ID = 1 {\\u12}\n@\n", "3: \"\\u\" takes exactly four hex digits, at column 10"},
      {"#Unicode listing\n@\n^ID = 1 {\\u12g4}\n@\n", "3: \"\\u\" takes exactly four hex digits"},
      {"#Unicode listing\n@\n^ID = 1 {a\\}\n@\n", "3: entry line has no \"}\""},
      // A listing that looked like UTF-8 until a later entry, and is no more
      // UTF-8 than not.
      {"@\n^ID = 1 {\xC3\xA9}\n^ID = 2 {\xC0\xE0}\n@\n",
       "again 3: the listing read as UTF-8 up to this line, which is not UTF-8: an overlong UTF-8 sequence, "
       "at column 10"},
      {"@\n^ID = 1 {\xC3\xA9}\n@\n\xFF\xFF", "again 4: the listing read as UTF-8 up to this line"},
      {"@\n^ID = 1 {\xD0\x90}\n@\n\xC0\xC1\n", "again 4: the listing read as UTF-8 up to this line"},
      // A UTF-16 listing of an odd number of bytes.
      {bytes("\xFF\xFE@\0\n\0@\0\n"), "2: the UTF-16 listing ends in the middle of a code unit"},
      {bytes("\xFF\xFE@\0\n\0^\0I\0D\0 \0=\0 \0001\0 \0{\0a\0}"),
       "2: the UTF-16 listing ends in the middle of a code unit"},
      // The same mends as ever, in every form.
      {"\xEF\xBB\xBF@\n^ID = {Level 7}\n@\n", "2: entry line has no identifier"},
      {"\xEF\xBB\xBF#h\n^ID = 1 {\xC3\xA9}\n", "2: no opening section marker"},
  };
  for (const auto& [listing, error] : cases) {
    EXPECT_EQ(read_units(listing).error.substr(0, error.size()), error) << listing;
  }
}

const std::string kStart = "^ID = 1 {";
const std::string kNachat = "\xD0\x9D\xD0\xB0\xD1\x87\xD0\xB0\xD1\x82\xD1\x8C";  // "Начать" in UTF-8

TEST(ListingReader, RefusesAListingMostlyInUtf8WithALineThatIsNot) {
  // The word in kNachat brings 12 bytes of valid UTF-8 against a few stray ones, so neither form
  // fits the listing and it is refused. The weighing needs the whole input, even what follows the
  // closing marker, yet the error names the first line that is not UTF-8. In "It\x92s" the stray
  // byte is at column 12, after nine characters of line start and two of text.
  const std::pair<std::string, std::string> cases[] = {
      // A curly apostrophe from a single-byte file, before any UTF-8 letter.
      {"#Converter\n@\n^ID = 1 {It\x92s}\n^ID = 2 {" + kNachat + "}\n@\n",
       "3: the line is not UTF-8 (a byte that cannot start a UTF-8 sequence, at column 12), though most of "
       "the listing's bytes beyond ASCII are: mend the line, or give --encoding=single-byte to read the "
       "listing byte for byte"},
      // After UTF-8 letters, in the head, or after the closing marker.
      {"@\n^ID = 1 {" + kNachat + "}\n^ID = 2 {It\x92s}\n@\n", "3: the line is not UTF-8 (a byte that"},
      {"#\x92\n@\n^ID = 1 {" + kNachat + "}\n@\n", "1: the line is not UTF-8 (a byte that"},
      {"@\n^ID = 1 {" + kNachat + "}\n@\n\xE9t\xE9\n",
       "4: the line is not UTF-8 (a UTF-8 sequence is cut off"},
      // The first bad sequence of the line is named, wherever the check began.
      {"@\n^ID = 1 {\xC0" + kNachat + "}\t\xFF\n@\n",
       "2: the line is not UTF-8 (an overlong UTF-8 sequence, at column 10)"},
  };
  for (const auto& [listing, error] : cases) {
    // The counts and the position of the first bad sequence must come out the same when even
    // two-byte sequences are split, as they are with blocks of one byte.
    for (std::size_t block_size : {kBlockSize, std::size_t{1}, std::size_t{5}}) {
      EXPECT_EQ(read_units(listing, ListingEncoding::detect, block_size).error.substr(0, error.size()), error)
          << listing << ", blocks of " << block_size;
    }
    // Giving the encoding is the way out that the message offers, so the same listing must then
    // read to its end without an error.
    EXPECT_EQ(read_units(listing, ListingEncoding::single_byte).error, "") << listing;
  }
  // A line that breaks the section, after the line that is not UTF-8, is
  // told first.
  EXPECT_EQ(read_units("@\n^ID = 1 {It\x92s}\n^ID = 2 {" + kNachat + "}\n^ID = {x}\n@\n").error.substr(0, 31),
            "4: entry line has no identifier");
}

TEST(ListingReader, ReadsSingleByteTextOfTheCodePageWithoutAlarm) {
  // Cyrillic with bytes from 0x80 to 0xBF: «», a degree sign, a no-break
  // space; "\xC2\xB0" and "\xC2\xA0" happen to be UTF-8.
  const std::vector<std::string> texts = {
      "\xAB\xCD\xEE\xE2\xE0\xFF \xE8\xE3\xF0\xE0\xBB",  // «Новая игра»
      "\xC2\xDB\xD5\xCE\xC4\xBB",                       // ВЫХОД»
      "\xC3\xF0\xEE\xEC\xEA\xEE\xF1\xF2\xFC: 50\xB0",   // Громкость: 50°
      "\xC2\xA0\xE8\xE3\xF0\xE5",                       // В игре, bound by a no-break space
      "\xA7 3 \xA9 2024",                               // § 3 © 2024
  };
  std::string listing = "#Converter\n@\n";
  std::vector<std::u16string> units;
  for (const std::string& text : texts) {
    listing += "^ID = 1 {" + text + "}\n";
    // The expected units are made by a test helper instead of the reader, so that the reader is
    // not checked against itself.
    units.push_back(testing::single_byte_units(text));
  }
  listing += "@\n";
  std::string example = testing::read_file(QLN_EXAMPLE_LISTING);
  // Both listings must read as single-byte without an error; the units are compared only for the
  // one built here, whose texts are known.
  for (const std::string& bytes : {listing, example}) {
    const UnitsResult result = read_units(bytes);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.form, ListingForm::single_byte);
  }
  EXPECT_EQ(read_units(listing).texts, units);
  // As many bytes are UTF-8 as are not: single-byte, as the most were not.
  EXPECT_EQ(read_units("@\n^ID = 1 {\xC3\xA9\xE8\xE8}\n@\n").texts,
            std::vector<std::u16string>{u"\u0413\u00A9\u0438\u0438"});
}

TEST(ListingReader, NamesTheCauseOfAListingInAFormItDoesNotRead) {
  // Spreads ASCII over units of `width` bytes, without a byte-order mark. With width 2, "@"
  // becomes 40 00, or 00 40 when big_endian puts the character in the last byte.
  const auto wide = [](std::string_view ascii, std::size_t width, bool big_endian) {
    std::string bytes;
    for (char c : ascii) {
      std::string unit(width, '\0');
      unit[big_endian ? width - 1 : 0] = c;
      bytes += unit;
    }
    return bytes;
  };
  const std::string lines = "#Converter\n@\n^ID = 1 {a}\n@\n";
  const std::string utf16 =
      "1: the listing seems to be UTF-16 without a byte-order mark (a zero byte beside each of its first "
      "characters), which is not read: save it as UTF-8, or as UTF-16 with its byte-order mark";
  const std::string utf32 = "1: the listing seems to be UTF-32 without a byte-order mark";
  const std::string utf32_marked = "1: the listing is UTF-32 (it starts with a UTF-32 byte-order mark)";
  // The common end of both missing-marker messages; the rows put "1: no opening" or "1: no
  // closing" before it.
  const std::string cr =
      " section marker (a line that starts with \"@\"); line 1 holds a carriage return right before an "
      "\"@\", so its lines seem to end in a carriage return alone (CR), which ends no line: save the "
      "listing with LF or CR LF line ends";
  const std::pair<std::string, std::string> cases[] = {
      {wide(lines, 2, false), utf16},
      {wide(lines, 2, true), utf16},
      {wide(lines, 4, false), utf32},
      {wide(lines, 4, true), utf32},
      {"\xFF\xFE" + std::string(2, '\0') + wide(lines, 4, false), utf32_marked},
      {std::string(2, '\0') + "\xFE\xFF" + wide(lines, 4, true), utf32_marked},
      {"#Converter\r@\r^ID = 1 {a}\r@\r", "1: no opening" + cr},
      {"@\r^ID = 1 {a}\r@\r", "1: no closing" + cr},
      {"#h\n@\n^ID = 1 {a}\r^ID = 2 {b}\r@",
       "3: no closing section marker (a line that starts with \"@\"); line 3"},
      // Without such a sign, the same errors as ever.
      {"#h\r\n^ID = 1 {a\r}\n", "2: no opening section marker (a line that starts with \"@\")\n"},
      {std::string("@\n\0^ID = 1 {a}\n@\n", 18),
       "2: line inside the section does not start with \"^\" or \"@\"\n"},
  };
  for (const auto& [listing, error] : cases) {
    // The cause must be named whichever encoding was given, since a wrong choice there does not
    // change what the bytes are.
    for (ListingEncoding encoding :
         {ListingEncoding::detect, ListingEncoding::single_byte, ListingEncoding::utf8}) {
      std::string got;
      try {
        // The added line feed marks the end of the message. A row that ends in "\n" therefore
        // demands that nothing follows, which shows that no hint was added where there is no sign
        // for one.
        got = read_units(listing, encoding).error + "\n";
      } catch (const InputError& opening) {  // told UTF-8, a UTF-32 mark is refused at once
        got = std::to_string(opening.line) + ": " + opening.what() + "\n";
      }
      EXPECT_EQ(got.substr(0, error.size()), error) << listing;
    }
  }
}

// One entry line alone, with neither head nor markers, so the result can be compared whole.
std::string unicode_line(std::int32_t ID, std::u16string_view units) {
  std::string listing;
  OutputBuffer out = make_output_buffer(string_sink(listing));
  append_unicode_entry(out, ID, units);
  flush(out);
  return listing;
}

TEST(ListingWriter, WritesUnicodeTextsWithEscapesWhereAUnitWouldNotComeBack) {
  // Only the last zero unit is dropped, so an inner one is written as "\0". An opening brace needs
  // no escape, as the text starts at the first "{" of the line. U+0085 is escaped and U+00A0 is
  // not, because the escaped range stops below 0xA0.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", "^ID = 7 {}\t//empty\n"},
      {std::u16string(u"\0", 1), "^ID = 7 {}\n"},
      {std::u16string(u"Gr\u00F6\u00DFe \u041F\u0451\U0001F600\0", 11),
       "^ID = 7 {Gr\xC3\xB6\xC3\x9F"
       "e \xD0\x9F\xD1\x91\xF0\x9F\x98\x80}\n"},
      {std::u16string(u"\\}{\n\r\t\0x\0", 9), "^ID = 7 {\\\\\\}{\\n\\r\\t\\0x}\n"},
      // Lone surrogates, control characters and a last unit that is no zero.
      {u"\xDC00\xD800\x01\x7F\x85\xA0", "^ID = 7 {\\uDC00\\uD800\\u0001\\u007F\\u0085\xC2\xA0}\n"},
  };
  for (const auto& [units, line] : cases) EXPECT_EQ(unicode_line(7, units), line);
}

TEST(ListingWriter, EveryCodeUnitComesBackThroughTheUnicodeForm) {
  // Every unit alone, and every unit beside each kind of neighbour.
  std::u16string all;
  // The counter is wider than a code unit on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
  // the loop would never end.
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
    all += static_cast<char16_t>(unit);
    // The literal has five units to index, its ending zero included: a high surrogate, "a", a low
    // surrogate, a backslash and zero. For unit 0xD801, which is 55297, the remainder is 2, so
    // 0xDC00 follows and the two form a pair. The literal is split so that "a" is not read as a
    // hex digit.
    all +=
        u"\xD800"
        u"a\xDC00\\"[unit % 5];
  }
  std::string listing;
  OutputBuffer out = make_output_buffer(string_sink(listing), 64);
  append_unicode_head(out);
  // The writer leaves out one closing zero, so one is added here and the text read back must equal
  // `all` without it.
  append_unicode_entry(out, 1, all + u'\0');
  // A high surrogate at the very end of a record that has no closing zero: it has no partner to be
  // paired with and must come back alone.
  append_unicode_entry(out, 2, u"\xD83D");
  append_closing_marker(out);
  flush(out);
  EXPECT_TRUE(listing.starts_with(kUnicodeHead));
  const UnitsResult result = read_units(listing);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.texts, (std::vector<std::u16string>{all, u"\xD83D"}));
}

std::string repeated(std::string_view part, std::size_t times) {
  std::string bytes;
  bytes.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) bytes += part;
  return bytes;
}

// Puts a zero byte after each character behind the little-endian mark, which is right for ASCII
// only.
std::string utf16le(std::string_view ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

TEST(ListingReader, TakesTimeLinearInItsInputWhateverItHolds) {
  // Listings of up to about 7 MB: beyond, memory that the system hands out
  // anew for each run weighs more than the reading (a line of 13 MB, which
  // a block grows to hold, took 40 times a line of 1.3 MB).
  constexpr std::size_t kLargest = std::size_t{1} << 15;
  const std::string cyrillic = "\xAB\xCD\xEE\xE2\xE0\xFF \xE8\xE3\xF0\xE0\xBB \xC2\xA0\xE8\xE3\xF0\xE5";
  const std::string utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e, " +
      kNachat;
  // Each maker gives a listing whose size grows in step with n, so time that grows faster comes
  // from the code under test. The kinds aim at places where work could repeat: one line that spans
  // many blocks, a search for a brace that never comes, a run of digits without end, or a form
  // settled only at the end of the input.
  const std::pair<const char*, std::function<std::string(std::size_t)>> inputs[] = {
      {"many entries",
       [](std::size_t n) { return "@\n" + repeated("^ID = 1234 {Hello, world}\n", n) + "@\n"; }},
      {"single-byte entries",
       [&](std::size_t n) { return "@\n" + repeated("^ID = 1 {" + cyrillic + "}\n", n) + "@\n"; }},
      {"UTF-8 entries by guess",
       [&](std::size_t n) { return "@\n" + repeated("^ID = 1 {" + utf8 + "}\n", n) + "@\n"; }},
      {"UTF-8 after a line that is not",
       [&](std::size_t n) {
         // The first entry is not UTF-8 and all later ones are, so the bytes have to be weighed to
         // the end before the listing is refused.
         return "@\n^ID = 1 {\x92}\n" + repeated("^ID = 1 {" + utf8 + "}\n", n) + "@\n";
       }},
      {"a long line", [](std::size_t n) { return "@\n^ID = 1 {" + std::string(20 * n, 'a') + "}\n@\n"; }},
      {"a long UTF-8 line", [&](std::size_t n) { return "@\n^ID = 1 {" + repeated(utf8, n) + "}\n@\n"; }},
      {"a long line of escapes",
       [](std::size_t n) {
         // Each round is 12 bytes of escapes that decode to four units: a tab, "}", a backslash
         // and "A".
         return "#Unicode listing\n@\n^ID = 1 {" + repeated("\\t\\}\\\\\\u0041", n) + "}\n@\n";
       }},
      {"escaped braces without a closing one",
       [](std::size_t n) { return "#Unicode listing\n@\n^ID = 1 {" + repeated("\\}", 8 * n) + "\n@\n"; }},
      {"a long run of digits",
       [](std::size_t n) { return "@\n^ID = " + std::string(20 * n, '0') + "7 {x}\n@\n"; }},
      {"blank lines", [](std::size_t n) { return "@\n" + repeated(" \t\n", 8 * n) + "@\n"; }},
      {"head lines", [](std::size_t n) { return repeated("# head\n", 4 * n) + "@\n@\n"; }},
      {"lines after the closing marker",
       [&](std::size_t n) { return "@\n^ID = 1 {" + utf8 + "}\n@\n" + repeated(utf8 + "\n", n); }},
      {"UTF-16 entries",
       [](std::size_t n) { return utf16le("@\n" + repeated("^ID = 1 {Hello}\n", n) + "@\n"); }},
      {"a long UTF-16 line",
       [](std::size_t n) { return utf16le("@\n^ID = 1 {" + std::string(10 * n, 'a') + "}\n@\n"); }},
      {"carriage returns alone", [](std::size_t n) { return "@\r" + repeated("^ID = 1 {a}\r", n) + "@\r"; }},
      {"a byte-order mark and backslashes",
       [](std::size_t n) { return "\xEF\xBB\xBF@\n" + repeated("^ID = 1 {a\\b}\n", n) + "@\n"; }},
  };
  for (const auto& [what, make] : inputs) {
    const testing::Growth growth = testing::time_growth(
        make,
        [](std::string_view listing) {
          // Some of these listings end in an error, such as the one without a closing brace. The
          // time taken to reach it is what counts here, so the error itself is dropped.
          try {
            pack_listing(listing);
          } catch (const InputError&) {
          }
        },
        1000, kLargest);
    EXPECT_TRUE(growth.linear()) << testing::describe(growth, what);
  }
}

}  // namespace
}  // namespace qln
