// Runs a program's driver in-process on a typed input, capturing what it
// prints and how often it pauses.
#pragma once

#include <string>

#include "common/console.h"

namespace qln::testing {

struct ProgramRun {
  int status = 0;
  std::string out;
  std::string err;
  int pauses = 0;
};

ProgramRun run_program(int (*program)(Console&), const std::string& input);

// The dialogue with the seconds of its time line replaced by "S", so that
// it can be compared whole.
std::string with_seconds_hidden(const std::string& out);

// Text as the platform's text mode writes it: CR LF line ends on Windows.
std::string native_lines(std::string text);

}  // namespace qln::testing
