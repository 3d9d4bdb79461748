// The text listing: a header line, an opening "@" marker, one entry line per
// string ("^ID = 12 {Hello}", or "^ID = 7 {}\t//empty" for an empty text) and
// a closing "@" marker. Texts are single-byte: 0x00-0xBF stand for U+0000-
// U+00BF and 0xC0-0xFF for the Cyrillic letters U+0410-U+044F.
//
// The reader takes any byte stream and reports every line it cannot take as
// an entry, with its line number, instead of guessing.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/byte_stream.h"
#include "common/input_error.h"
#include "common/version.h"

namespace qln {

// What is wrong with a single line, without its place in the file.
struct LineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The identifier: the first run of digits before the line's first "{",
// negative when a "-" stands right before it. Runs from 2147483648 to
// 4294967295 wrap to negative values, as tables store them. Throws LineError
// for a line without such digits and for a value outside what 32 bits hold.
std::int32_t entry_id(std::string_view line);

// The bytes after the line's first "{" up to the first "}" after it. Throws
// LineError when either brace is missing or the text is too long for a record.
std::string_view entry_text(std::string_view line);

inline std::int32_t entry_text_length(std::string_view line) {
  return static_cast<std::int32_t>(entry_text(line).size());
}

struct Entry {
  std::uint64_t line_number = 0;
  std::int32_t ID = 0;
  std::u16string_view text;  // code units; valid until the next call of next_entry
};

struct ListingReader {
  InputBuffer in;
  std::uint64_t line_number = 0;
  bool in_section = false;
  bool section_ended = false;
  std::u16string units;
};

ListingReader open_listing(ByteSource source);

// Gives the section's next entry, skipping the head before the opening marker
// and blank lines inside the section. Returns false at the closing marker.
// Throws InputError for a missing marker or a line that is not an entry.
bool next_entry(ListingReader& reader, Entry& entry);

// Writing a listing in the one form that the unpacker produces.
void append_listing_head(OutputBuffer& out);  // header line and opening marker

// The entry line of a record's code units: each unit becomes the byte that
// code_unit_to_byte gives, up to the first zero byte; a record without units
// gives the empty form "^ID = 7 {}\t//empty". Returns how many units the
// line holds, those before the first that gives a zero byte.
std::size_t append_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view units);
void append_entry_start(OutputBuffer& out, std::int32_t ID);  // "^ID = 12 {"
void append_entry_end(OutputBuffer& out);                     // "}\n"
void append_empty_entry(OutputBuffer& out, std::int32_t ID);  // "^ID = 7 {}\t//empty\n"
void append_closing_marker(OutputBuffer& out);

}  // namespace qln
