// Unpacking: a table read from any byte stream becomes a listing written to
// any byte sink, in one pass straight through the table, with a report of
// what the listing cannot carry back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_stream.h"
#include "common/table_format.h"

namespace qln {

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

// Writes the whole listing for the records that follow the header.
// Throws TableError, naming the record and its offset, for a damaged table.
UnpackReport write_listing(TableReader& table, ByteSink listing);

// Unpacks a table in memory, whatever its first 8 bytes hold.
std::string unpack_table(std::string_view table, UnpackReport* report = nullptr);

}  // namespace qln
