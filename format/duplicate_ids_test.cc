#include "format/duplicate_ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qln {
namespace {

using Strings = std::vector<std::pair<std::int32_t, std::uint64_t>>;  // (ID, place)

Duplicates duplicates_of(const Strings& strings) {
  DuplicateIds seen;
  for (const auto& [ID, place] : strings) note_id(seen, ID, place);
  return find_duplicates(seen);
}

// The found duplicates as "ID*strings@place,place ..." for whole comparison.
std::string described(const Duplicates& found) {
  std::ostringstream text;
  text << found.count << ":";
  for (const DuplicatedId& duplicate : found.first) {
    text << " " << duplicate.ID << "*" << duplicate.strings << "@";
    for (std::size_t i = 0; i < duplicate.places.size(); ++i)
      text << (i == 0 ? "" : ",") << duplicate.places[i];
  }
  return text.str();
}

// Records: the places are 1, 2, 3, ... as a table numbers them.
Strings records(const std::vector<std::int32_t>& ids) {
  Strings strings;
  for (std::size_t i = 0; i < ids.size(); ++i) strings.emplace_back(ids[i], i + 1);
  return strings;
}

TEST(DuplicateIds, NamesTheFirstToAppearWithTheirPlacesAndCountsThem) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::pair<Strings, std::string> cases[] = {
      {{}, "0:"},
      {records({5}), "0:"},
      {records({1, 2, 7, 100}), "0:"},
      // Out of order, but each ID once: the sorted search finds nothing.
      {records({3, 1, 2, -4, kMax, kMin}), "0:"},
      {records({1, 1}), "1: 1*2@1,2"},
      // A rising run that falls back onto an ID seen long before.
      {records({1, 2, 3, 4, 2}), "1: 2*2@2,5"},
      // Named in the order they first appear, not by value.
      {records({9, 1, 9, 1, 4}), "2: 9*2@1,3 1*2@2,4"},
      {records({kMax, kMin, kMax, 0, kMin}), "2: 2147483647*2@1,3 -2147483648*2@2,5"},
      // Only the first places of an ID, but all its strings counted.
      {records({7, 7, 7, 7, 7, 7}), "1: 7*6@1,2,3"},
      // Beyond the first few IDs only the count grows.
      {records({1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1}),
       "7: 1*2@1,14 2*2@2,13 3*2@3,12 4*2@4,11 5*2@5,10"},
      // Listing lines: a head before the section, blank lines between entries,
      // and gaps too long for a byte.
      {{{1, 3}, {2, 4}, {1, 6}, {2, 7}}, "2: 1*2@3,6 2*2@4,7"},
      {{{1, 3}, {2, 300}, {3, 301}, {1, 1000}, {3, 1256}, {2, 1257}},
       "3: 1*2@3,1000 2*2@300,1257 3*2@301,1256"},
      {{{1, 1}, {2, 256}, {1, 511}, {2, 1ull << 40}}, "2: 1*2@1,511 2*2@256,1099511627776"},
  };
  for (const auto& [strings, expected] : cases) {
    EXPECT_EQ(described(duplicates_of(strings)), expected) << expected;
  }
}

TEST(DuplicateIds, KeepsFourBytesPerStringWhilePlacesFollowEachOther) {
  DuplicateIds seen;
  for (std::int32_t i = 0; i < 1000; ++i) note_id(seen, 1000 - i, 3 + static_cast<std::uint64_t>(i));
  EXPECT_EQ(seen.ids.size(), 1000u);
  EXPECT_TRUE(seen.gaps.empty());
  EXPECT_TRUE(seen.long_gaps.empty());
  EXPECT_EQ(find_duplicates(seen).count, 0u);
}

// Enough IDs for the search to split the slots between threads: the same
// IDs, places and counts as on one thread, whichever part of the slots each
// repeated ID falls into; and the same again noted in runs.
TEST(DuplicateIds, SeveralThreadsFindWhatOneFinds) {
  DuplicateIds seen, records, in_runs, records_in_runs;
  GatheredIds run, record_run;
  std::uint32_t state = 12345;
  for (std::uint32_t i = 0; i < 600000; ++i) {
    state = state * 1664525u + 1013904223u;
    // Mostly rising, now and then one from anywhere, so that a few repeat;
    // now and then a gap between places, as blank lines leave.
    const auto ID = static_cast<std::int32_t>(state % 64 == 0 ? state >> 8 : 3 * i);
    const std::uint64_t place = 2 * i + (state % 7 == 0 ? 1 : 0) + 1;
    note_id(seen, ID, place);
    note_id(records, ID, i + 1);
    // Runs of 1000, gathered as the blocks of a listing and of a table are.
    run.add(ID, static_cast<std::uint32_t>(place - 2000 * (i / 1000)));
    record_run.add(ID, i % 1000 + 1);
    if (i % 1000 == 999) {
      note_ids(in_runs, run, 2000 * (i / 1000));
      note_ids(records_in_runs, record_run, i / 1000 * 1000);
      run.clear();
      record_run.clear();
    }
  }
  const std::string one = described(find_duplicates(seen, 1));
  EXPECT_NE(one, "0:");
  for (unsigned threads : {2u, 5u, 16u}) {
    EXPECT_EQ(described(find_duplicates(seen, threads)), one) << threads;
    EXPECT_EQ(described(find_duplicates(in_runs, threads)), one) << threads;
  }
  EXPECT_EQ(described(find_duplicates(records_in_runs, 4)), described(find_duplicates(records)));
  EXPECT_TRUE(records_in_runs.gaps.empty());

  // A run whose first string is not at its first place.
  DuplicateIds after_a_gap;
  GatheredIds late;
  late.add(7, 3);
  late.add(7, 4);
  note_ids(after_a_gap, late, 10);
  EXPECT_EQ(described(find_duplicates(after_a_gap)), "1: 7*2@13,14");
}

TEST(DuplicateIds, PlacesThatDoNotRiseAreAMistakeOfTheCaller) {
  DuplicateIds seen;
  note_id(seen, 1, 5);
  EXPECT_THROW(note_id(seen, 2, 5), std::logic_error);
  EXPECT_THROW(note_id(seen, 2, 4), std::logic_error);
}

TEST(DuplicatesWarning, OneLineNamingPlacesAndCounts) {
  const struct {
    Strings strings;
    PlaceKind kind;
    std::string line;
  } cases[] = {
      {records({1, 2}), PlaceKind::line, ""},
      {{{1, 3}, {1, 4}},
       PlaceKind::line,
       "1 identifier appears more than once: 1 (lines 3 and 4); the table keeps every entry"},
      {records({-5, -5, -5}), PlaceKind::record,
       "1 identifier appears more than once: -5 (records 1, 2 and 3); the listing keeps every "
       "record"},
      {records({7, 7, 7, 7, 7, 8, 8}), PlaceKind::record,
       "2 identifiers appear more than once: 7 (records 1, 2, 3 and 2 more), 8 (records 6 and 7); "
       "the listing keeps every record"},
      {records({1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7}), PlaceKind::line,
       "7 identifiers appear more than once: 1 (lines 1 and 8), 2 (lines 2 and 9), "
       "3 (lines 3 and 10), 4 (lines 4 and 11), 5 (lines 5 and 12) and 2 more; the table keeps every entry"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duplicates_warning(duplicates_of(c.strings), c.kind), c.line);
  }
}

}  // namespace
}  // namespace qln
