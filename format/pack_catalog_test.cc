#include "format/pack_catalog.h"

#include <gtest/gtest.h>

#include "format/table_format.h"
#include "tests/fixtures.h"

namespace qln {
namespace {

TEST(PackCatalog, GivesTheTableOfItsEntries) {
  CatalogCounts counts;
  // The table of the format's own example: "Hi" and an empty text.
  EXPECT_EQ(pack_catalog("msgctxt \"1\"\nmsgid \"Hi\"\nmsgstr \"\"\nmsgctxt \"2\"\nmsgid \"\"\nmsgstr \"\"\n",
                         false, &counts),
            testing::kExampleTable);
  EXPECT_EQ(counts.untranslated, 2u);
  EXPECT_EQ(pack_catalog("", false), testing::kEmptyTable);
}

}  // namespace
}  // namespace qln
