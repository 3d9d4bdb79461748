// Packing one named listing into one named table, as both the dialogue and
// the argument mode ask for it.
#pragma once

#include <cstdint>
#include <string>

#include "program/conversion.h"

namespace qln {

// A ConvertFile: see there for what it does and throws.
std::int64_t pack_file(const std::string& listing_name, const std::string& table_name, const Request& options,
                       ConversionEvents& events);

// A ConvertFile for a named catalog: both passes, and msgfmt's statistics
// line (statistics_line) given to events.noted.
std::int64_t pack_catalog_file(const std::string& catalog_name, const std::string& table_name,
                               const Request& options, ConversionEvents& events);

}  // namespace qln
