// How the programs name their files. In the dialogue both names come from the
// one typed name: a lower-case first letter becomes upper case, and a
// three-letter extension after a dot four places from the end is replaced.
// A file named on the command line is used exactly as given, and its output
// takes the other extension.
#pragma once

#include <string>
#include <string_view>

namespace qln {

// derive_file_name("strings.txt", ".qln") == "Strings.qln". The name's bytes
// are used as they are; only an ASCII 'a'-'z' first byte changes.
std::string derive_file_name(std::string_view name, std::string_view extension);

// The input's path with the extension of its last component replaced, or
// with `extension` appended when that component has none:
// output_name("data/v1.0/menu.qln", ".txt") == "data/v1.0/menu.txt".
// A leading dot (".hidden") starts no extension.
std::string output_name(std::string_view input, std::string_view extension);

// The last component of a path without its extension, as the name of what
// the file holds: base_name("data/v1.0/menu.qln") == "menu".
std::string base_name(std::string_view path);

}  // namespace qln
