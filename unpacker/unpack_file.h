// Unpacking one named table into one named listing, as both the dialogue and
// the argument mode ask for it: the signature test, the listing, and the
// warnings for what the listing cannot carry back.
#pragma once

#include <cstdint>
#include <string>

#include "common/conversion.h"

namespace qln {

// A ConvertFile: see there for what it does and throws. A table that cannot
// be opened or lacks the signature throws NotATable.
std::int64_t unpack_file(const std::string& table_name, const std::string& listing_name,
                         const Request& options, ConversionEvents& events);

}  // namespace qln
