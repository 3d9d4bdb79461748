#include "common/listing_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace qln {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

constexpr std::uint64_t kLargestRun = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kLargestNegative = std::uint64_t{1} << 31;
// `length` counts the text's units plus the closing zero and is read signed.
constexpr std::size_t kLongestText = std::numeric_limits<std::int32_t>::max() - 1;

void append_entry_prefix(OutputBuffer& out, std::int32_t ID, std::string_view after_id) {
  constexpr std::string_view kStart = "^ID = ";
  char* p = room(out, kStart.size() + 11 + after_id.size());
  std::memcpy(p, kStart.data(), kStart.size());
  char* id_end = std::to_chars(p + kStart.size(), p + kStart.size() + 11, ID).ptr;
  std::memcpy(id_end, after_id.data(), after_id.size());
  out.used += static_cast<std::size_t>(id_end - p) + after_id.size();
}

}  // namespace

std::int32_t entry_id(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && !is_digit(line[start])) ++start;
  if (start == line.size()) throw LineError("entry line has no identifier (no digit)");
  const bool negative = start > 0 && line[start - 1] == '-';
  const std::uint64_t limit = negative ? kLargestNegative : kLargestRun;

  std::uint64_t value = 0;
  for (std::size_t i = start; i < line.size() && is_digit(line[i]); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    if (value > limit) {
      throw LineError(negative ? "identifier is below -2147483648" : "identifier is above 4294967295");
    }
  }
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::string_view entry_text(std::string_view line) {
  std::size_t open = line.find('{');
  if (open == std::string_view::npos) throw LineError("entry line has no \"{\" before its text");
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
  while (!reader.in_section) {
    if (!next_line(reader.in, line)) {
      throw ListingError(std::max<std::uint64_t>(reader.line_number, 1),
                         "no opening section marker (a line that starts with \"@\")");
    }
    ++reader.line_number;
    reader.in_section = !line.empty() && line[0] == '@';
  }
  for (;;) {
    if (!next_line(reader.in, line)) {
      throw ListingError(std::max<std::uint64_t>(reader.line_number, 1),
                         "no closing section marker (a line that starts with \"@\")");
    }
    ++reader.line_number;
    if (!line.empty() && line[0] == '@') {
      reader.section_ended = true;
      return false;
    }
    if (!line.empty() && line[0] == '^') break;
    if (!is_blank(line)) {
      throw ListingError(reader.line_number, "line inside the section does not start with \"^\" or \"@\"");
    }
  }
  try {
    entry.line_number = reader.line_number;
    entry.ID = entry_id(line);
    entry.text = entry_text(line);
  } catch (const LineError& error) {
    throw ListingError(reader.line_number, error.what());
  }
  return true;
}

void append_listing_head(OutputBuffer& out) {
  append(out, "#Converter ");
  append(out, kVersion);
  append(out, "\n@\n");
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
