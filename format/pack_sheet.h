// Packing a sheet (CSV, TSV or XLSX; see sheet.h) into a table: one record
// per row after the header, in the sheet's order, in one pass: the records
// are written as their rows are read, and the header's count, through the
// table's patch, once the sheet has ended. Two rows of one identifier are an
// error, found once the sheet has ended. The caller keeps the table from
// its place until packing returns, so that a sheet that fails leaves
// nothing behind.
#pragma once

#include <string>
#include <string_view>

#include "format/byte_stream.h"
#include "format/pack_translation.h"
#include "format/random_access.h"
#include "format/sheet.h"

namespace qln {

// A CSV or TSV, whichever separator its header row uses. `table.patch`
// must be given. Throws InputError at the line where the row starts. With
// `checks`, each translated row is checked against its Source cell (see
// pack_translation.h), in a sheet without a Source column only its length.
SheetCounts pack_csv(ByteSource csv, RewritableSink table, const EntryChecks* checks = nullptr);

// The first sheet of a workbook, or the one named. `table.patch` must be
// given. Throws WorkbookError (xlsx_format.h), naming the cell ("Sheet1!A17").
// The checks' places are the rows' cells of the Translation column.
// With `threads` 1, its parts are inflated on the caller's thread alone.
SheetCounts pack_xlsx(RandomAccessSource workbook, std::string_view sheet_name, RewritableSink table,
                      const EntryChecks* checks = nullptr, unsigned threads = 0);

// Reads, checks and holds a whole sheet for a pairing (see
// pack_translation.h); throws as packing it does. A row with an empty
// Translation cell is untranslated.
HeldTranslation hold_csv(ByteSource csv, const EntryChecks* checks, SheetCounts* counts = nullptr);
HeldTranslation hold_xlsx(RandomAccessSource workbook, std::string_view sheet_name, const EntryChecks* checks,
                          SheetCounts* counts = nullptr);

// The same for sheets in memory.
std::string pack_csv_sheet(std::string_view csv, SheetCounts* counts = nullptr);
std::string pack_xlsx_sheet(std::string_view workbook, std::string_view sheet_name = {},
                            SheetCounts* counts = nullptr);

}  // namespace qln
