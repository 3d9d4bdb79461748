/*
 * Tests packing in memory: exact table bytes, line endings, the line number of an error and a
 * count that does not fit.
 */
#include "packer/pack.h"

#include <gtest/gtest.h>

#include "common/listing_format.h"
#include "tests/fixtures.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;

TEST(PackListing, WritesTheTableOfTheListingsSection) {
  EXPECT_EQ(pack_listing(kExampleListing), kExampleTable);
  EXPECT_EQ(pack_listing(kEmptyListing), kEmptyTable);
  EXPECT_EQ(pack_listing("@\n@"), kEmptyTable);
  // Only the entry between the two @ lines is packed. Its ID 12 is 0C, and the length 06 counts
  // the five letters of Hello and a closing zero unit.
  EXPECT_EQ(pack_listing("^ID = 1 {head}\n@\n^ID = 12 {Hello}\n@\n^ID = 2 {tail}\n"),
            from_hex("51 55 49 4C 4C 41 4E 45 00 00 80 3F 01 00 00 00 "
                     "0C 00 00 00 00 06 00 00 00 48 00 65 00 6C 00 6C 00 6F 00 00 00"));
}

TEST(PackListing, CrLfAndLfListingsGiveTheSameTable) {
  std::string lf = "#h\n@\n^ID = 1 {a b}\n\n^ID = -7 {}\t//empty\n@\n";
  std::string crlf = "#h\r\n@\r\n^ID = 1 {a b}\r\n\r\n^ID = -7 {}\t//empty\r\n@\r\n";
  EXPECT_EQ(pack_listing(lf), pack_listing(crlf));
}

TEST(CountEntries, StopsAtTheFirstBadLine) {
  try {
    // The unclosed text stands on the third line, counting the @ line as the first.
    count_entries(memory_source("@\n^ID = 1 {a}\n^ID = 2 {b\n@\n"));
    FAIL();
  } catch (const InputError& error) {
    EXPECT_EQ(error.line, 3u);
  }
}

TEST(WriteTable, RefusesAListingThatNoLongerMatchesItsCount) {
  std::string table;
  // One entry is too few for a count of 2 and too many for 0.
  EXPECT_THROW(write_table(memory_source("@\n^ID = 1 {a}\n@\n"), 2, string_sink(table)), InputError);
  EXPECT_THROW(write_table(memory_source("@\n^ID = 1 {a}\n@\n"), 0, string_sink(table)), InputError);
}

}  // namespace
}  // namespace qln
