// Timings for the tests that a reader takes time in proportion to its input,
// whatever the input holds: the ratio of the times for two sizes, each the
// best of a few runs, so that a slow build or a busy machine, which slows
// both alike, does not decide the outcome, while a reader that takes time in
// the square of its input shows a ratio near the square of the sizes'.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qln::testing {

struct Growth {
  std::size_t small_size = 0, large_size = 0;
  double small_seconds = 0, large_seconds = 0;
  double ratio() const { return small_seconds > 0 ? large_seconds / small_seconds : 0; }
};

// Times read(make(size)) and read(make(size * factor)), the best of `runs`
// of each, taken in turns. `size` is doubled first until one reading takes
// `least_seconds`, so that the clock and fixed costs do not make the ratio.
// Only the reading is timed, not the making.
Growth time_growth(const std::function<std::string(std::size_t size)>& make,
                   const std::function<void(std::string_view input)>& read, std::size_t size,
                   std::size_t factor = 10, int runs = 3, double least_seconds = 0.005);

// "escapes: 51000 to 510000 units, 0.006 s to 0.061 s (10.2 times)", for a
// failure's message.
std::string describe(const Growth& growth, std::string_view what);

}  // namespace qln::testing
