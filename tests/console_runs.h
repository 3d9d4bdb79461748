// Runs a program's driver in-process on its arguments and a typed input,
// capturing what it prints and how often it pauses.
#pragma once

#include <string>
#include <vector>

#include "program/console.h"

namespace qln::testing {

struct ProgramRun {
  int status = 0;
  std::string out;
  std::string err;
  int pauses = 0;
};

using Program = int (*)(Console&, const std::vector<std::string>& arguments);

// Without arguments, the dialogue reads `input`.
ProgramRun run_program(Program program, const std::string& input,
                       const std::vector<std::string>& arguments = {});

// The dialogue with the seconds of its time line replaced by "S", so that
// it can be compared whole.
std::string with_seconds_hidden(const std::string& out);

// Text as the platform's text mode writes it: CR LF line ends on Windows.
std::string native_lines(std::string text);

}  // namespace qln::testing
