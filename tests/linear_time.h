// Timings for the tests that a reader takes time in proportion to its input,
// whatever the input holds: the ratio of the times for two sizes, each the
// best of a few runs, so that a slow build or a busy machine, which slows
// both alike, does not decide the outcome, while a reader that takes time in
// the square of its input shows a ratio near the square of the sizes'.
// Ratios, not times, so that debug and sanitizer builds judge alike.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qln::testing {

// Ten times the input may take at most this many times as long: work that
// grows with the square of the input (a hundred times) fails, while a busy
// machine passes.
inline constexpr double kLinearBound = 30;

struct Growth {
  std::size_t small_size = 0, large_size = 0;
  double small_seconds = 0, large_seconds = 0;
  double ratio() const { return small_seconds > 0 ? large_seconds / small_seconds : 0; }
  // Within the bound, or so fast even at the largest size allowed that no
  // square of the input can be hiding in it.
  bool linear(double least_seconds = 0.002) const {
    return ratio() <= kLinearBound || small_seconds < least_seconds;
  }
};

// Times read(make(size)) and read(make(size * factor)), the best of `runs`
// of each, taken in turns. `size` is doubled first until one reading takes
// `least_seconds` (or `largest` is reached: above some size, memory that the
// system hands out anew weighs more than the work), so that the clock and
// fixed costs do not make the ratio. Only the reading is timed.
Growth time_growth(const std::function<std::string(std::size_t size)>& make,
                   const std::function<void(std::string_view input)>& read, std::size_t size,
                   std::size_t largest = std::size_t{1} << 20, std::size_t factor = 10, int runs = 3,
                   double least_seconds = 0.005);

// "escapes: 51000 to 510000 units, 0.006 s to 0.061 s (10.2 times)", for a
// failure's message.
std::string describe(const Growth& growth, std::string_view what);

}  // namespace qln::testing
