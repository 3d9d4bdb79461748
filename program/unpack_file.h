// Unpacking one named table into one named listing, catalog or sheet, as
// the dialogue and the argument mode ask for it: the signature test, the
// output, and the warnings for what the output cannot carry back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/listing_format.h"
#include "format/sheet.h"
#include "format/table_format.h"
#include "format/unpack_catalog.h"
#include "program/conversion.h"
#include "program/input_file.h"

namespace qln {

struct UnpackOptions {
  bool check = false;
  ListingEncoding encoding = ListingEncoding::detect;  // of a listing
  bool no_backup = false;                              // no FILE.bak of the output replaced
  CatalogKind catalog = CatalogKind::po;               // of a catalog
  SheetFormat sheet = SheetFormat::csv;                // of a sheet
  // The original table of a PO catalog or a sheet, whose texts become the
  // msgid or the Source column.
  std::optional<std::string> source;
  std::optional<std::string> language;  // a PO catalog's Language ("pt_BR")
  // The catalog header's dates, in seconds since 1970, as SOURCE_DATE_EPOCH
  // gives them; without it, the tables' modification times.
  std::optional<std::int64_t> date;
  unsigned threads = 0;  // 0: one per processor
};

// A conversion of one file (see conversion.h for what it does and throws).
// A table that cannot be opened or lacks the signature throws NotATable.
std::int64_t unpack_file(const std::string& table_name, const std::string& listing_name,
                         const UnpackOptions& options, ConversionEvents& events);

// Why the table is not a string table, or nothing when its signature matches.
std::optional<std::string> rejection(const std::string& table_name, InputBuffer& table);

// Opens a named table into `file` and reads its header, as unpack_file does;
// throws NotATable as it does, and TableError naming the table. With
// `keep_for_a_second_reading`, a pipe can be rewound too.
TableReader open_table_file(const std::string& table_name, std::optional<InputFile>& file,
                            bool keep_for_a_second_reading = false);

// The same into a catalog of options.catalog's kind, paired with
// options.source when it is given: the signature tests, the warnings given
// to events.warned; an unholdable text throws CatalogError with every
// reason, and no file is written. The header names the table (its base
// name; from standard input, the catalog's, or none) and dates the catalog
// with the input table's modification time, and its template part
// (POT-Creation-Date) with the source table's when there is one; a table
// from a pipe has no such time and is dated now.
struct CatalogError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
std::int64_t unpack_catalog_file(const std::string& table_name, const std::string& catalog_name,
                                 const UnpackOptions& options, ConversionEvents& events);

// The same into a sheet of options.sheet's format (written in binary mode,
// kept as a backup as a catalog is), paired with options.source when it is
// given; a text that the sheet cannot hold, or an identifier twice, throws
// SheetError with every reason, and no file is written. Returns the rows
// written below the header.
struct SheetError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
std::int64_t unpack_sheet_file(const std::string& table_name, const std::string& sheet_name,
                               const UnpackOptions& options, ConversionEvents& events);

}  // namespace qln
