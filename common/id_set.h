// A set of identifiers in a few bytes each, for telling whether an
// identifier came before in a stream of millions: a sorted array of what was
// seen, and a small hash table of the latest, merged into the array whenever
// it fills up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qln {

struct IdSet {
  std::vector<std::int32_t> sorted;   // merged from `recent`
  std::vector<std::uint32_t> recent;  // open addressing; kEmpty marks a free slot
  std::size_t recent_count = 0;
  bool has_empty_marker_value = false;  // the one ID that stands for a free slot
};

// Adds the ID; returns false when it was there already.
bool insert(IdSet& set, std::int32_t ID);

bool contains(const IdSet& set, std::int32_t ID);

}  // namespace qln
