#include "format/pack_catalog.h"

#include <gtest/gtest.h>

#include "format/table_format.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using testing::from_hex;

const std::string kCatalog =
    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
    "msgctxt \"1\"\nmsgid \"Hi\"\nmsgstr \"\"\n\n"
    "#, fuzzy\nmsgctxt \"2\"\nmsgid \"x\"\nmsgstr \"\"\n\"\"\n";

TEST(PackCatalog, GivesTheTableOfItsEntries) {
  CatalogCounts counts;
  // The table of the format's own example: "Hi" and an empty text.
  EXPECT_EQ(
      pack_catalog("msgctxt \"1\"\nmsgid \"Hi\"\nmsgstr \"\"\nmsgctxt \"2\"\nmsgid \"\"\nmsgstr \"\"\n",
                   false, &counts),
      from_hex("51 55 49 4C 4C 41 4E 45 00 00 80 3F 02 00 00 00 01 00 00 00 00 03 00 00 00 48 00 69 00 00 00 "
               "02 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(counts.untranslated, 2u);
  EXPECT_EQ(pack_catalog("", false), from_hex("51 55 49 4C 4C 41 4E 45 00 00 80 3F 00 00 00 00"));
}

}  // namespace
}  // namespace qln
