#include "common/id_set.h"

#include <algorithm>

namespace qln {

namespace {

constexpr std::uint32_t kEmpty = 0x80000000u;
constexpr std::size_t kSmallestTable = 1024;

std::size_t slot_of(std::uint32_t value, std::size_t mask) {
  // Fibonacci hashing spreads runs of consecutive IDs over the table.
  return static_cast<std::size_t>((value * 2654435769u) >> 7) & mask;
}

bool recent_contains(const IdSet& set, std::uint32_t value) {
  if (set.recent.empty()) return false;
  const std::size_t mask = set.recent.size() - 1;
  for (std::size_t i = slot_of(value, mask);; i = (i + 1) & mask) {
    if (set.recent[i] == value) return true;
    if (set.recent[i] == kEmpty) return false;
  }
}

// The table holds up to half its slots, and grows with the sorted array (to
// an eighth of it), so that merging costs a few passes over the array in all
// while the table adds about one byte per identifier.
void merge_recent(IdSet& set) {
  std::vector<std::int32_t> latest;
  latest.reserve(set.recent_count);
  for (std::uint32_t value : set.recent) {
    if (value != kEmpty) latest.push_back(static_cast<std::int32_t>(value));
  }
  std::sort(latest.begin(), latest.end());
  const std::size_t middle = set.sorted.size();
  set.sorted.insert(set.sorted.end(), latest.begin(), latest.end());
  std::inplace_merge(set.sorted.begin(), set.sorted.begin() + static_cast<std::ptrdiff_t>(middle),
                     set.sorted.end());
  std::size_t slots = kSmallestTable;
  while (slots < set.sorted.size() / 4) slots *= 2;
  set.recent.assign(slots, kEmpty);
  set.recent_count = 0;
}

}  // namespace

bool contains(const IdSet& set, std::int32_t ID) {
  const auto value = static_cast<std::uint32_t>(ID);
  if (value == kEmpty) return set.has_empty_marker_value;
  return recent_contains(set, value) || std::binary_search(set.sorted.begin(), set.sorted.end(), ID);
}

bool insert(IdSet& set, std::int32_t ID) {
  const auto value = static_cast<std::uint32_t>(ID);
  if (value == kEmpty) {
    const bool added = !set.has_empty_marker_value;
    set.has_empty_marker_value = true;
    return added;
  }
  if (contains(set, ID)) return false;
  if (set.recent.empty()) set.recent.assign(kSmallestTable, kEmpty);
  const std::size_t mask = set.recent.size() - 1;
  std::size_t i = slot_of(value, mask);
  while (set.recent[i] != kEmpty) i = (i + 1) & mask;
  set.recent[i] = value;
  if (++set.recent_count * 2 >= set.recent.size()) merge_recent(set);
  return true;
}

}  // namespace qln
