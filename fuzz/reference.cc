/*
 * Turns listing text into a binary string table and back, with the whole input in memory. Packing
 * first makes lines of UTF-16 units out of the bytes, in a form picked from the requested
 * encoding, the leading mark and the content. It then walks the head, an "@" line, the entries and
 * a closing "@" line, and hands the identifiers and texts to the table writer. Unpacking walks the
 * records with a bounds check ahead of the reads and maps each text unit to one byte. A refused
 * input comes back as an absent table or listing, not as an exception.
 */
#include "fuzz/reference.h"

#include <algorithm>

#include "format/version.h"

namespace qln::fuzzing {

namespace {

// Lines end at a line feed, which takes a carriage return right before it
// along; the last line may lack its line feed and then keeps any CR.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so its bytes must outlive them. "a\n" gives one line, not a
  // second empty one, while "a\n\n" gives "a" and "".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t line_feed = text.find('\n');
    if (line_feed == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, line_feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(line_feed + 1);
  }
  return lines;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first run of digits before the first "{", negative after a "-": from
// -2147483648 to 4294967295, the values from 2^31 up kept as their 32 bits.
std::optional<std::int32_t> id_of(std::string_view line) {
  // With no "{" the find gives npos and the whole line is searched.
  line = line.substr(0, line.find('{'));
  std::size_t start = 0;
  while (start < line.size() && !is_digit(line[start])) ++start;
  if (start == line.size()) return std::nullopt;
  std::size_t end = start;
  while (end < line.size() && is_digit(line[end])) ++end;
  std::string_view digits = line.substr(start, end - start);
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  // 4294967295 has ten digits, so a longer number cannot fit, and stopping here keeps stoll from
  // throwing on overflow. Leading zeros are gone by now, so 0000000000007 still reads as 7.
  if (digits.size() > 10) return std::nullopt;
  std::int64_t value = std::stoll(std::string(digits));
  // The minus must touch the digits: "-5" is -5, but "- 5" is 5.
  if (start > 0 && line[start - 1] == '-') value = -value;
  if (value < -2147483648LL || value > 4294967295LL) return std::nullopt;
  // Going through the unsigned type keeps the low 32 bits: 4294967295 becomes -1, and -1 stays -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

void add_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift);
}

// The caller must have checked that four bytes are there from `at` on. Each goes through unsigned
// char, as a negative char would set the higher bits of the value.
std::uint32_t le32_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Undoes single_byte_units: 0x410 - 0x350 is 0xC0 and 0x44F gives 0xFF. Other units may share a
// byte with these or come out as zero, as 0x450 does, and a zero byte ends the text in
// reference_unpack.
char byte_of_unit(std::uint16_t unit) {
  if (unit <= 0xFF) return static_cast<char>(unit);
  if (unit < 0x350) return '?';
  if (unit < 0x8000) return static_cast<char>((unit - 0x350) % 256);
  return static_cast<char>(unit % 256);
}

void add(ReferenceAffected& affected, std::int32_t ID) {
  if (affected.first_ids.size() < 5) affected.first_ids.push_back(ID);
  ++affected.count;
}

}  // namespace

namespace {

using Units = std::u16string;

// A listing's lines as units: single-byte bytes mapped, UTF-8 decoded, UTF-16
// taken as it is. `bad` marks a line whose bytes are no UTF-8 (or, in UTF-16,
// the last line when a byte is left over).
struct Line {
  Units units;
  bool bad = false;
  // Set by the UTF-8 decoding alone. Detection needs one such line, since pure ASCII reads the
  // same in either form.
  bool multibyte = false;
};

std::vector<std::string_view> byte_lines(std::string_view text) { return lines_of(text); }

// Plain UTF-8: one code point at a time, every rule spelled out.
bool decode_plain_utf8(std::string_view bytes, Units& units, bool& multibyte) {
  // On failure `units` keeps what was decoded before the bad sequence, so the caller has to
  // replace it.
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned lead = b(i);
    // C0 and C1 could only begin overlong forms, F5 and above would pass 0x10FFFF, and 80 to BF
    // are continuation bytes, so none of them may lead.
    std::size_t size = lead < 0x80                    ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
    if (size == 0 || i + size > bytes.size()) return false;
    // The shift leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    std::uint32_t value = size == 1 ? lead : lead & (0x7F >> size);
    for (std::size_t k = 1; k < size; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      value = value << 6 | (b(i + k) & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The lead alone does not rule these out: E0 80 80 is overlong, ED A0 80 is the surrogate
    // 0xD800 and F4 90 80 80 is 0x110000.
    if (value < smallest[size] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return false;
    if (value >= 0x10000) {
      // For 0x1F600 the rest is 0xF600, which gives the pair 0xD83D, 0xDE00.
      units += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(value);
    }
    multibyte |= size > 1;
    i += size;
  }
  return true;
}

Units single_byte_units(std::string_view bytes) {
  Units units;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes C0 to FF become 0x410 to 0x44F; those below, 80 to BF included, keep their value.
    units += static_cast<char16_t>(byte >= 0xC0 ? byte - 0xC0 + 0x410 : byte);
  }
  return units;
}

std::vector<Line> utf8_lines(std::string_view bytes) {
  std::vector<Line> lines;
  for (std::string_view text : byte_lines(bytes)) {
    Line line;
    line.bad = !decode_plain_utf8(text, line.units, line.multibyte);
    if (line.bad) line.units = single_byte_units(text);  // only its structure is looked at
    lines.push_back(line);
  }
  return lines;
}

std::vector<Line> single_byte_lines(std::string_view bytes) {
  std::vector<Line> lines;
  for (std::string_view text : byte_lines(bytes)) lines.push_back({single_byte_units(text), false, false});
  return lines;
}

std::vector<Line> utf16_lines(std::string_view bytes, bool big_endian) {
  Units all;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    all += static_cast<char16_t>(big_endian ? a << 8 | b : b << 8 | a);
  }
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < all.size()) {
    // The split is made on units, not bytes: a unit such as 0x0A41 holds the byte 0A without being
    // a line feed.
    std::size_t end = all.find(u'\n', start);
    Line line;
    if (end == Units::npos) {
      line.units = all.substr(start);
      start = all.size();
    } else {
      line.units = all.substr(start, end - start);
      if (!line.units.empty() && line.units.back() == u'\r') line.units.pop_back();
      start = end + 1;
    }
    lines.push_back(line);
  }
  if (bytes.size() % 2 == 1) {
    // The odd byte belongs to whatever follows the last line feed. If nothing does, it gets an
    // empty line of its own, so the error falls on the line where the byte stands.
    if (lines.empty() || (!all.empty() && all.back() == u'\n')) lines.push_back({});
    lines.back().bad = true;
  }
  return lines;
}

bool starts_with(const Units& units, std::string_view ascii) {
  if (units.size() < ascii.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (units[i] != static_cast<unsigned char>(ascii[i])) return false;
  }
  return true;
}

int hex_digit(char16_t unit) {
  if (unit >= '0' && unit <= '9') return unit - '0';
  if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
  if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
  return -1;
}

// The text of an entry line with escapes: nothing when the line is refused.
std::optional<Units> escaped_text(const Units& line, std::size_t open) {
  // An escaped "}" does not end the text, and what follows the closing one is ignored, so a remark
  // may stand there.
  Units text;
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == u'}') return text;
    if (line[i] != u'\\') {
      text += line[i];
      continue;
    }
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case u'\\':
        text += u'\\';
        break;
      case u'}':
        text += u'}';
        break;
      case u'n':
        text += u'\n';
        break;
      case u'r':
        text += u'\r';
        break;
      case u't':
        text += u'\t';
        break;
      case u'0':
        text += u'\0';
        break;
      case u'u': {
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
          // The index stops on the fourth digit and the outer loop steps past it. Surrogate values
          // are taken as they are, paired or not.
          if (++i == line.size() || hex_digit(line[i]) < 0) return std::nullopt;
          value = value * 16 + static_cast<unsigned>(hex_digit(line[i]));
        }
        text += static_cast<char16_t>(value);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// The bytes beyond ASCII that valid multi-byte sequences take, and the
// others, a sequence at a time as a decoder meets them: a bad one takes its
// lead and the continuation bytes that fit after it, or all of its bytes when
// only its value is wrong.
void count_utf8(std::string_view bytes, std::uint64_t& utf8, std::uint64_t& other) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned lead = b(i);
    const std::size_t size = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
    if (size == 1) {
      ++i;
      continue;
    }
    if (size == 0) {
      ++other, ++i;
      continue;
    }
    std::size_t fit = 1;
    while (fit < size && i + fit < bytes.size() && (b(i + fit) & 0xC0) == 0x80) ++fit;
    // In E2 82 41 two bytes count as bad and 41 is then read afresh as ASCII.
    if (fit < size) {
      other += fit, i += fit;
      continue;
    }
    std::uint32_t value = lead & (0x7F >> size);
    for (std::size_t k = 1; k < size; ++k) value = value << 6 | (b(i + k) & 0x3F);
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool bad = value < smallest[size] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF;
    (bad ? other : utf8) += size;
    i += size;
  }
}

// Whether the first four bytes are UTF-32, or UTF-16 without its mark: a
// zero byte beside each character. A listing that is refused is then refused
// at its first line.
bool looks_wide(std::string_view listing) {
  // The patterns below read four bytes, so a shorter listing keeps the error line it was given.
  if (listing.size() < 4) return false;
  if (listing.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
      listing.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    return true;
  }
  const auto zero = [&](std::size_t k) { return listing[k] == '\0'; };
  return (!zero(0) && zero(1) && zero(2) && zero(3)) || (zero(0) && zero(1) && zero(2) && !zero(3)) ||
         (!zero(0) && zero(1) && !zero(2) && zero(3)) || (zero(0) && !zero(1) && zero(2) && !zero(3));
}

std::optional<std::int32_t> id_of_units(const Units& line) {
  std::string ascii;
  // A unit beyond ASCII becomes a byte that is no digit, minus or brace. Cutting it to its low
  // byte instead would make 0x0131 pass for the digit "1".
  for (char16_t unit : line) ascii += unit < 0x80 ? static_cast<char>(unit) : '\x80';
  return id_of(ascii);
}

ReferencePack reference_reading(std::string_view listing, ListingEncoding encoding) {
  // The form, and from which line on the lines must be UTF-8.
  std::vector<Line> lines;
  // Whether a backslash starts an escape. A UTF-8 request turns this on from the start; otherwise
  // it takes the head line, and only while by_head is set.
  bool escapes = encoding == ListingEncoding::utf8;
  bool checked = false;  // lines are checked from the start
  bool by_head = false;  // or from a "#Unicode listing" head line on
  // Read as single-byte while most bytes beyond ASCII are UTF-8: refused at
  // this line (counted from 1), the first that is not UTF-8, once the
  // section has ended, unless the section and all before it are ASCII.
  std::size_t garbled = 0;
  const std::string_view utf8_mark = "\xEF\xBB\xBF";
  if (encoding == ListingEncoding::single_byte) {
    lines = single_byte_lines(listing);
  } else if (listing.substr(0, 3) == utf8_mark) {
    lines = utf8_lines(listing.substr(3));
    checked = true;
  } else if (encoding == ListingEncoding::utf8) {
    lines = utf8_lines(listing);
    checked = true;
  } else if (listing.substr(0, 2) == "\xFF\xFE" || listing.substr(0, 2) == "\xFE\xFF") {
    lines = utf16_lines(listing.substr(2), listing[0] == '\xFE');
    checked = true;
    by_head = true;
  } else {
    // UTF-8 when every line is, with a multi-byte sequence somewhere, or
    // when the head says so; single-byte otherwise.
    std::vector<Line> as_utf8 = utf8_lines(listing);
    bool all_good = true, multibyte = false;
    for (const Line& line : as_utf8) all_good &= !line.bad, multibyte |= line.multibyte;
    by_head = true;
    // Both readings split the same bytes with lines_of, so a line has the same index in either;
    // the copying below relies on that.
    lines = all_good && multibyte ? as_utf8 : single_byte_lines(listing);
    if (!(all_good && multibyte)) {
      // A head line still makes it UTF-8 from that line on.
      bool head_line = false;
      // A head line counts only before the first "@" line.
      for (std::size_t i = 0; i < as_utf8.size() && !starts_with(as_utf8[i].units, "@"); ++i) {
        if (starts_with(as_utf8[i].units, "#Unicode listing")) {
          for (std::size_t k = i; k < as_utf8.size(); ++k) lines[k] = as_utf8[k];
          head_line = true;
          break;
        }
      }
      std::uint64_t utf8 = 0, other = 0;
      count_utf8(listing, utf8, other);
      // With all_good false some line is bad, which is what ends the search below. A head line
      // makes this needless, as bad lines after it are refused during the walk.
      if (!head_line && !all_good && utf8 > other) {
        while (!as_utf8[garbled].bad) ++garbled;
        ++garbled;
      }
    }
  }
  if (encoding != ListingEncoding::detect) by_head = false;
  // The UTF-8 mark settles how bytes are decoded but not the escapes: without the head line, a
  // backslash in a marked listing stays plain text.
  if (encoding == ListingEncoding::detect && listing.substr(0, 3) == utf8_mark) by_head = true;

  auto refused = [&](std::size_t index) {
    ReferencePack pack;
    pack.error_line = std::max<std::size_t>(index, 1);
    return pack;
  };
  auto is_marker = [](const Units& line) { return !line.empty() && line[0] == u'@'; };

  std::size_t i = 0;
  for (; i < lines.size() && !is_marker(lines[i].units); ++i) {
    if (by_head && starts_with(lines[i].units, "#Unicode listing")) {
      escapes = true;
      checked = true;
      if (lines[i].bad) return refused(i + 1);
    }
    if (checked && lines[i].bad) return refused(i + 1);
  }
  // No "@" line was found, so the error goes to the last line.
  if (i == lines.size()) return refused(lines.size());
  if (checked && lines[i].bad) return refused(i + 1);

  std::vector<std::pair<std::int32_t, Units>> entries;
  for (++i;; ++i) {
    if (i == lines.size()) return refused(lines.size());
    const Units& line = lines[i].units;
    // Checked ahead of any use, because a bad line may hold units from the single-byte mapping
    // that must not end up in an entry.
    if (checked && lines[i].bad) return refused(i + 1);
    if (is_marker(line)) break;
    if (line.empty() || line[0] != u'^') {
      // Blank lines between entries are passed over. A CR can remain here when the last line lacks
      // its line feed or when two stood before one.
      for (char16_t unit : line) {
        if (unit != u' ' && unit != u'\t' && unit != u'\r') return refused(i + 1);
      }
      continue;
    }
    const std::size_t open = line.find(u'{');
    const std::optional<std::int32_t> ID = id_of_units(line);
    // The identifier is searched before the brace, so digits inside the text do not make up for a
    // missing one.
    if (!ID || open == Units::npos) return refused(i + 1);
    std::optional<Units> text;
    if (escapes) {
      text = escaped_text(line, open);
    } else if (const std::size_t close = line.find(u'}', open + 1); close != Units::npos) {
      text = line.substr(open + 1, close - open - 1);
    }
    if (!text) return refused(i + 1);
    // Repeated identifiers are kept, in listing order.
    entries.emplace_back(*ID, *text);
  }
  // Here `i` is at the closing marker, so the scan covers the head, the entries and both markers.
  // If all of that is ASCII, either encoding gives the same table and the listing is accepted.
  if (garbled != 0) {
    const std::vector<std::string_view> bytes = byte_lines(listing);
    for (std::size_t k = 0; k <= i; ++k) {
      for (char c : bytes[k]) {
        if (static_cast<unsigned char>(c) >= 0x80) return refused(garbled);
      }
    }
  }

  return {reference_table(entries), 0};
}

}  // namespace

ReferencePack reference_pack(std::string_view listing, ListingEncoding encoding) {
  ReferencePack pack = reference_reading(listing, encoding);
  if (!pack.table && looks_wide(listing)) pack.error_line = 1;
  return pack;
}

std::string reference_table(const std::vector<std::pair<std::int32_t, std::u16string>>& strings) {
  // The count lands at offset 12 and the records start at 16, where reference_unpack looks for
  // them.
  std::string table = "QUILLANE";
  table += std::string("\x00\x00\x80\x3F", 4);
  add_le32(table, static_cast<std::uint32_t>(strings.size()));
  for (const auto& [ID, text] : strings) {
    add_le32(table, static_cast<std::uint32_t>(ID));
    table += '\0';
    // The length counts units with the closing zero: "ab" has length 3 and takes six bytes. An
    // empty text has length 0 and no units at all.
    add_le32(table, text.empty() ? 0 : static_cast<std::uint32_t>(text.size() + 1));
    for (char16_t unit : text) {
      table += static_cast<char>(unit % 256);
      table += static_cast<char>(unit / 256);
    }
    if (!text.empty()) table += std::string(2, '\0');
  }
  return table;
}

ReferenceUnpack reference_unpack(std::string_view table) {
  ReferenceUnpack unpack;
  if (table.size() < 16) return unpack;
  unpack.Number = static_cast<std::int32_t>(le32_at(table, 12));
  std::string listing = "#Converter " + std::string(kVersion) + "\n@\n";
  std::size_t at = 16;
  // A negative count runs no rounds: the listing has just its head and two markers, and all bytes
  // past the sixteenth are trailing.
  for (std::int32_t record = 0; record < unpack.Number; ++record) {
    // `at` never passes the table's end, so the subtraction cannot wrap. On this and later early
    // returns the listing stays absent, while Number and the counts gathered so far remain.
    if (table.size() - at < 9) return unpack;
    const auto ID = static_cast<std::int32_t>(le32_at(table, at));
    const auto length = static_cast<std::int32_t>(le32_at(table, at + 5));
    at += 9;
    if (length < 0) return unpack;
    listing += "^ID = " + std::to_string(ID) + " {";
    if (length == 0) {
      listing += "}\t//empty\n";
      continue;
    }
    // Halving what is left, rather than doubling the length, avoids overflow.
    if ((table.size() - at) / 2 < static_cast<std::size_t>(length)) return unpack;
    std::vector<std::uint16_t> units;
    for (std::int32_t k = 0; k < length; ++k, at += 2) {
      units.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(table[at]) |
                                                 static_cast<unsigned char>(table[at + 1]) << 8));
    }
    std::string text;
    bool without_own_byte = false;
    for (std::size_t k = 0; k < units.size(); ++k) {
      const char byte = byte_of_unit(units[k]);
      if (byte == '\0') {
        // Counted only when units follow the zero: "ab" with its closing zero is not, "a", zero,
        // "b", zero is.
        if (k + 1 < units.size()) add(unpack.cut_at_zero, ID);
        break;
      }
      const std::uint16_t unit = units[k];
      // These two ranges are what packing restores. 0xE9 is outside them: it is written as byte
      // E9, which packs to 0x439.
      without_own_byte |= !((unit >= 1 && unit <= 0xBF) || (unit >= 0x410 && unit <= 0x44F));
      text += byte;
    }
    if (without_own_byte) add(unpack.without_own_byte, ID);
    // Either byte would end the text or its line early when the listing is read back.
    if (text.find_first_of("}\n") != std::string::npos) add(unpack.unlistable_byte, ID);
    // reference_table closes a text with a zero unit and writes an empty one with length 0, so a
    // missing zero or a lone unit would not come back the same.
    if (units.back() != 0 || units.size() == 1) add(unpack.not_packer_form, ID);
    listing += text + "}\n";
  }
  // Set only after the last record, so a damaged table never yields part of a listing.
  unpack.listing = listing + "@\n";
  unpack.trailing_bytes = table.size() - at;
  return unpack;
}

}  // namespace qln::fuzzing
