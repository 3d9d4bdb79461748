// Packing one named listing, catalog or sheet into one named table, as the
// dialogue and the argument mode ask for it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "format/listing_format.h"
#include "format/pack_translation.h"
#include "format/sheet.h"
#include "format/translation_checks.h"
#include "program/conversion.h"
#include "program/input_file.h"

namespace qln {

struct PackOptions {
  bool check = false;
  ListingEncoding encoding = ListingEncoding::detect;  // of a listing
  bool use_fuzzy = false;                              // a catalog's fuzzy translations taken too
  // The original table that the input translates: the table gets exactly
  // its identifiers, in its order (see pack_translation.h).
  std::optional<std::string> source;
  // The checks of each translated text against its original, each finding
  // a warning naming the input's place and the identifier; with `strict`,
  // any finding fails the file and nothing is written.
  CheckOptions checks;
  bool strict = false;
  SheetFormat sheet = SheetFormat::csv;  // of a sheet; a CSV and a TSV are read alike
  std::string sheet_name;                // of a workbook; empty: its first sheet
  unsigned threads = 0;                  // 0: one per processor
};

// A conversion of one file (see conversion.h for what it does and throws).
// Without a source, a listing's texts have no originals: only the length
// check runs, over a second reading of the listing.
std::int64_t pack_file(const std::string& listing_name, const std::string& table_name,
                       const PackOptions& options, ConversionEvents& events);

// The same for a named catalog, read once with the checks as the table is
// written, and msgfmt's statistics line (statistics_line) given to
// events.noted.
std::int64_t pack_catalog_file(const std::string& catalog_name, const std::string& table_name,
                               const PackOptions& options, ConversionEvents& events);

// The same for a named sheet of options.sheet's format, in one pass, with
// the statistics line of its rows (statistics_line) given to events.noted.
// A workbook is read at any offset: a pipe's bytes are kept in a temporary
// file for that. A workbook's error is named by its place ("fr.xlsx:
// Sheet1!A17: ..."); a CSV's is an InputError at its row's first line.
// Each translated row is checked against its Source cell, a finding named
// by the row's first line in a CSV ("fr.csv:17: ID 42: ...") and by its
// Translation cell in a workbook ("fr.xlsx: 'FR strings'!C17: ID 42:
// ..."). With options.source the sheet is a translation paired with that
// table (pack_translation_file).
std::int64_t pack_sheet_file(const std::string& sheet_name, const std::string& table_name,
                             const PackOptions& options, ConversionEvents& events);

// The checks of options.checks, each finding told to events.warned as
// "fr.po:120: ID 42: what is wrong" about `input_name`, and counted in
// `count`, for check_strictness.
EntryChecks findings_told(const std::string& input_name, const PackOptions& options, ConversionEvents& events,
                          std::uint64_t& count);

// Fails the file when options.strict is given and the checks found
// anything, before any output is committed.
void check_strictness(std::uint64_t count, const std::string& input_name, const PackOptions& options);

// A translation (what `hold` reads and holds of the named input, telling
// its notes and findings) paired with the original table options.source:
// the original's signature and identifiers checked first, the pairing's
// statistics line given to events.noted, and a warning for each of the
// original's identifiers that the translation lacks and of its own that the
// original lacks. Sheets come in here too, with their own `hold`.
using HoldTranslation = std::function<HeldTranslation(InputFile& input, const EntryChecks* checks)>;
std::int64_t pack_translation_file(const std::string& input_name, const std::string& table_name,
                                   const PackOptions& options, ConversionEvents& events,
                                   const HoldTranslation& hold);

}  // namespace qln
