// Unpacking a table into a sheet (CSV, TSV or XLSX; see sheet.h): a row
// per record in table order, Source its text and Translation empty, ready
// to translate; or, pairing a translated table with its source table by
// identifier, Source from the source and Translation from the translation,
// in the source's order. Identifiers only in the source get an empty
// Translation; those only in the translation come after the others, with an
// empty Source, and are named in a warning.
//
// Pairing holds the translated table in memory and walks the source table
// straight through, as the catalog's pairing does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_stream.h"
#include "format/sheet.h"
#include "format/table_format.h"
#include "format/unpack.h"

namespace qln {

// What one table's records hold that a sheet cannot, or not as it is.
struct SheetProblems {
  // With any of these the bytes given to the sink are no sheet and must be
  // thrown away: texts a sheet cannot hold, and identifiers that come twice
  // in a table (a sheet's rows are keyed by them).
  AffectedStrings zero_unit, lone_surrogate;
  AffectedStrings beyond_cell;       // workbooks only: more than kLongestCellText units
  AffectedStrings duplicate_id;      // counts identifiers, not strings
  AffectedStrings not_packer_form;   // no single zero unit closing the text
  std::uint64_t trailing_bytes = 0;  // after the records
};

// The input table's problems, and the source table's apart, so that each
// message names the table it is about.
struct SheetReport : SheetProblems {
  std::int64_t rows = 0;  // after the header
  SheetProblems source;
  AffectedStrings only_in_input;  // paired: rows after the others
  bool too_many_rows = false;     // workbooks only: beyond kSheetRows - 1
  std::string too_large;          // why the workbook could not be written, or ""

  // Exact texts, without the program's name or the table's: the reasons to
  // fail (empty when the sheet is good) and the warnings, about the input
  // table and about the source table.
  std::vector<std::string> errors, source_errors;
  std::vector<std::string> warnings, source_warnings;
};

// Writes the sheet for the records that follow the header of `table` (and
// of `source`, when it is given). Throws TableError for a damaged table,
// SourceTableError (unpack_catalog.h) for a damaged source. Once the sheet
// turns out unusable, nothing more goes to `out`, but the tables are still
// read to the end so that the report names every problem.
SheetReport write_sheet(TableReader& table, TableReader* source, SheetFormat format, ByteSink out);

// The same for tables in memory, whatever their first 8 bytes hold; the
// sheet is empty when it fails.
std::string unpack_to_sheet(std::string_view table, SheetFormat format, SheetReport* report = nullptr,
                            const std::string_view* source = nullptr);

}  // namespace qln
