/*
 * Treats the name kStandardStream as standard input or output and other names as files, both in
 * the names shown and when opening, so a message matches the stream used.
 */
#include "common/conversion.h"

namespace qln {

std::string input_shown(const std::string& name) { return name == kStandardStream ? "standard input" : name; }

std::string output_shown(const std::string& name) {
  return name == kStandardStream ? "standard output" : name;
}

InputFile open_input(const std::string& name) {
  return name == kStandardStream ? open_standard_input() : open_input_file(name);
}

ReplacementFile create_output(const std::string& name, FileMode mode, Backup backup) {
  if (name == kStandardStream) return create_stdout_replacement(mode);
  return create_replacement(name, mode, backup);
}

}  // namespace qln
