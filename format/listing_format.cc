#include "format/listing_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

#include "format/encoding.h"
#include "format/utf16_stream.h"

namespace qln {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

constexpr std::uint64_t kLargestRun = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kLargestNegative = std::uint64_t{1} << 31;
// `length` counts the text's units plus the closing zero and is read signed.
constexpr std::size_t kLongestText = std::numeric_limits<std::int32_t>::max() - 1;
// Texts are mapped in chunks of this many units, so that no buffer grows for
// a long text.
constexpr std::size_t kUnitsPerChunk = std::min<std::size_t>(32 * 1024, kBlockSize);

void append_entry_prefix(OutputBuffer& out, std::int32_t ID, std::string_view after_id) {
  constexpr std::string_view kStart = "^ID = ";
  char* p = room(out, kStart.size() + 11 + after_id.size());
  std::memcpy(p, kStart.data(), kStart.size());
  char* id_end = std::to_chars(p + kStart.size(), p + kStart.size() + 11, ID).ptr;
  std::memcpy(id_end, after_id.data(), after_id.size());
  out.used += static_cast<std::size_t>(id_end - p) + after_id.size();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Columns count characters from 1, as an editor shows them: every byte but
// the continuation bytes of UTF-8 starts one.
std::size_t column_of(std::string_view line, std::size_t offset) {
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < line.size(); ++i) {
    column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  }
  return column;
}

constexpr const char* kOddEnd = "the UTF-16 listing ends in the middle of a code unit";

bool reads_utf8(const ListingReader& reader) {
  return reader.form != ListingForm::single_byte || reader.tentative;
}

void note_characters(ListingReader& reader, bool multibyte) {
  if (!multibyte) return;
  if (reader.tentative) reader.form = ListingForm::utf8;
  reader.multibyte = true;
  reader.entries_differ |= reader.in_section;
}

// Every error of the reader goes through here, so that a listing in a form
// that the reader does not take is named for that form, whatever broke first.
[[noreturn]] void refuse(const ListingReader& reader, std::uint64_t line, const std::string& what) {
  if (reader.unread_form != nullptr) throw InputError(1, reader.unread_form);
  throw InputError(line, what);
}

[[noreturn]] void refuse(const ListingReader& reader, const std::string& what) {
  refuse(reader, reader.line_number, what);
}

std::string problem_at(std::string_view line, std::size_t offset, Utf8Problem problem) {
  return std::string(describe(problem)) + ", at column " + std::to_string(column_of(line, offset));
}

// From the first line that is not UTF-8 on, the tally learns how the bytes
// fall; those before it were UTF-8 throughout. The line is still in the
// buffer, followed by what has been read after it.
void tally_exactly_from(ListingReader& reader, std::string_view line) {
  FormTally& tally = *reader.tally;
  const InputBuffer& in = reader.in;
  const std::string_view rest(line.data(), static_cast<std::size_t>(in.data.data() + in.end - line.data()));
  tally.tally.utf8 = tally.high - count_high_bytes(rest);
  tally_utf8(tally.tally, rest);
  tally.exact = true;
}

// A sequence that is no UTF-8 at `offset` of the line: an error, unless the
// reading was tentative; then the listing is single-byte from here on, and
// read again if it read an entry otherwise already.
void bad_sequence(ListingReader& reader, std::string_view line, std::size_t offset, Utf8Problem problem) {
  if (reader.surrogates_allowed && line[offset] == kOddByte) refuse(reader, kOddEnd);
  if (!reader.tentative) refuse(reader, "the line is not UTF-8: " + problem_at(line, offset, problem));
  // The parts of an entry line are checked out of order: name the first.
  const Utf8Scan first = scan_utf8(line);
  reader.not_utf8_line = reader.line_number;
  reader.not_utf8_problem = problem_at(line, first.bad, first.problem);
  reader.read_again = reader.entries_differ;
  tally_exactly_from(reader, line);
  reader.tentative = false;
  reader.form = ListingForm::single_byte;
}

// Bytes that neither form explains: most of those beyond ASCII are UTF-8,
// which a single-byte reading would turn into two characters each, but not
// all of them, so a UTF-8 reading cannot be made either.
void check_form_told(ListingReader& reader) {
  end_tally(reader.tally->tally);
  const Utf8Tally& tally = reader.tally->tally;
  if (reader.not_utf8_line != 0 && tally.utf8 > tally.other) {
    refuse(reader, reader.not_utf8_line,
           "the line is not UTF-8 (" + reader.not_utf8_problem +
               "), though most of the listing's bytes beyond ASCII are: mend the line, or give "
               "--encoding=single-byte to read the listing byte for byte");
  }
  if (reader.read_again) throw NotUtf8AfterAll(reader.not_utf8_line, reader.not_utf8_problem);
}

// Checks the characters of line[from, to) in a UTF-8 reading.
void check_characters(ListingReader& reader, std::string_view line, std::size_t from = 0,
                      std::size_t to = std::string_view::npos) {
  if (!reads_utf8(reader)) return;
  const std::string_view part = line.substr(from, to - from);
  if (ascii_prefix(part) == part.size()) return;
  const Utf8Scan scan = scan_utf8(part, reader.surrogates_allowed);
  if (scan.bad == std::string_view::npos) {
    note_characters(reader, scan.multibyte);
  } else {
    bad_sequence(reader, line, from + scan.bad, scan.problem);
  }
}

// The bytes after the closing marker, when they can still change the form
// told: a tentative reading checks them, a single-byte one tallies them.
void read_to_the_end(ListingReader& reader) {
  std::string_view line;
  while (reader.tentative && next_line(reader.in, line)) {
    ++reader.line_number;
    check_characters(reader, line);
  }
  InputBuffer& in = reader.in;
  while (fill(in, available(in) + 1)) consume(in, available(in));
  consume(in, available(in));
}

// The units of an entry's text, its characters checked on the way.
std::size_t text_units(ListingReader& reader, std::string_view line, std::string_view text) {
  char16_t* units = reader.units.data();
  if (!reads_utf8(reader)) {
    bytes_to_units(text, units);
    return text.size();
  }
  const std::size_t start = static_cast<std::size_t>(text.data() - line.data());
  Utf8Scan scan;
  const std::size_t count = reader.escapes ? unescape_text(line, text, units, reader.surrogates_allowed, scan)
                                           : decode_utf8(text, units, reader.surrogates_allowed, scan);
  if (scan.bad == std::string_view::npos) {
    note_characters(reader, scan.multibyte);
    return count;
  }
  bad_sequence(reader, line, start + scan.bad, scan.problem);
  bytes_to_units(text, units);  // single-byte after all
  return text.size();
}

}  // namespace

namespace {

// The parts of an entry line, given where its first "{" stands (npos for
// none), so that the reader looks for it once per line.
std::int32_t id_before(std::string_view line, std::size_t open) {
  // A digit in the text is no identifier: "^ID = {Level 7}" has none.
  const std::size_t before_text = std::min(open, line.size());
  // Nearly every line starts so, and the words hold no digit and no "{".
  constexpr std::string_view kUsualStart = "^ID = ";
  std::size_t start = line.starts_with(kUsualStart) ? kUsualStart.size() : 0;
  while (start < before_text && !is_digit(line[start])) ++start;
  if (start == before_text) throw LineError("entry line has no identifier (no digit before its \"{\")");
  const bool negative = start > 0 && line[start - 1] == '-';
  const std::uint64_t limit = negative ? kLargestNegative : kLargestRun;

  // Nine digits are below either limit, so the usual identifier needs no
  // check per digit.
  constexpr std::size_t kSafeDigits = 9;
  std::uint64_t value = 0;
  std::size_t i = start;
  const std::size_t safe_end = std::min(line.size(), start + kSafeDigits);
  for (; i < safe_end && is_digit(line[i]); ++i)
    value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
  for (; i < line.size() && is_digit(line[i]); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    if (value > limit) {
      throw LineError(negative ? "identifier is below -2147483648" : "identifier is above 4294967295");
    }
  }
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::string_view text_after(std::string_view line, std::size_t open, bool escapes) {
  if (open == std::string_view::npos) throw LineError("entry line has no \"{\" before its text");
  std::size_t close = line.find('}', open + 1);
  if (escapes) {
    // A backslash before the "}" may escape it: walk the text escape by escape.
    std::size_t backslash = line.find('\\', open + 1);
    while (backslash < close) {
      if (backslash + 1 == close) close = line.find('}', close + 1);
      backslash = line.find('\\', backslash + 2);
    }
  }
  if (close == std::string_view::npos) throw LineError("entry line has no \"}\" after its \"{\"");
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

std::int32_t entry_id(std::string_view line) { return id_before(line, line.find('{')); }

std::string_view entry_text(std::string_view line, bool escapes) {
  return text_after(line, line.find('{'), escapes);
}

std::size_t unescape_text(std::string_view line, std::string_view text, char16_t* units,
                          bool allow_surrogates, Utf8Scan& scan) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t backslash = std::min(text.find('\\', i), text.size());
    Utf8Scan part;
    count += decode_utf8(text.substr(i, backslash - i), units + count, allow_surrogates, part);
    scan.multibyte |= part.multibyte;
    if (part.bad != std::string_view::npos) {
      scan.bad = i + part.bad;
      scan.problem = part.problem;
      return count;
    }
    if (backslash == text.size()) return count;
    const std::size_t at = static_cast<std::size_t>(text.data() - line.data()) + backslash;
    const char escaped = backslash + 1 < text.size() ? text[backslash + 1] : '\0';
    i = backslash + 2;
    switch (escaped) {
      case '\\':
      case '}':
        units[count++] = static_cast<char16_t>(escaped);
        continue;
      case 'n':
        units[count++] = u'\n';
        continue;
      case 'r':
        units[count++] = u'\r';
        continue;
      case 't':
        units[count++] = u'\t';
        continue;
      case '0':
        units[count++] = 0;
        continue;
      case 'u':
        break;
      default:
        throw LineError("unknown escape \"\\" + std::string(1, escaped) +
                        "\" in the text (write \\\\ for a backslash), at column " +
                        std::to_string(column_of(line, at)));
    }
    unsigned value = 0;
    for (std::size_t digit = 0; digit < 4; ++digit, ++i) {
      const int hex = i < text.size() ? hex_value(text[i]) : -1;
      if (hex < 0) {
        throw LineError("\"\\u\" takes exactly four hex digits, at column " +
                        std::to_string(column_of(line, at)));
      }
      value = value << 4 | static_cast<unsigned>(hex);
    }
    units[count++] = static_cast<char16_t>(value);
  }
}

namespace {

constexpr const char* kUtf32Marked =
    "the listing is UTF-32 (it starts with a UTF-32 byte-order mark), which is not read: save it as UTF-8 "
    "or UTF-16";
constexpr const char* kUtf32 =
    "the listing seems to be UTF-32 without a byte-order mark (its first characters take four bytes "
    "each), which is not read: save it as UTF-8 or UTF-16";
constexpr const char* kUtf16Unmarked =
    "the listing seems to be UTF-16 without a byte-order mark (a zero byte beside each of its first "
    "characters), which is not read: save it as UTF-8, or as UTF-16 with its byte-order mark";

// What the first four bytes show of a form that the reader does not take.
// Zero bytes are no error in a listing, so the form is named only once the
// reading has failed, as the reading of such a listing always does.
const char* unread_form_of(std::string_view start) {
  if (start.size() < 4) return nullptr;
  if (start.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
      start.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    return kUtf32Marked;
  }
  unsigned zeros = 0;  // bit i: byte i is zero
  for (unsigned i = 0; i < 4; ++i) zeros |= (start[i] == '\0' ? 1u : 0u) << i;
  if (zeros == 0b1110 || zeros == 0b0111) return kUtf32;
  if (zeros == 0b1010 || zeros == 0b0101) return kUtf16Unmarked;
  return nullptr;
}

ByteSource tallied(ByteSource source, std::shared_ptr<FormTally> tally) {
  return [source = std::move(source), tally](char* buffer, std::size_t capacity) {
    const std::size_t got = source(buffer, capacity);
    if (tally->on) {
      const std::string_view bytes(buffer, got);
      if (tally->exact) {
        tally_utf8(tally->tally, bytes);
      } else {
        tally->high += count_high_bytes(bytes);
      }
    }
    return got;
  };
}

// A "#Unicode listing" head line settles the form, whatever came before it.
void settle_by_head_line(ListingReader& reader) {
  reader.form = reader.form == ListingForm::single_byte ? ListingForm::utf8 : reader.form;
  reader.tentative = false;
  reader.escapes = true;
  reader.watch_backslashes = false;
  if (reader.tally) reader.tally->on = false;
  reader.tally.reset();
  reader.not_utf8_line = 0;
  reader.read_again = false;
}

// A carriage return right before an "@" inside a line is a marker line hidden
// by line ends of a carriage return alone, the sign for which no marker is
// found.
void look_for_hidden_marker(ListingReader& reader, std::string_view part) {
  if (reader.cr_marker_line == 0 && part.find("\r@") != std::string_view::npos) {
    reader.cr_marker_line = reader.line_number;
  }
}

[[noreturn]] void no_marker(const ListingReader& reader, const char* which) {
  std::string what = std::string("no ") + which + " section marker (a line that starts with \"@\")";
  if (reader.cr_marker_line != 0) {
    what += "; line " + std::to_string(reader.cr_marker_line) +
            " holds a carriage return right before an \"@\", so its lines seem to end in a carriage return "
            "alone (CR), which ends no line: save the listing with LF or CR LF line ends";
  }
  refuse(reader, std::max<std::uint64_t>(reader.line_number, 1), what);
}

}  // namespace

ListingReader open_listing(ByteSource source, ListingEncoding encoding, std::size_t block_size) {
  ListingReader reader;
  std::shared_ptr<FormTally> tally;
  if (encoding == ListingEncoding::detect) {
    tally = std::make_shared<FormTally>();
    source = tallied(std::move(source), tally);
  }
  reader.in = make_input_buffer(std::move(source), block_size);
  InputBuffer& in = reader.in;
  fill(in, 4);
  const std::string_view start(unread(in), available(in));
  reader.unread_form = unread_form_of(start);
  if (encoding == ListingEncoding::single_byte) return reader;
  const bool utf16_mark = start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF");
  reader.escapes = encoding == ListingEncoding::utf8;
  reader.detect_head = encoding == ListingEncoding::detect;
  if (start.starts_with(kUtf8Mark)) {
    consume(in, kUtf8Mark.size());
    reader.form = ListingForm::utf8;
    reader.watch_backslashes = encoding == ListingEncoding::detect;
  } else if (encoding == ListingEncoding::utf8) {
    if (utf16_mark) {
      refuse(reader, 1,
             "the listing starts with a UTF-16 byte-order mark, so it is UTF-16, not UTF-8; without "
             "--encoding it is read as UTF-16");
    }
    reader.form = ListingForm::utf8;
  } else if (utf16_mark) {
    reader.form = start[0] == '\xFF' ? ListingForm::utf16le : ListingForm::utf16be;
    reader.surrogates_allowed = true;
    consume(in, 2);
    reader.in =
        make_input_buffer(utf16_as_utf8(std::move(in), reader.form == ListingForm::utf16be), block_size);
  } else {
    reader.tentative = true;
    reader.tally = tally;
  }
  if (tally && !reader.tally) tally->on = false;
  return reader;
}

void open_section(ListingReader& reader) {
  std::string_view line;
  while (!reader.in_section) {
    if (!next_line(reader.in, line)) no_marker(reader, "opening");
    ++reader.line_number;
    if (reader.detect_head && line.starts_with(kUnicodeMark)) settle_by_head_line(reader);
    check_characters(reader, line);
    look_for_hidden_marker(reader, line);
    reader.in_section = !line.empty() && line[0] == '@';
  }
}

bool next_entry(ListingReader& reader, Entry& entry) {
  if (reader.section_ended) return false;
  open_section(reader);
  std::string_view line;
  for (;;) {
    if (!next_line(reader.in, line)) no_marker(reader, "closing");
    ++reader.line_number;
    // An entry line's characters are checked as its text is decoded.
    if (line.empty() || line[0] != '^') check_characters(reader, line);
    if (!line.empty() && line[0] == '@') {
      reader.section_ended = true;
      // Once a byte beyond ASCII has been met, the bytes after the marker
      // still count towards the form.
      if (reader.tally && (reader.multibyte || !reader.tentative)) {
        read_to_the_end(reader);
        check_form_told(reader);
      }
      return false;
    }
    if (!line.empty() && line[0] == '^') break;
    if (!is_blank(line)) refuse(reader, "line inside the section does not start with \"^\" or \"@\"");
  }
  std::size_t count = 0;
  try {
    entry.line_number = reader.line_number;
    const std::size_t open = line.find('{');
    entry.ID = id_before(line, open);
    const std::string_view text = text_after(line, open, reader.escapes);
    const auto text_start = static_cast<std::size_t>(text.data() - line.data());
    const std::size_t text_end = text_start + text.size();
    if (reads_utf8(reader)) {
      check_characters(reader, line, 0, text_start);
      check_characters(reader, line, text_end);
    }
    if (text_end + 1 < line.size()) look_for_hidden_marker(reader, line.substr(text_end + 1));
    if (reader.watch_backslashes && text.find('\\') != std::string_view::npos) {
      reader.backslash_line = reader.line_number;
      reader.watch_backslashes = false;
    }
    if (reader.units.size() < text.size() + kDecodeRoom) reader.units.resize(text.size() + kDecodeRoom);
    count = text_units(reader, line, text);
    if (count > kLongestText) throw LineError("text is longer than 2147483646 code units");
  } catch (const LineError& error) {
    // The odd byte may be what broke the line, a closing "}" cut in half.
    if (reader.surrogates_allowed && line.find(kOddByte) != std::string_view::npos) refuse(reader, kOddEnd);
    refuse(reader, error.what());
  }
  entry.text = std::u16string_view(reader.units.data(), count);
  return true;
}

EntryMode entry_mode(const ListingReader& reader) {
  return {reads_utf8(reader), reader.escapes, reader.surrogates_allowed, reader.watch_backslashes};
}

namespace {

// Whether a part of an entry line outside its text reads as next_entry
// reads it without a change to the form.
bool usual_characters(const EntryMode& mode, std::string_view part, bool& multibyte) {
  if (ascii_prefix(part) == part.size()) return true;
  const Utf8Scan scan = scan_utf8(part, mode.surrogates);
  multibyte |= scan.multibyte;
  return scan.bad == std::string_view::npos;
}

}  // namespace

bool read_usual_entry(const EntryMode& mode, std::string_view line, std::u16string& units,
                      UsualEntry& entry) {
  if (line.empty() || line[0] != '^') return false;
  std::string_view text;
  bool multibyte = false;
  try {
    const std::size_t open = line.find('{');
    entry.ID = id_before(line, open);
    text = text_after(line, open, mode.escapes);
  } catch (const LineError&) {
    return false;
  }
  const auto text_start = static_cast<std::size_t>(text.data() - line.data());
  const std::size_t text_end = text_start + text.size();
  if (mode.utf8 && (!usual_characters(mode, line.substr(0, text_start), multibyte) ||
                    !usual_characters(mode, line.substr(text_end), multibyte))) {
    return false;
  }
  entry.cr_marker =
      text_end + 1 < line.size() && line.substr(text_end + 1).find("\r@") != std::string_view::npos;
  entry.backslash = mode.watch_backslashes && text.find('\\') != std::string_view::npos;
  if (units.size() < text.size() + kDecodeRoom) units.resize(text.size() + kDecodeRoom);
  std::size_t count = text.size();
  if (!mode.utf8) {
    bytes_to_units(text, units.data());
  } else {
    Utf8Scan scan;
    try {
      count = mode.escapes ? unescape_text(line, text, units.data(), mode.surrogates, scan)
                           : decode_utf8(text, units.data(), mode.surrogates, scan);
    } catch (const LineError&) {
      return false;
    }
    if (scan.bad != std::string_view::npos) return false;
    multibyte |= scan.multibyte;
  }
  if (count > kLongestText) return false;
  entry.multibyte = multibyte;
  entry.text = std::u16string_view(units.data(), count);
  return true;
}

void note_usual_entries(ListingReader& reader, const UsualNotes& notes) {
  note_characters(reader, notes.multibyte);
  if (reader.watch_backslashes && notes.backslash_line != 0) {
    reader.backslash_line = notes.backslash_line;
    reader.watch_backslashes = false;
  }
  if (reader.cr_marker_line == 0) reader.cr_marker_line = notes.cr_marker_line;
}

bool read_section_block(SectionBlocks& lines, BlockBytes& block) {
  if (lines.marker_met) return false;
  const std::size_t cut = read_to_cut(lines.kept, block, lines.block_size, [&] {
    std::size_t cut = 0;
    bool short_read = false;
    std::size_t line_end = 0;  // after the last line feed found
    for (std::size_t scanned = 0;;) {
      // A line that starts with "@" ends the section: no block reads past it,
      // so that a pipe is read no further than a line at a time would read it.
      const char* const data = block.data.data();
      const void* at =
          block.size > scanned ? std::memchr(data + scanned, '@', block.size - scanned) : nullptr;
      while (at != nullptr) {
        const auto offset = static_cast<std::size_t>(static_cast<const char*>(at) - data);
        if (offset == 0 || data[offset - 1] == '\n') {
          lines.marker_met = true;
          cut = offset;
          break;
        }
        at = std::memchr(data + offset + 1, '@', block.size - offset - 1);
      }
      if (lines.marker_met) break;
      const std::size_t line_feed = std::string_view(data + scanned, block.size - scanned).rfind('\n');
      if (line_feed != std::string_view::npos) line_end = scanned + line_feed + 1;
      scanned = block.size;
      if (lines.source_ended) {
        lines.marker_met = true;  // the last line may lack its line feed
        cut = block.size;
        break;
      }
      // A pipe that has nothing more for now may have given the line that
      // fails, which is then told at once.
      if ((block.size >= lines.block_size || short_read) && line_end > 0) {
        cut = line_end;
        break;
      }
      short_read = read_into_block(block, lines.source, lines.block_size, lines.source_ended);
    }
    return cut;
  });
  lines.offset += cut;
  return cut > 0;
}

void append_listing_head(OutputBuffer& out) {
  append(out, "#Converter ");
  append(out, kVersion);
  append(out, "\n@\n");
}

std::size_t append_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view units) {
  if (units.empty()) {
    append_empty_entry(out, ID);
    return 0;
  }
  append_entry_start(out, ID);
  std::size_t kept = 0;
  while (kept < units.size()) {
    const std::size_t count = std::min(units.size() - kept, kUnitsPerChunk);
    char* text = room(out, count);
    units_to_bytes(units.substr(kept, count), text);
    // The text ends at its first zero byte.
    const void* zero = std::memchr(text, 0, count);
    const std::size_t taken = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : count;
    out.used += taken;
    kept += taken;
    if (zero) break;
  }
  append_entry_end(out);
  return kept;
}

bool append_carried_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view units) {
  if (units.empty()) {
    append_empty_entry(out, ID);
    return true;
  }
  if (units.back() == 0) units.remove_suffix(1);
  append_entry_start(out, ID);
  while (!units.empty()) {
    const std::size_t count = std::min(units.size(), kUnitsPerChunk);
    if (!carried_units_to_bytes(units.substr(0, count), room(out, count))) return false;
    out.used += count;
    units.remove_prefix(count);
  }
  append_entry_end(out);
  return true;
}

void append_entry_start(OutputBuffer& out, std::int32_t ID) { append_entry_prefix(out, ID, " {"); }

void append_entry_end(OutputBuffer& out) {
  char* p = room(out, 2);
  p[0] = '}';
  p[1] = '\n';
  out.used += 2;
}

void append_empty_entry(OutputBuffer& out, std::int32_t ID) {
  append_entry_prefix(out, ID, " {}\t//empty\n");
}

void append_closing_marker(OutputBuffer& out) { append(out, "@\n"); }

void append_unicode_head(OutputBuffer& out) {
  append(out, kUtf8Mark);
  append(out, "#Converter ");
  append(out, kVersion);
  append(out, "\n");
  append(out, kUnicodeHeadLine);
  append(out, "\n@\n");
}

void append_unicode_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view units) {
  if (units.empty()) {
    append_empty_entry(out, ID);
    return;
  }
  if (units.back() == 0) units.remove_suffix(1);
  append_entry_start(out, ID);
  constexpr char kHex[] = "0123456789ABCDEF";
  // The longest a unit becomes is an escape of six bytes.
  constexpr std::size_t kLongestUnit = 6;
  constexpr std::size_t kPlainBlock = 8;
  while (!units.empty()) {
    std::size_t count = std::min(units.size(), kUnitsPerChunk);
    // A surrogate pair stays in one chunk, to become one character.
    if (count < units.size() && is_high_surrogate(units[count - 1])) ++count;
    char* const start = room(out, kLongestUnit * count);
    char* p = start;
    for (std::size_t i = 0; i < count;) {
      // Blocks where a run may start; after a run shorter than a block, or a
      // unit that starts none, a stretch a unit at a time, so that a text with
      // few runs (Chinese, say) pays little for them.
      std::size_t stretch = kBlockRetryStretch;
      if (count - i >= kPlainBlock && units[i] < 0x800) {
        const Utf8Written plain = encode_plain_units(units.substr(i, count - i), p);
        i += plain.units;
        p += plain.bytes;
        if (plain.units >= kPlainBlock) stretch = 1;
      }
      for (const std::size_t stretch_end = std::min(count, i + stretch); i < stretch_end; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80 && stands_as_itself(unit)) {
          *p++ = static_cast<char>(unit);
        } else if (unit >= 0xA0 && unit < 0x800) {
          p[0] = static_cast<char>(0xC0 | unit >> 6);
          p[1] = static_cast<char>(0x80 | (unit & 0x3F));
          p += 2;
        } else if (unit >= 0xA0 && !is_surrogate(unit)) {
          p += put_utf8(unit, p);
        } else if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(units[i + 1])) {
          p += put_utf8(combine_surrogates(unit, units[i + 1]), p);
          ++i;
        } else {
          *p++ = '\\';
          switch (unit) {
            case '\\':
            case '}':
              *p++ = static_cast<char>(unit);
              break;
            case '\n':
              *p++ = 'n';
              break;
            case '\r':
              *p++ = 'r';
              break;
            case '\t':
              *p++ = 't';
              break;
            case 0:
              *p++ = '0';
              break;
            default:
              *p++ = 'u';
              for (int shift = 12; shift >= 0; shift -= 4) *p++ = kHex[unit >> shift & 0xF];
          }
        }
      }
    }
    out.used += static_cast<std::size_t>(p - start);
    units.remove_prefix(count);
  }
  append_entry_end(out);
}

}  // namespace qln
