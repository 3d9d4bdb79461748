// One run of qlnpack: the dialogue, the two file names and the packing of
// the listing into the table. Returns the exit status.
#pragma once

#include "common/console.h"

namespace qln {

int run_qlnpack(Console& console);

}  // namespace qln
