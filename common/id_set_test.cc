#include "common/id_set.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace qln {
namespace {

TEST(IdSet, TellsEachIdentifierSeenBefore) {
  IdSet set;
  std::set<std::int32_t> reference;
  // Enough to merge many times, with runs, repeats, the extremes and the
  // one value that marks free slots inside.
  std::uint32_t state = 1;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1103515245u + 12345u;
    std::int32_t ID;
    switch (i % 4) {
      case 0:
        ID = i;
        break;
      case 1:
        ID = static_cast<std::int32_t>(state);
        break;
      case 2:
        ID = static_cast<std::int32_t>(state % 1000);
        break;
      default:
        ID = i % 3 == 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    }
    ASSERT_EQ(insert(set, ID), reference.insert(ID).second) << "at " << i << " ID " << ID;
  }
  for (std::int32_t ID : {0, -1, 999, 1000000, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(contains(set, ID), reference.count(ID) == 1) << ID;
  }
}

}  // namespace
}  // namespace qln
