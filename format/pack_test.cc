/*
 * Tests how a text listing becomes a binary table, through pack_listing, which returns the table
 * as a string, and through pack, whose source and sink a test can alter. Replacing the sink's
 * write shows what goes out before the count is known, and clearing the source's rewind shows what
 * happens when a second reading is needed but impossible. Tests of bad input call FAIL() right
 * after the call, so that a missing exception is not taken for success.
 */
#include "format/pack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/listing_format.h"
#include "format/table_format.h"
#include "tests/fixtures.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;

TEST(PackListing, WritesTheTableOfTheListingsSection) {
  EXPECT_EQ(pack_listing(kExampleListing), kExampleTable);
  EXPECT_EQ(pack_listing(kEmptyListing), kEmptyTable);
  // The closing "@" counts even without a line feed after it.
  EXPECT_EQ(pack_listing("@\n@"), kEmptyTable);
  // Only what stands between the two "@" lines is packed: of the identifiers 1, 12 and 2 just 12
  // is left, so the count is 1.
  EXPECT_EQ(pack_listing("^ID = 1 {head}\n@\n^ID = 12 {Hello}\n@\n^ID = 2 {tail}\n"),
            from_hex("51 55 49 4C 4C 41 4E 45 00 00 80 3F 01 00 00 00 "
                     "0C 00 00 00 00 06 00 00 00 48 00 65 00 6C 00 6C 00 6F 00 00 00"));
}

TEST(PackListing, CrLfAndLfListingsGiveTheSameTable) {
  std::string lf = "#h\n@\n^ID = 1 {a b}\n\n^ID = -7 {}\t//empty\n@\n";
  std::string crlf = "#h\r\n@\r\n^ID = 1 {a b}\r\n\r\n^ID = -7 {}\t//empty\r\n@\r\n";
  EXPECT_EQ(pack_listing(lf), pack_listing(crlf));
}

TEST(Pack, StopsAtTheFirstBadLineAndLeavesNoCount) {
  try {
    pack_listing("@\n^ID = 1 {a}\n^ID = 2 {b\n@\n");
    FAIL();
  } catch (const InputError& error) {
    EXPECT_EQ(error.line, 3u);
  }
}

TEST(Pack, WritesTheCountOnceTheListingHasEnded) {
  std::string table;
  std::vector<std::string> writes;
  RewritableSink sink = string_rewritable(table);
  // Only write is replaced. It still appends to the table, because the sink's own patch later
  // changes the count there and needs the bytes in place.
  sink.write = [&](std::string_view bytes) {
    writes.emplace_back(bytes);
    table.append(bytes);
  };
  const PackReport report =
      pack(memory_rereadable("@\n^ID = 1 {a}\n^ID = 2 {}\n@\n"), ListingEncoding::detect, sink);
  EXPECT_EQ(report.Number, 2);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().substr(12, 4), std::string(4, '\0'));
  EXPECT_EQ(table.substr(12, 4), from_hex("02 00 00 00"));
}

// "é" in UTF-8 first, then a line that is no UTF-8 and as long: the listing
// is single-byte.
const std::string kLooksUtf8 = "@\n^ID = 1 {\xC3\xA9}\n^ID = 2 {\xC0\xE0}\n@\n";

TEST(Pack, ReadsAgainAsSingleByteWhenALaterLineIsNoUtf8) {
  PackReport report;
  EXPECT_EQ(pack_listing(kLooksUtf8, ListingEncoding::detect, &report),
            pack_listing(kLooksUtf8, ListingEncoding::single_byte));
  EXPECT_TRUE(report.read_again);
  EXPECT_FALSE(report.utf8_by_guess);
  EXPECT_EQ(report.form, ListingForm::single_byte);

  // The same report goes in again, so read_again, left true by the first listing, must come back
  // false.
  pack_listing("@\n^ID = 1 {\xC3\xA9}\n@\n", ListingEncoding::detect, &report);
  EXPECT_TRUE(report.utf8_by_guess);
  EXPECT_FALSE(report.read_again);
}

TEST(Pack, FailsWhereTheListingCannotBeReadAgain) {
  std::string table;
  RereadableSource pipe = memory_rereadable(kLooksUtf8);
  pipe.rewind = nullptr;
  try {
    pack(pipe, ListingEncoding::detect, string_rewritable(table));
    FAIL();
  } catch (const InputError& error) {
    EXPECT_EQ(error.line, 3u);
    EXPECT_NE(std::string(error.what()).find("--encoding"), std::string::npos);
  }
  // Given its form, it packs.
  pipe = memory_rereadable(kLooksUtf8);
  pipe.rewind = nullptr;
  table.clear();
  pack(pipe, ListingEncoding::single_byte, string_rewritable(table));
  EXPECT_EQ(table, pack_listing(kLooksUtf8, ListingEncoding::single_byte));
}

TEST(Pack, NamesTheFirstBackslashReadAsItselfInAUtf8ListingWithoutItsHeadLine) {
  const std::string mark(kUtf8Mark);
  const std::pair<std::string, std::uint64_t> cases[] = {
      // The head line lost: "\}" ends the text, and the note names the line.
      {mark + "#Converter\n@\n^ID = 1 {a}\n^ID = 2 {a \\} b}\n^ID = 3 {c\\n}\n@\n", 4},
      {mark + "@\n^ID = 1 {}\t// a \\ after the text\n^ID = 2 {\\}\n@\n", 3},
      // With the head line the escapes work; without the mark a backslash is
      // a backslash, as in every single-byte listing.
      {mark + "#Unicode listing\n@\n^ID = 1 {a \\} b}\n@\n", 0},
      {"@\n^ID = 1 {a \\} b}\n@\n", 0},
      {"@\n^ID = 1 {\xC3\xA9 \\n}\n@\n", 0},
      {mark + "@\n^ID = 1 {a}\n@\n", 0},
  };
  for (const auto& [listing, line] : cases) {
    PackReport report;
    pack_listing(listing, ListingEncoding::detect, &report);
    EXPECT_EQ(report.backslash_line, line) << listing;
  }
  PackReport report;
  // With escapes off, the text of 2 ends at the brace after its backslash, and that of 3 keeps a
  // backslash and an "n" instead of a line feed.
  EXPECT_EQ(pack_listing(cases[0].first, ListingEncoding::detect, &report),
            testing::table_of({{1, u"a"}, {2, u"a \\"}, {3, u"c\\n"}}));
  EXPECT_EQ(
      escapes_off_note(report),
      "escapes are off, as the listing has no \"#Unicode listing\" head line: from line 4 on, a backslash is "
      "read as itself and \"\\}\" ends a text; if they are meant as escapes, put that head line back "
      "above the \"@\" line");
}

}  // namespace
}  // namespace qln
