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
#include "format/unpack_report.h"

namespace qln {

// What the records of each table hold that a sheet cannot, or not as it
// is, as a catalog's report tells it (UnpackReport: the same facts in the
// same words, through messages_of with UnpackedInto::sheet), and what keeps
// the sheet as a whole from being written.
struct SheetReport {
  std::int64_t rows = 0;  // after the header
  // The input table (the translation, when paired) and the source apart,
  // so that each message names the table it is about.
  UnpackReport table, source;
  bool too_many_rows = false;  // workbooks only: beyond kSheetRows - 1
  std::string too_large;       // why the workbook could not be written, or ""
};

// Whether the sheet cannot be written: a text either table holds that a
// sheet cannot, an identifier twice, or too much for a workbook.
bool sheet_cannot_hold(const SheetReport& report);

// What the report tells of the input table, each message one line without
// the table's name, with the sheet's own reasons to fail after those of its
// texts, as the input table is what they come from.
ReportMessages table_messages(const SheetReport& report);

// Writes the sheet for the records that follow the header of `table` (and
// of `source`, when it is given). Throws TableError for a damaged table,
// SourceTableError (unpack_catalog.h) for a damaged source. Once the sheet
// turns out unusable (sheet_cannot_hold), nothing more goes to `out`, but
// the tables are still read to the end so that the report names every
// problem.
SheetReport write_sheet(TableReader& table, TableReader* source, SheetFormat format, ByteSink out);

// The same for tables in memory, whatever their first 8 bytes hold; the
// sheet is empty when it fails.
std::string unpack_to_sheet(std::string_view table, SheetFormat format, SheetReport* report = nullptr,
                            const std::string_view* source = nullptr);

}  // namespace qln
