/*
 * Reads the steady and the wall clock and parses a fixed output time from the environment, with no
 * state kept between calls.
 */
#include "program/process.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qln {

std::int64_t monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t seconds_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::int64_t> source_date_epoch() {
  const char* given = std::getenv("SOURCE_DATE_EPOCH");
  if (given == nullptr || *given == '\0') return std::nullopt;
  // The convention's own form: decimal digits, seconds since 1970.
  const std::string_view text = given;
  // At most 18 digits, leading zeros included, keep the value below 10^18, so the sum below cannot
  // overflow 64 bits.
  if (text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Quotes no more than the first 40 characters, however long the value is.
    throw std::runtime_error("SOURCE_DATE_EPOCH is '" + std::string(text.substr(0, 40)) +
                             "', not a number of seconds since 1970");
  }
  std::int64_t seconds = 0;
  for (char c : text) seconds = seconds * 10 + (c - '0');
  return seconds;
}

}  // namespace qln
