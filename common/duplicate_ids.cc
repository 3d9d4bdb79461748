#include "common/duplicate_ids.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace qln {

namespace {

constexpr std::uint8_t kLongGap = std::numeric_limits<std::uint8_t>::max();

// The places of the strings in input order, rebuilt from the first place and
// the gaps one string at a time.
struct PlaceWalk {
  const DuplicateIds& seen;
  std::size_t next_long_gap = 0;
  std::uint64_t place = 0;

  // Called for positions 0, 1, 2, ... in turn.
  std::uint64_t at(std::size_t position) {
    if (position == 0) return place = seen.first_place;
    std::uint64_t gap = position < seen.gaps.size() ? seen.gaps[position] : 0;
    if (gap == kLongGap) gap = seen.long_gaps[next_long_gap++].second;
    return place += 1 + gap;
  }
};

// The IDs that occur more than once, each once, rising. Needs a sorted copy
// of every ID for the moment.
std::vector<std::int32_t> duplicated_values(const std::vector<std::int32_t>& ids) {
  std::vector<std::int32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t end = i + 1;
    while (end < sorted.size() && sorted[end] == sorted[i]) ++end;
    if (end - i > 1) sorted[kept++] = sorted[i];
    i = end;
  }
  sorted.resize(kept);
  return sorted;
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
  const std::vector<std::int32_t> duplicated = duplicated_values(seen.ids);
  found.count = duplicated.size();
  if (duplicated.empty()) return found;

  // One walk in input order names the first few to appear and finds their
  // places; once they are chosen, a string costs a look at those few only.
  PlaceWalk walk{seen};
  for (std::size_t position = 0; position < seen.ids.size(); ++position) {
    const std::uint64_t place = walk.at(position);
    const std::int32_t ID = seen.ids[position];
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
    if (named->places.size() < kNamedPlaces) named->places.push_back(place);
  }
  return found;
}

std::string duplicates_warning(std::string_view file_name, const Duplicates& found, PlaceKind kind) {
  if (found.count == 0) return "";
  std::ostringstream text;
  text << file_name << ": " << found.count
       << (found.count == 1 ? " identifier appears" : " identifiers appear") << " more than once: ";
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
  text << (kind == PlaceKind::line ? "; the table keeps every entry" : "; the listing keeps every record");
  return text.str();
}

}  // namespace qln
