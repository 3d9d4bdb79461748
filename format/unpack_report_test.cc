/*
 * Checks the messages on reports filled in by hand, with no table to read. Each case sets a few
 * counts, asks for the messages of one or more outputs and compares complete strings, which fixes
 * singular and plural forms, the order, and the split into errors and warnings. The cannot_hold
 * tests are checked beside them, since what they refuse should match what the messages call an
 * error.
 */
#include "format/unpack_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qln {
namespace {

// Makes a finding for the given identifiers. A count of 0 means as many strings as identifiers; a
// larger one adds unnamed strings, so five identifiers with a count of 6 read "and 1 more".
AffectedStrings affected(std::vector<std::int32_t> ids, std::uint64_t count = 0) {
  // Taken before the move below, after which the size of ids could not be relied on.
  const std::uint64_t named = ids.size();
  return {count == 0 ? named : count, std::move(ids)};
}

TEST(UnpackReport, NamesTheFirstFewStringsAndCountsTheRest) {
  AffectedStrings strings;
  // IDs 10 to 16 are seven strings: five are named, and 7 - 5 = 2 are only counted.
  for (std::int32_t ID = 10; ID < 17; ++ID) note_affected(strings, ID);
  EXPECT_EQ(strings.first_ids.size(), kNamedIds);
  EXPECT_EQ(counted_strings(strings), "7 strings (ID 10, 11, 12, 13, 14 and 2 more)");
  EXPECT_EQ(counted_strings(affected({-3})), "1 string (ID -3)");
}

// Tries both 1 and 2 bytes, since noun and verb change together: "byte follows", "bytes follow".
// Trailing bytes are a warning for each output and an error for none.
TEST(UnpackReport, TellsBytesAfterTheRecordsAlikeForEveryOutput) {
  for (const UnpackedInto into : {UnpackedInto::listing, UnpackedInto::catalog, UnpackedInto::sheet}) {
    UnpackReport report;
    report.Number = 7;
    report.trailing_bytes = 1;
    EXPECT_EQ(messages_of(report, into).warnings,
              std::vector<std::string>{
                  "1 byte follows the records, which the header counts as 7; that count may be wrong"});
    report.trailing_bytes = 2;
    EXPECT_EQ(messages_of(report, into).warnings,
              std::vector<std::string>{
                  "2 bytes follow the records, which the header counts as 7; that count may be wrong"});
    EXPECT_TRUE(messages_of(report, into).errors.empty());
  }
}

TEST(UnpackReport, EachOutputTellsWhatItLosesInItsOwnWords) {
  UnpackReport report;
  report.not_packer_form = affected({4});
  // One identifier, 9, in records 3 and 5. The listing's warning names the records, while the
  // catalog's and the sheet's errors name only the identifier.
  report.duplicates = {1, {{9, 2, {3, 5}}}};
  EXPECT_FALSE(catalog_cannot_hold(UnpackReport{}));
  // The duplicate is what refuses the catalog; not_packer_form alone would leave it possible.
  EXPECT_TRUE(catalog_cannot_hold(report));

  const ReportMessages listing = messages_of(report, UnpackedInto::listing);
  EXPECT_TRUE(listing.errors.empty());
  EXPECT_EQ(listing.warnings,
            (std::vector<std::string>{
                "no single zero code unit closing the text, as the packer writes it, in 1 string (ID 4); "
                "packing the listing again will change them",
                "1 identifier appears more than once: 9 (records 3 and 5); the listing keeps every record"}));

  const ReportMessages catalog = messages_of(report, UnpackedInto::catalog);
  EXPECT_EQ(catalog.errors, std::vector<std::string>{"1 identifier that more than one record carries (ID 9); "
                                                     "a catalog cannot hold them"});
  EXPECT_EQ(catalog.warnings,
            std::vector<std::string>{
                "no single zero code unit closing the text, as the packer writes it, in 1 string (ID 4); "
                "packing the catalog again will change them"});

  EXPECT_TRUE(sheet_cannot_hold(report));
  EXPECT_EQ(messages_of(report, UnpackedInto::sheet).errors,
            std::vector<std::string>{"1 identifier that more than one record carries (ID 9); a sheet cannot "
                                     "hold them, as its rows are found by them"});
}

// The texts that neither a catalog nor a sheet can hold are refused in the
// same words, each with its own limits besides.
TEST(UnpackReport, CatalogAndSheetRefuseTextsAlike) {
  UnpackReport report;
  report.zero_unit = affected({1});
  report.lone_surrogate = affected({2, 3});
  report.only_in_input = affected({8});
  const std::vector<std::string> sheet = messages_of(report, UnpackedInto::sheet).errors;
  EXPECT_EQ(sheet, (std::vector<std::string>{
                       "a zero code unit before the end of the text, in 1 string (ID 1); a sheet cannot hold "
                       "them",
                       "a lone surrogate code unit, which is no character, in 2 strings (ID 2, 3); a sheet "
                       "cannot hold them"}));
  std::vector<std::string> catalog = messages_of(report, UnpackedInto::catalog).errors;
  // Puts "sheet" in place of "catalog", whose length is 7, so the lists are equal only if all
  // other words are. An error without the word would make replace throw, as find would return
  // npos.
  for (std::string& error : catalog) error.replace(error.find("catalog"), 7, "sheet");
  EXPECT_EQ(catalog, sheet);

  // Here the words do differ by output, since the strings are kept in different places.
  EXPECT_EQ(messages_of(report, UnpackedInto::sheet).warnings,
            std::vector<std::string>{"identifiers that the source table lacks, in 1 string (ID 8); they are "
                                     "kept as rows after the others, with an empty Source"});
  EXPECT_EQ(messages_of(report, UnpackedInto::catalog).warnings,
            std::vector<std::string>{"identifiers that the source table lacks, in 1 string (ID 8); they are "
                                     "kept as obsolete entries (#~)"});

  // One limit from each side in the same report: U+0004 rules out the catalog, the long text the
  // sheet.
  UnpackReport own;
  own.context_separator = affected({4});
  own.beyond_cell = affected({5});
  EXPECT_TRUE(catalog_cannot_hold(own));
  EXPECT_TRUE(sheet_cannot_hold(own));
  // The long text is the last finding that messages_of refuses before duplicates, and there are
  // none here, so back() is its message.
  EXPECT_EQ(
      messages_of(own, UnpackedInto::sheet).errors.back(),
      "more than 32767 characters, the most a cell holds, in 1 string (ID 5); a sheet cannot hold them");
}

// Sets the findings together and compares the whole list, so that moving one warning in
// messages_of shows up here. The count of 6 with five identifiers also tests "and 1 more".
TEST(UnpackReport, ListingWarningsComeInOneOrder) {
  UnpackReport report;
  report.Number = 3;
  report.without_own_byte = affected({1});
  report.unlistable_byte = affected({2});
  report.cut_at_zero = affected({3});
  report.other_bl = affected({1, 2, 3, 4, 5}, 6);
  report.other_head_v = true;
  report.trailing_bytes = 4;
  EXPECT_EQ(
      messages_of(report, UnpackedInto::listing).warnings,
      (std::vector<std::string>{
          "code units that no listing byte stands for, in 1 string (ID 1); packing the listing again "
          "will change them",
          "a \"}\" or a line feed in the text, in 1 string (ID 2); packing the listing again will change "
          "them",
          "a zero code unit that ends the text early, in 1 string (ID 3); packing the listing again will "
          "change them",
          "a \"bl\" byte other than 0, in 6 strings (ID 1, 2, 3, 4, 5 and 1 more); packing the listing "
          "again will change them",
          "the header's head_v is not the float 1.0; packing the listing again writes 1.0",
          "4 bytes follow the records, which the header counts as 3; that count may be wrong"}));
}

}  // namespace
}  // namespace qln
