// One run of qlnpack. Without arguments: the dialogue, the two file names
// derived from the typed one and the packing of the listing into the table.
// With arguments: the files and options they name. Returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "program/console.h"

namespace qln {

int run_qlnpack(Console& console, const std::vector<std::string>& arguments);

}  // namespace qln
