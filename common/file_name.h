// How both programs turn the one typed name into the names of the listing and
// the table: a lower-case first letter becomes upper case, and a three-letter
// extension after a dot four places from the end is replaced.
#pragma once

#include <string>
#include <string_view>

namespace qln {

// derive_file_name("strings.txt", ".qln") == "Strings.qln". The name's bytes
// are used as they are; only an ASCII 'a'-'z' first byte changes.
std::string derive_file_name(std::string_view name, std::string_view extension);

}  // namespace qln
