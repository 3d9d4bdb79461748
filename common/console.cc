/*
 * Prints times with six significant digits, so 1234567 milliseconds gives 1234.57.
 */
#include "common/console.h"

#include <sstream>

namespace qln {

std::string format_seconds(std::int32_t milliseconds) {
  std::ostringstream text;
  text << static_cast<float>(milliseconds) / 1000.0f;
  return text.str();
}

}  // namespace qln
