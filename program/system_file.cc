/*
 * Builds and throws the FileError that names a file; the errno overload gets its reason from
 * strerror and passes it on.
 */
#include "program/system_file.h"

#include <cstring>

#include "program/shown_text.h"

namespace qln {

void throw_file_error(const std::string& what, const std::string& name, const std::string& reason) {
  throw FileError(what + " " + shown_text(name) + ": " + reason);
}

void throw_file_error(const std::string& what, const std::string& name, int error) {
  throw_file_error(what, name, std::string(std::strerror(error)));
}

}  // namespace qln
