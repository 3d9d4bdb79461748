// One run of qlnunpack: the dialogue, the two file names, the signature test
// and the unpacking of the table into the listing. Returns the exit status.
#pragma once

#include "common/console.h"

namespace qln {

inline constexpr int kRejectedStatus = -1;

int run_qlnunpack(Console& console);

}  // namespace qln
