/*
 * Turns listing lines into entries of UTF-16 units, and records back into lines. When reading,
 * next_entry pulls lines from the reader's byte source, has entry_id and entry_text pick each one
 * apart, and widens the text into a buffer that the reader owns and reuses. Those two see only the
 * line and throw LineError; next_entry adds the line number and throws InputError. When writing,
 * the append functions keep no state besides the OutputBuffer, so the caller must keep the order:
 * head, entries, closing marker.
 */
#include "common/listing_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "common/encoding.h"

namespace qln {

namespace {

// Compares with ASCII digits directly, so neither the locale nor a byte from 0x80 up, negative
// where char is signed, can upset it.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

constexpr std::uint64_t kLargestRun = std::numeric_limits<std::uint32_t>::max();
// One more than the largest positive 32-bit value, because -2147483648 has this magnitude.
constexpr std::uint64_t kLargestNegative = std::uint64_t{1} << 31;
// `length` counts the text's units plus the closing zero and is read signed.
constexpr std::size_t kLongestText = std::numeric_limits<std::int32_t>::max() - 1;
// Texts are mapped in chunks of this many units, so that no buffer grows for
// a long text.
constexpr std::size_t kUnitsPerChunk = std::min<std::size_t>(32 * 1024, kBlockSize);

void append_entry_prefix(OutputBuffer& out, std::int32_t ID, std::string_view after_id) {
  constexpr std::string_view kStart = "^ID = ";
  // Reserves for the longest identifier, the 11 characters of "-2147483648", but counts only what
  // was written: ID 12 before " {" uses 6 + 2 + 2 = 10 bytes.
  char* p = room(out, kStart.size() + 11 + after_id.size());
  std::memcpy(p, kStart.data(), kStart.size());
  char* id_end = std::to_chars(p + kStart.size(), p + kStart.size() + 11, ID).ptr;
  std::memcpy(id_end, after_id.data(), after_id.size());
  out.used += static_cast<std::size_t>(id_end - p) + after_id.size();
}

}  // namespace

std::int32_t entry_id(std::string_view line) {
  // A digit in the text is no identifier: "^ID = {Level 7}" has none.
  const std::string_view before_text = line.substr(0, line.find('{'));
  std::size_t start = 0;
  while (start < before_text.size() && !is_digit(before_text[start])) ++start;
  if (start == before_text.size())
    throw LineError("entry line has no identifier (no digit before its \"{\")");
  // The test of start keeps the index from going below the line's first byte.
  const bool negative = start > 0 && line[start - 1] == '-';
  const std::uint64_t limit = negative ? kLargestNegative : kLargestRun;

  std::uint64_t value = 0;
  for (std::size_t i = start; i < line.size() && is_digit(line[i]); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    // Checking after each digit keeps the value below about 43 billion, so a run of any length
    // cannot overflow 64 bits, and leading zeros do no harm.
    if (value > limit) {
      throw LineError(negative ? "identifier is below -2147483648" : "identifier is above 4294967295");
    }
  }
  // Negated in 64 bits, since 2147483648 does not fit the signed 32-bit type until it has its
  // sign.
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::string_view entry_text(std::string_view line) {
  std::size_t open = line.find('{');
  if (open == std::string_view::npos) throw LineError("entry line has no \"{\" before its text");
  // The search starts behind the opening brace, so a "}" before it does not count. The result is a
  // view into the line and lives no longer than the line's bytes.
  std::size_t close = line.find('}', open + 1);
  if (close == std::string_view::npos) throw LineError("entry line has no \"}\" after its \"{\"");
  std::string_view text = line.substr(open + 1, close - open - 1);
  if (text.size() > kLongestText) throw LineError("text is longer than 2147483646 bytes");
  return text;
}

ListingReader open_listing(ByteSource source) {
  ListingReader reader;
  reader.in = make_input_buffer(std::move(source));
  return reader;
}

bool next_entry(ListingReader& reader, Entry& entry) {
  if (reader.section_ended) return false;
  std::string_view line;
  // Runs only until the opening marker is found; in_section then stays set for later calls.
  while (!reader.in_section) {
    if (!next_line(reader.in, line)) {
      throw InputError(std::max<std::uint64_t>(reader.line_number, 1),
                       "no opening section marker (a line that starts with \"@\")");
    }
    ++reader.line_number;
    reader.in_section = !line.empty() && line[0] == '@';
  }
  for (;;) {
    if (!next_line(reader.in, line)) {
      throw InputError(std::max<std::uint64_t>(reader.line_number, 1),
                       "no closing section marker (a line that starts with \"@\")");
    }
    ++reader.line_number;
    if (!line.empty() && line[0] == '@') {
      // Makes each later call return false without reading on.
      reader.section_ended = true;
      return false;
    }
    if (!line.empty() && line[0] == '^') break;
    if (!is_blank(line)) {
      throw InputError(reader.line_number, "line inside the section does not start with \"^\" or \"@\"");
    }
  }
  std::string_view text;
  try {
    entry.line_number = reader.line_number;
    entry.ID = entry_id(line);
    text = entry_text(line);
  } catch (const LineError& error) {
    throw InputError(reader.line_number, error.what());
  }
  // The buffer only grows, so units of an earlier, longer text may follow the current one; the
  // view below is therefore cut to this text's size.
  if (reader.units.size() < text.size()) reader.units.resize(text.size());
  bytes_to_units(text, reader.units.data());
  entry.text = std::u16string_view(reader.units.data(), text.size());
  return true;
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
    // Bytes from the zero on stay uncounted, so the closing brace overwrites them.
    out.used += taken;
    kept += taken;
    if (zero) break;
  }
  append_entry_end(out);
  return kept;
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

}  // namespace qln
