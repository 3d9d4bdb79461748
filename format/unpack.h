// Unpacking: a table read from any byte stream becomes a listing written to
// any byte sink, in one pass straight through the table, with a report of
// what the listing cannot carry back. The listing is single-byte, as it always
// was, when that form carries every string; otherwise it is a Unicode listing,
// which carries every code unit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "format/byte_stream.h"
#include "format/listing_format.h"
#include "format/table_format.h"
#include "format/unpack_report.h"

namespace qln {

// Opens the table again from its start, header read; empty where the table
// cannot be read twice (a pipe).
using ReopenTable = std::function<TableReader()>;

// Writes the whole listing for the records that follow the header, in the
// form `encoding` asks for. To tell the form, the listing is written
// single-byte and, when that turns out wrong, restarted as a Unicode listing
// from a reopened table; an output that cannot restart has the table read
// twice instead. A table that cannot be read twice and needs the Unicode
// form is a TableError when neither form was asked for. Throws TableError,
// naming the record and its offset, for a damaged table. The records are
// converted on `threads`, which change nothing in the listing, the report
// or the error. The duplicated identifiers are left to search_duplicates.
UnpackReport write_listing(TableReader& table, RewritableSink listing, ListingEncoding encoding,
                           const ReopenTable& reopen, const Threads& threads = {});

// Unpacks a table in memory, whatever its first 8 bytes hold, duplicates
// searched.
std::string unpack_table(std::string_view table, UnpackReport* report = nullptr,
                         ListingEncoding encoding = ListingEncoding::detect, const Threads& threads = {});

}  // namespace qln
