// Packing one named listing, catalog or sheet into one named table, as the
// dialogue and the argument mode ask for it.
#pragma once

#include <cstdint>
#include <string>

#include "format/listing_format.h"
#include "format/sheet.h"
#include "program/conversion.h"

namespace qln {

struct PackOptions {
  bool check = false;
  ListingEncoding encoding = ListingEncoding::detect;  // of a listing
  bool use_fuzzy = false;                              // a catalog's fuzzy translations taken too
  SheetFormat sheet = SheetFormat::csv;                // of a sheet; a CSV and a TSV are read alike
  std::string sheet_name;                              // of a workbook; empty: its first sheet
  unsigned threads = 0;                                // 0: one per processor
};

// A conversion of one file (see conversion.h for what it does and throws).
std::int64_t pack_file(const std::string& listing_name, const std::string& table_name,
                       const PackOptions& options, ConversionEvents& events);

// The same for a named catalog, and msgfmt's statistics line
// (statistics_line) given to events.noted.
std::int64_t pack_catalog_file(const std::string& catalog_name, const std::string& table_name,
                               const PackOptions& options, ConversionEvents& events);

// The same for a named sheet of options.sheet's format, in one pass, with
// the statistics line of its rows (statistics_line) given to events.noted.
// A workbook is read at any offset: a pipe's bytes are kept in a temporary
// file for that. A workbook's error is named by its place ("fr.xlsx:
// Sheet1!A17: ..."); a CSV's is an InputError at its row's first line.
std::int64_t pack_sheet_file(const std::string& sheet_name, const std::string& table_name,
                             const PackOptions& options, ConversionEvents& events);

}  // namespace qln
