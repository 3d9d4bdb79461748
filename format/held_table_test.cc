/*
 * Holds a small table built in memory and looks up a repeated, a negative and an absent
 * identifier.
 */
#include "format/held_table.h"

#include <gtest/gtest.h>

#include "tests/test_files.h"

namespace qln {
namespace {

TEST(HeldTable, FindsARecordByItsIdentifierTheFirstOfTwo) {
  // Sorted by identifier, the index is 1, 2, 0, 3, so 5 finds record 0, not 3.
  const std::string table = testing::table_of({{5, u"five"}, {-1, u""}, {3, u"three"}, {5, u"again"}});
  TableReader reader = open_table(make_input_buffer(memory_source(table)));
  HeldTable held = hold_table(reader, [](const TableRecord& record) {
    // Without the closing zero unit.
    return record.units.empty() ? record.units : record.units.substr(0, record.units.size() - 1);
  });
  ASSERT_EQ(held.records.size(), 4u);
  const HeldTable::Record* five = find_held(held, 5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(held_text(held, *five), u"five");
  EXPECT_EQ(held_text(held, *find_held(held, 3)), u"three");
  EXPECT_EQ(held_text(held, *find_held(held, -1)), u"");
  // The search lands on the first 5, whose identifier differs.
  EXPECT_EQ(find_held(held, 4), nullptr);
}

}  // namespace
}  // namespace qln
