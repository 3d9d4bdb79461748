// Unpacking: a table read from any byte stream becomes a listing written to
// any byte sink, in one pass straight through the table, with a report of
// what the listing cannot carry back. The listing is single-byte, as it always
// was, when that form carries every string; otherwise it is a Unicode listing,
// which carries every code unit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_stream.h"
#include "format/duplicate_ids.h"
#include "format/listing_format.h"
#include "format/table_format.h"

namespace qln {

// Strings whose listing line will not pack back to the same record.
struct AffectedStrings {
  std::uint64_t count = 0;
  std::vector<std::int32_t> first_ids;  // at most kNamedIds
};

inline constexpr std::size_t kNamedIds = 5;

// "(ID 3, 7 and 2 more)": the identifiers named, and how many more there are.
std::string named_ids(const AffectedStrings& affected);

// "4 strings (ID 3, 7 and 2 more)"
std::string counted_strings(const AffectedStrings& affected);

struct UnpackReport {
  std::int32_t Number = 0;
  ListingForm form = ListingForm::single_byte;  // or utf8: the Unicode form
  // Why the Unicode form was chosen: strings that the single-byte form cannot
  // carry, or else a single-byte listing that would read back as UTF-8, or
  // that the packer would refuse, as most of its bytes beyond ASCII are UTF-8
  // but not all.
  AffectedStrings beyond_single_byte;
  bool single_byte_reads_as_utf8 = false;
  bool single_byte_refused = false;
  // Only in a single-byte listing:
  AffectedStrings without_own_byte;  // a unit that no listing byte stands for
  AffectedStrings unlistable_byte;   // "}" or a line feed in the text
  AffectedStrings cut_at_zero;       // a zero before the last unit ends the text early
  // In both forms:
  AffectedStrings not_packer_form;   // last unit not zero, or a lone zero unit
  AffectedStrings other_bl;          // a bl byte other than 0
  bool other_head_v = false;         // head_v other than 1.0
  std::uint64_t trailing_bytes = 0;  // after the last record
  DuplicateIds ids;                  // of every record, for find_duplicates
};

// Opens the table again from its start, header read; empty where the table
// cannot be read twice (a pipe).
using ReopenTable = std::function<TableReader()>;

// Writes the whole listing for the records that follow the header, in the
// form `encoding` asks for. To tell the form, the listing is written
// single-byte and, when that turns out wrong, restarted as a Unicode listing
// from a reopened table; an output that cannot restart has the table read
// twice instead. A table that cannot be read twice and needs the Unicode
// form is a TableError when neither form was asked for. Throws TableError,
// naming the record and its offset, for a damaged table.
UnpackReport write_listing(TableReader& table, RewritableSink listing, ListingEncoding encoding,
                           const ReopenTable& reopen);

// Unpacks a table in memory, whatever its first 8 bytes hold.
std::string unpack_table(std::string_view table, UnpackReport* report = nullptr,
                         ListingEncoding encoding = ListingEncoding::detect);

}  // namespace qln
