// One run of qlnunpack. Without arguments: the dialogue, the two file names
// derived from the typed one, the signature test and the unpacking of the
// table into the listing. With arguments: the files and options they name.
// Returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "program/console.h"

namespace qln {

// The status of a file that is not a string table; the system shows it as 255.
inline constexpr int kRejectedStatus = -1;

int run_qlnunpack(Console& console, const std::vector<std::string>& arguments);

}  // namespace qln
