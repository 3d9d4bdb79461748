/*
 * Finds a small input that is slow enough to measure, builds a larger one from it, and keeps the
 * lowest time for each in a Growth, which the last function turns into text.
 */
#include "tests/linear_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace qln::testing {

namespace {

double seconds_to_read(const std::function<void(std::string_view)>& read, std::string_view input) {
  const auto start = std::chrono::steady_clock::now();
  read(input);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Growth time_growth(const std::function<std::string(std::size_t)>& make,
                   const std::function<void(std::string_view)>& read, std::size_t size, std::size_t largest,
                   std::size_t factor, int runs, double least_seconds) {
  std::string small = make(size);
  // The limit holds for the small size only: from 600000 with a largest of 1048576 nothing
  // doubles, yet a factor of 10 still makes 6000000.
  while (size * 2 <= largest && seconds_to_read(read, small) < least_seconds) {
    size *= 2;
    small = make(size);
  }
  const std::string large = make(size * factor);
  // Infinity lets the first reading replace it in std::min; with no runs it stays.
  Growth growth{size, size * factor, std::numeric_limits<double>::infinity(),
                std::numeric_limits<double>::infinity()};
  for (int run = 0; run < runs; ++run) {
    growth.small_seconds = std::min(growth.small_seconds, seconds_to_read(read, small));
    growth.large_seconds = std::min(growth.large_seconds, seconds_to_read(read, large));
  }
  return growth;
}

std::string describe(const Growth& growth, std::string_view what) {
  char text[160];
  // snprintf cuts the numbers to fit, and `what` is joined outside the buffer, so its length does
  // not matter.
  std::snprintf(text, sizeof text, ": %zu to %zu, %.4f s to %.4f s (%.1f times)", growth.small_size,
                growth.large_size, growth.small_seconds, growth.large_seconds, growth.ratio());
  return std::string(what) + text;
}

}  // namespace qln::testing
