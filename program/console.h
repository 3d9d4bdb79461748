// What a program's run talks through: the console streams and the wait for a
// key press at the end. Tests hand in string streams and a pause that returns.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace qln {

struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  std::function<void()> pause;
  // A run with arguments pauses at its end too: its window was opened just
  // for it (files dropped onto the program), and would vanish with it.
  bool pause_after_arguments = false;
};

// Reads the one typed name: a word of any length, or, when it starts with a
// double quote, everything up to the next one, spaces included, as a console
// pastes a dropped file's path ("C:\My Game\strings.txt"). When input ends before
// it, says so for `program` on the error stream, waits for the pause and
// returns false.
bool read_typed_name(Console& console, std::string_view program, std::string& name);

// Milliseconds as seconds in a 32-bit float, printed the way an output
// stream prints floats by default: 15 gives "0.015", 1500 "1.5", 0 "0".
std::string format_seconds(std::int32_t milliseconds);

}  // namespace qln
