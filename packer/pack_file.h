// Packing one named listing into one named table, as both the dialogue and
// the argument mode ask for it.
#pragma once

#include <cstdint>
#include <string>

#include "common/conversion.h"

namespace qln {

// A ConvertFile: see there for what it does and throws.
std::int64_t pack_file(const std::string& listing_name, const std::string& table_name, const Request& options,
                       ConversionEvents& events);

}  // namespace qln
