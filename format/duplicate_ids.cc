#include "format/duplicate_ids.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace qln {

namespace {

constexpr std::uint8_t kLongGap = std::numeric_limits<std::uint8_t>::max();

// The places of the strings, rebuilt from the first place and the gaps as
// far as a position asked for.
struct PlaceWalk {
  const DuplicateIds& seen;
  std::size_t position = 0;  // whose place `place` is
  std::size_t next_long_gap = 0;
  std::uint64_t place = seen.first_place;

  // Called for rising positions.
  std::uint64_t at(std::size_t wanted) {
    if (seen.gaps.empty()) return seen.first_place + wanted;
    while (position < wanted) {
      ++position;
      std::uint64_t gap = seen.gaps[position];
      if (gap == kLongGap) gap = seen.long_gaps[next_long_gap++].second;
      place += 1 + gap;
    }
    return place;
  }
};

// Unsigned keys that order as the IDs do (each ID with its top bit flipped),
// sorted: a radix sort in three passes of 11 bits each, for a million IDs
// several times as fast as a comparison sort, for 4 more bytes per ID while
// it runs.
std::vector<std::uint32_t> sorted_keys(std::vector<std::uint32_t> keys) {
  constexpr unsigned kBits = 11, kBuckets = 1u << kBits;
  std::vector<std::uint32_t> spare(keys.size());
  for (unsigned shift = 0; shift < 32; shift += kBits) {
    std::vector<std::size_t> start(kBuckets + 1, 0);
    for (std::uint32_t key : keys) ++start[((key >> shift) & (kBuckets - 1)) + 1];
    for (unsigned bucket = 0; bucket < kBuckets; ++bucket) start[bucket + 1] += start[bucket];
    for (std::uint32_t key : keys) spare[start[(key >> shift) & (kBuckets - 1)]++] = key;
    keys.swap(spare);
  }
  return keys;
}

// The IDs that occur more than once, each once, rising.
// `keys` are the IDs as sorted_keys takes them.
std::vector<std::int32_t> duplicated_values(std::vector<std::uint32_t> keys) {
  keys = sorted_keys(std::move(keys));
  std::vector<std::int32_t> sorted;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t end = i + 1;
    while (end < keys.size() && keys[end] == keys[i]) ++end;
    if (end - i > 1) sorted.push_back(static_cast<std::int32_t>(keys[i] ^ 0x80000000u));
    i = end;
  }
  return sorted;
}

// A set of bits, one per slot of an ID's low bits.
struct Bits {
  std::vector<std::uint64_t> words;
  std::uint32_t mask = 0;

  static std::uint32_t mask_for(std::size_t ids) {
    // 4 to 8 bits per ID, two bytes at most with both sets: few IDs share a
    // slot by chance, and the bits of a listing's rising IDs are set nearly
    // in order, which the cache likes.
    std::uint64_t slots = 64;
    while (slots < 4 * static_cast<std::uint64_t>(ids) && slots < (std::uint64_t{1} << 32)) slots *= 2;
    return static_cast<std::uint32_t>(slots - 1);
  }
  explicit Bits(std::size_t ids) : mask(mask_for(ids)) { words.resize((std::uint64_t{mask} + 1) / 64); }
  std::uint32_t slot(std::int32_t ID) const { return static_cast<std::uint32_t>(ID) & mask; }
  bool test(std::uint32_t slot) const { return (words[slot / 64] >> (slot % 64) & 1) != 0; }
  void set(std::uint32_t slot) { words[slot / 64] |= std::uint64_t{1} << (slot % 64); }
};

// The IDs that can occur more than once: a walk marks the slots that more
// than one ID falls into, and only the IDs of those slots need a closer look,
// a few in a hundred where the IDs mostly rise. A slot shared by chance costs
// a little time, never a wrong answer.
Bits shared_slots(const IdList& ids) {
  Bits taken(ids.size());
  Bits shared(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::int32_t ID = ids[i];
    const std::uint32_t slot = taken.slot(ID);
    if (taken.test(slot)) {
      shared.set(slot);
    } else {
      taken.set(slot);
    }
  }
  return shared;
}

}  // namespace

void note_id(DuplicateIds& seen, std::int32_t ID, std::uint64_t place) {
  const std::size_t position = seen.ids.size();
  if (position == 0) {
    seen.first_place = place;
  } else {
    if (place <= seen.last_place) throw std::logic_error("places of identifiers must rise");
    const std::uint64_t gap = place - seen.last_place - 1;
    if (gap != 0 && seen.gaps.empty()) seen.gaps.resize(position, 0);
    if (!seen.gaps.empty()) {
      if (gap >= kLongGap) seen.long_gaps.emplace_back(position, gap);
      seen.gaps.push_back(static_cast<std::uint8_t>(std::min<std::uint64_t>(gap, kLongGap)));
    }
    if (ID <= seen.ids.back()) seen.rising = false;
  }
  seen.ids.push_back(ID);
  seen.last_place = place;
}

Duplicates find_duplicates(const DuplicateIds& seen) {
  Duplicates found;
  if (seen.rising) return found;
  const Bits shared = shared_slots(seen.ids);
  const auto may_repeat = [&shared](std::int32_t ID) { return shared.test(shared.slot(ID)); };
  // Counted first, so that the candidates take no more room than they need.
  std::size_t count = 0;
  for (std::size_t i = 0; i < seen.ids.size(); ++i) count += may_repeat(seen.ids[i]);
  std::vector<std::uint32_t> candidates;
  candidates.reserve(count);
  for (std::size_t i = 0; i < seen.ids.size(); ++i) {
    if (may_repeat(seen.ids[i])) candidates.push_back(static_cast<std::uint32_t>(seen.ids[i]) ^ 0x80000000u);
  }
  const std::vector<std::int32_t> duplicated = duplicated_values(std::move(candidates));
  found.count = duplicated.size();
  if (duplicated.empty()) return found;

  // One walk in input order names the first few to appear and finds their
  // places; once they are chosen, a string costs a look at those few only.
  PlaceWalk walk{seen};
  for (std::size_t position = 0; position < seen.ids.size(); ++position) {
    const std::int32_t ID = seen.ids[position];
    if (!may_repeat(ID)) continue;
    auto named = std::find_if(found.first.begin(), found.first.end(),
                              [ID](const DuplicatedId& duplicate) { return duplicate.ID == ID; });
    if (named == found.first.end()) {
      if (found.first.size() == kNamedDuplicates ||
          !std::binary_search(duplicated.begin(), duplicated.end(), ID)) {
        continue;
      }
      named = found.first.insert(found.first.end(), DuplicatedId{ID, 0, {}});
    }
    ++named->strings;
    if (named->places.size() < kNamedPlaces) named->places.push_back(walk.at(position));
  }
  return found;
}

std::string duplicates_warning(const Duplicates& found, PlaceKind kind) {
  if (found.count == 0) return "";
  return duplicates_named(found, kind) +
         (kind == PlaceKind::line ? "; the table keeps every entry" : "; the listing keeps every record");
}

std::string duplicates_named(const Duplicates& found, PlaceKind kind) {
  std::ostringstream text;
  text << found.count << (found.count == 1 ? " identifier appears" : " identifiers appear")
       << " more than once: ";
  bool first = true;
  for (const DuplicatedId& duplicate : found.first) {
    text << (first ? "" : ", ") << duplicate.ID << " (" << (kind == PlaceKind::line ? "lines " : "records ");
    // "3 and 4", "5, 9 and 12", "5, 9, 12 and 2 more"
    const std::vector<std::uint64_t>& places = duplicate.places;
    for (std::size_t i = 0; i < places.size(); ++i) {
      const bool last = i + 1 == places.size() && duplicate.strings == places.size();
      text << (i == 0 ? "" : last ? " and " : ", ") << places[i];
    }
    if (duplicate.strings > places.size()) text << " and " << duplicate.strings - places.size() << " more";
    text << ")";
    first = false;
  }
  if (found.count > found.first.size()) text << " and " << found.count - found.first.size() << " more";
  return text.str();
}

}  // namespace qln
