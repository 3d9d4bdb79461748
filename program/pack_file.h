// Packing one named listing into one named table, as both the dialogue and
// the argument mode ask for it.
#pragma once

#include <cstdint>
#include <string>

#include "format/listing_format.h"
#include "program/conversion.h"

namespace qln {

struct PackOptions {
  bool check = false;
  ListingEncoding encoding = ListingEncoding::detect;  // of a listing
  bool use_fuzzy = false;                              // a catalog's fuzzy translations taken too
  unsigned threads = 0;                                // 0: one per processor
};

// A conversion of one file (see conversion.h for what it does and throws).
std::int64_t pack_file(const std::string& listing_name, const std::string& table_name,
                       const PackOptions& options, ConversionEvents& events);

// The same for a named catalog: both passes, and msgfmt's statistics line
// (statistics_line) given to events.noted.
std::int64_t pack_catalog_file(const std::string& catalog_name, const std::string& table_name,
                               const PackOptions& options, ConversionEvents& events);

}  // namespace qln
