#include "format/duplicate_ids.h"

#include <algorithm>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>
#include "format/block_pipeline.h"
#include "format/input_error.h"

namespace qln {

namespace {

constexpr std::uint8_t kLongGap = std::numeric_limits<std::uint8_t>::max();

// Fewer slots than this many words' worth are not worth a thread of their own.
constexpr std::uint64_t kSlotWordsPerPart = 1 << 14;

// The walks that name the first repeated IDs take a thread each, made anew,
// which costs as much as a few hundred thousand IDs' worth of walking.
constexpr unsigned kMostWalks = 8;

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

// An ID that more than one string carries, and how many do.
struct Repeated {
  std::int32_t ID;
  std::uint64_t strings;
};

// The IDs whose slots lie in [first_slot, end_slot) that occur more than
// once, rising: a walk marks the slots that more than one ID falls into,
// and only the IDs of those slots need a closer look, a few in a hundred
// where the IDs mostly rise. A slot shared by chance costs a little time,
// never a wrong answer. Each part of the slots is the work of one thread,
// which touches the words of its own slots alone.
std::vector<Repeated> repeated_in(const IdList& ids, Bits& shared, std::uint32_t first_slot,
                                  std::uint64_t end_slot) {
  const auto mine = [&](std::uint32_t slot) { return slot >= first_slot && slot < end_slot; };
  // The candidates are counted as the slots are marked, so that they take
  // no more room than they need: each ID that finds its slot taken, and the
  // first of each slot that turns out shared.
  std::size_t count = 0;
  {
    std::vector<std::uint64_t> taken((end_slot - first_slot) / 64);  // for the slots from first_slot
    for (std::size_t c = 0; c < ids.chunk_count(); ++c) {
      for (const std::int32_t ID : ids.chunk(c)) {
        const std::uint32_t slot = shared.slot(ID);
        if (!mine(slot)) continue;
        std::uint64_t& word = taken[(slot - first_slot) / 64];
        const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
        if ((word & bit) != 0) {
          count += shared.test(slot) ? std::size_t{1} : std::size_t{2};
          shared.set(slot);
        } else {
          word |= bit;
        }
      }
    }
  }
  const auto candidate = [&](std::int32_t ID) {
    const std::uint32_t slot = shared.slot(ID);
    return mine(slot) && shared.test(slot);
  };
  std::vector<std::uint32_t> keys;
  keys.reserve(count);
  for (std::size_t c = 0; c < ids.chunk_count(); ++c) {
    for (const std::int32_t ID : ids.chunk(c)) {
      if (candidate(ID)) keys.push_back(static_cast<std::uint32_t>(ID) ^ 0x80000000u);
    }
  }
  keys = sorted_keys(std::move(keys));
  std::vector<Repeated> repeated;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t end = i + 1;
    while (end < keys.size() && keys[end] == keys[i]) ++end;
    if (end - i > 1) repeated.push_back({static_cast<std::int32_t>(keys[i] ^ 0x80000000u), end - i});
    i = end;
  }
  return repeated;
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

void note_ids(DuplicateIds& seen, const GatheredIds& run, std::uint64_t base) {
  const std::vector<std::int32_t>& ids = run.ids;
  const auto place = [&](std::size_t i) { return base + (run.places.empty() ? i + 1 : run.places[i]); };
  std::size_t i = 0;
  if (!ids.empty() && seen.ids.empty()) note_id(seen, ids[i++], place(0));
  if (i < ids.size() && run.places.empty() && seen.gaps.empty() && place(i) == seen.last_place + 1) {
    // Places that go on without a gap, as most do: the IDs taken whole.
    if (!run.rising || ids[i] <= seen.ids.back()) seen.rising = false;
    seen.ids.append(std::span(ids).subspan(i));
    seen.last_place = place(ids.size() - 1);
    return;
  }
  for (; i < ids.size(); ++i) note_id(seen, ids[i], place(i));
}

Duplicates find_duplicates(const DuplicateIds& seen, unsigned threads) {
  Duplicates found;
  if (seen.rising) return found;
  Bits shared(seen.ids.size());
  // Parts of whole words of slots, a few million IDs' worth at most each.
  const std::uint64_t slots = std::uint64_t{shared.mask} + 1;
  const unsigned parts = static_cast<unsigned>(std::clamp<std::uint64_t>(
      std::min<std::uint64_t>(threads, slots / 64 / kSlotWordsPerPart + 1), 1, kMostThreads));
  const std::uint64_t part_slots = (slots / 64 + parts - 1) / parts * 64;
  std::vector<std::vector<Repeated>> repeated_by_part(parts);
  run_parts(parts, [&](unsigned part) {
    const std::uint64_t first = part * part_slots;
    if (first >= slots) return;
    repeated_by_part[part] =
        repeated_in(seen.ids, shared, static_cast<std::uint32_t>(first), std::min(slots, first + part_slots));
  });
  std::vector<Repeated> repeated;
  for (const std::vector<Repeated>& part : repeated_by_part)
    repeated.insert(repeated.end(), part.begin(), part.end());
  repeated_by_part.clear();
  std::sort(repeated.begin(), repeated.end(),
            [](const Repeated& a, const Repeated& b) { return a.ID < b.ID; });
  found.count = repeated.size();
  if (repeated.empty()) return found;

  // The first few to appear are named, with their first places. Each
  // thread walks chunks of the IDs in order, for the first few repeated IDs
  // to appear there, then for the first places of those named: what the
  // threads find, taken in their order, is what one walk in input order
  // would find.
  const IdList& ids = seen.ids;
  const std::size_t chunks = ids.chunk_count();
  const unsigned walks =
      static_cast<unsigned>(std::clamp<std::size_t>(std::min<std::size_t>(threads, chunks), 1, kMostWalks));
  const auto each_position = [&](unsigned part, const auto& take) {
    for (std::size_t c = chunks * part / walks; c < chunks * (part + 1) / walks; ++c) {
      const std::span<const std::int32_t> chunk = ids.chunk(c);
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (shared.test(shared.slot(chunk[i])) && !take(c * IdList::kChunk + i, chunk[i])) return;
      }
    }
  };
  const auto repeated_of = [&repeated](std::int32_t ID) {
    const auto it = std::lower_bound(repeated.begin(), repeated.end(), ID,
                                     [](const Repeated& a, std::int32_t id) { return a.ID < id; });
    return it != repeated.end() && it->ID == ID ? &*it : nullptr;
  };
  std::vector<std::vector<std::int32_t>> first_by_walk(walks);
  run_parts(walks, [&](unsigned part) {
    std::vector<std::int32_t>& first = first_by_walk[part];
    each_position(part, [&](std::size_t, std::int32_t ID) {
      if (repeated_of(ID) != nullptr && std::find(first.begin(), first.end(), ID) == first.end())
        first.push_back(ID);
      return first.size() < kNamedDuplicates;
    });
  });
  for (const std::vector<std::int32_t>& first : first_by_walk) {
    for (const std::int32_t ID : first) {
      if (found.first.size() == kNamedDuplicates) break;
      const bool named = std::any_of(found.first.begin(), found.first.end(),
                                     [ID](const DuplicatedId& duplicate) { return duplicate.ID == ID; });
      if (!named) found.first.push_back(DuplicatedId{ID, repeated_of(ID)->strings, {}});
    }
  }
  // (position, which of the named) of their first places in each walk.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> places_by_walk(walks);
  run_parts(walks, [&](unsigned part) {
    std::vector<std::pair<std::size_t, std::size_t>>& places = places_by_walk[part];
    std::size_t in_walk[kNamedDuplicates] = {};
    std::size_t complete = 0;
    each_position(part, [&](std::size_t position, std::int32_t ID) {
      for (std::size_t k = 0; k < found.first.size(); ++k) {
        if (found.first[k].ID != ID || in_walk[k] == kNamedPlaces) continue;
        places.emplace_back(position, k);
        if (++in_walk[k] == std::min<std::uint64_t>(kNamedPlaces, found.first[k].strings)) ++complete;
      }
      return complete < found.first.size();
    });
  });
  PlaceWalk walk{seen};
  for (const std::vector<std::pair<std::size_t, std::size_t>>& places : places_by_walk) {
    for (const auto& [position, k] : places) {
      std::vector<std::uint64_t>& named = found.first[k].places;
      if (named.size() < kNamedPlaces) named.push_back(walk.at(position));
    }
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

void note_counted_ids(DuplicateIds& seen, const GatheredIds& run, std::uint64_t base, std::int32_t& Number) {
  const auto room = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - Number);
  if (run.ids.size() > room) {
    throw InputError(base + (run.places.empty() ? room + 1 : run.places[room]),
                     "more than 2147483647 entries");
  }
  note_ids(seen, run, base);
  Number += static_cast<std::int32_t>(run.ids.size());
}

}  // namespace qln
