// Unpacking: a table read from any byte stream becomes a listing written to
// any byte sink, in one pass straight through the table. Every field is
// checked against the bytes that are really there before it is used, and
// nothing is allocated from a field's value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_stream.h"

namespace qln {

// The listing byte of a stored code unit. Units 0x0100-0x034F have none and
// give "?".
constexpr char code_unit_to_byte(std::uint16_t letter) {
  if (letter < 0x100) return static_cast<char>(letter);
  if (letter < 0x350) return '?';
  if (letter < 0x8000) return static_cast<char>((letter - 0x350) & 0xFF);
  return static_cast<char>(letter & 0xFF);
}

// Writes code_unit_to_byte of each of the `count` little-endian code units at
// `units` to `text`, in a form that the compiler turns into vector code.
void decode_units(const char* units, std::size_t count, char* text);

// Strings whose listing line will not pack back to the same record.
struct AffectedStrings {
  std::uint64_t count = 0;
  std::vector<std::int32_t> first_ids;  // at most kNamedIds
};

inline constexpr std::size_t kNamedIds = 5;

struct UnpackReport {
  std::int32_t Number = 0;
  AffectedStrings without_own_byte;  // a unit that no listing byte stands for
  AffectedStrings unlistable_byte;   // "}" or a line feed in the text
  AffectedStrings cut_at_zero;       // a zero before the last unit ends the text early
  AffectedStrings not_packer_form;   // last unit not zero, or a lone zero unit
  std::uint64_t trailing_bytes = 0;  // after the last record
};

// Reads the 16-byte header. Throws TableError when the table is shorter than
// the header; the signature is the caller's to check first.
std::int32_t read_table_header(InputBuffer& table);

// Writes the whole listing for the records that follow the header.
// Throws TableError, naming the record and its offset, for a damaged table.
UnpackReport write_listing(InputBuffer& table, std::int32_t Number, ByteSink listing);

// Unpacks a table in memory, whatever its first 8 bytes hold.
std::string unpack_table(std::string_view table, UnpackReport* report = nullptr);

}  // namespace qln
