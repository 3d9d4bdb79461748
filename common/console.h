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
};

// Reads the one typed name, a token of any length. When input ends before
// it, says so for `program` on the error stream, waits for the pause and
// returns false.
bool read_typed_name(Console& console, std::string_view program, std::string& name);

// Milliseconds as seconds in a 32-bit float, printed the way an output
// stream prints floats by default: 15 gives "0.015", 1500 "1.5", 0 "0".
std::string format_seconds(std::int32_t milliseconds);

}  // namespace qln
