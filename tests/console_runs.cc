/*
 * Runs a driver against string streams in place of a terminal and gathers status, output and
 * pauses into one result; two text helpers bring expected and actual output into comparable form.
 */
#include "tests/console_runs.h"

#include <regex>
#include <sstream>

namespace qln::testing {

ProgramRun run_program(Program program, const std::string& input, const std::vector<std::string>& arguments) {
  std::istringstream in(input);
  std::ostringstream out, err;
  ProgramRun run;
  Console console{in, out, err, [&run] { ++run.pauses; }};
  run.status = program(console, arguments);
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::string with_seconds_hidden(const std::string& out) {
  static const std::regex seconds("(time (un)?packing: )[0-9.e+-]+( seconds)");
  return std::regex_replace(out, seconds, "$1S$3");
}

std::string native_lines(std::string text) {
#ifdef _WIN32
  std::string converted;
  for (char c : text) {
    // Just a line feed gains a byte: "a\nb" becomes "a\r\nb".
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
#else
  return text;
#endif
}

}  // namespace qln::testing
