// Whether a reader's time grows linearly with its input: the same kind of
// input at two sizes, ten times apart, each timed at its best of three runs,
// and the ratio of the two times compared with a generous bound, so that work
// that grows with the square of the input (a hundred times) fails while a
// busy machine passes. Ratios, not times, so that debug and sanitizer builds
// judge alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

namespace qln::testing {

inline constexpr double kLinearBound = 30;
// Shorter times are too short to compare: memory that the system hands out
// anew, and the cache, weigh more than the work.
inline constexpr double kMeasurableSeconds = 0.002;

struct Growth {
  std::size_t size = 0;  // of the smaller input, as `make` counts it
  double small_seconds = 0;
  double large_seconds = 0;
  double ratio() const { return large_seconds / std::max(small_seconds, 1e-6); }
  // Within the bound, or so fast even at the largest size allowed that no
  // square of the input can be hiding in it.
  bool linear() const { return ratio() <= kLinearBound || small_seconds < kMeasurableSeconds; }
  std::string describe() const {
    return std::to_string(small_seconds * 1e3) + " ms at size " + std::to_string(size) + ", " +
           std::to_string(large_seconds * 1e3) + " ms at ten times that";
  }
};

// `make(n)` builds an input of size n, untimed; `use(input)` is what is
// timed. The smaller size starts at `size` and doubles until a run of it
// takes long enough to measure (or `largest` is reached), so that a faster
// build still measures something.
template <typename Make, typename Use>
Growth measure_growth(Make make, Use use, std::size_t size, std::size_t largest = std::size_t{1} << 20) {
  using Clock = std::chrono::steady_clock;
  const auto best_of_three = [&use](const auto& input) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const Clock::time_point start = Clock::now();
      use(input);
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
  };
  Growth growth;
  for (;;) {
    growth.size = size;
    growth.small_seconds = best_of_three(make(size));
    if (growth.small_seconds >= kMeasurableSeconds || size * 2 > largest) break;
    size *= 2;
  }
  growth.large_seconds = best_of_three(make(10 * size));
  return growth;
}

}  // namespace qln::testing
