// The example that tests share: a listing of two strings, "Hi" with ID 1 and
// an empty one with ID 2, as the unpacker writes it, and the 40-byte table it
// packs to; and the same for a listing without strings.
#pragma once

#include <string>

#include "format/version.h"
#include "tests/test_files.h"

namespace qln::testing {

// Inline variables, so that other tests' globals may be made from them: each
// is set up before anything defined after it in the same file.
inline const std::string kListingHead = "#Converter " + std::string(kVersion) + "\n@\n";

inline const std::string kExampleListing = kListingHead + "^ID = 1 {Hi}\n^ID = 2 {}\t//empty\n@\n";
inline const std::string kExampleTable = from_hex(
    "51 55 49 4C 4C 41 4E 45 00 00 80 3F 02 00 00 00 "  // signature, head_v, Number = 2
    "01 00 00 00 00 03 00 00 00 48 00 69 00 00 00 "     // ID 1, bl, length 3: "Hi" and its end
    "02 00 00 00 00 00 00 00 00");                      // ID 2, bl, length 0

inline const std::string kEmptyListing = kListingHead + "@\n";
inline const std::string kEmptyTable = from_hex("51 55 49 4C 4C 41 4E 45 00 00 80 3F 00 00 00 00");

}  // namespace qln::testing
