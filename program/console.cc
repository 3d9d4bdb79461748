/*
 * Reads one file name from the console's input and turns a count of milliseconds into the text of
 * a time.
 */
#include "program/console.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>

namespace qln {

bool read_typed_name(Console& console, std::string_view program, std::string& name) {
  if (console.in >> std::ws && console.in.peek() == '"') {
    console.in.get();
    std::getline(console.in, name);
    // An unclosed quote runs to the end of its line.
    if (!name.empty() && name.back() == '\r') name.pop_back();
    // Without a closing quote find gives npos, which min cuts down to the full length, so the name
    // stays whole.
    name.resize(std::min(name.find('"'), name.size()));
    if (!name.empty()) return true;
  } else if (console.in >> name) {
    return true;
  }
  console.err << program << ": no file name given\n";
  console.pause();
  return false;
}

std::string format_seconds(std::int32_t milliseconds) {
  std::ostringstream text;
  text << static_cast<float>(milliseconds) / 1000.0f;
  return text.str();
}

}  // namespace qln
