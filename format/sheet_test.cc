/*
 * Checks the sheet layout from header to statistics line: which columns a header yields, how
 * identifiers are read and refused, and what a row gives its record. Most rows are built by
 * row_of, which fills consecutive columns; one is written by hand with gaps, as a workbook gives
 * it. Refusals are checked by their exact message, and for headers and rows also by the column
 * they name.
 */
#include "format/sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qln {
namespace {

// Numbers the cells from 0 without gaps and keeps empty ones, as a CSV row does. The cells only
// view the texts, which here are string literals and so outlast them.
std::vector<SheetCell> row_of(const std::vector<std::u16string_view>& texts) {
  std::vector<SheetCell> cells;
  for (std::size_t i = 0; i < texts.size(); ++i) cells.push_back({i, false, texts[i]});
  return cells;
}

TEST(SheetColumns, AreFoundByTheNamesOfEveryToolInAnyOrderAndCase) {
  struct Case {
    std::vector<std::u16string_view> header;
    std::size_t id, source, translation;
  };
  // The second header mixes upper case, spaces around a name and the alternative names, with
  // columns in between that must not shift the indices.
  const std::vector<Case> cases = {
      {{u"ID", u"Source", u"Translation"}, 0, 1, 2},
      {{u"Notes", u"target", u" KEY ", u"Max length", u"original"}, 2, 4, 1},
      {{u"id", u"translation"}, 0, kNoColumn, 1},
      {{u"Id", u"SOURCE", u"Status"}, 0, 1, kNoColumn},
  };
  for (const Case& c : cases) {
    const SheetColumns columns = find_columns(row_of(c.header));
    EXPECT_EQ(columns.id, c.id);
    EXPECT_EQ(columns.source, c.source);
    EXPECT_EQ(columns.translation, c.translation);
  }
}

TEST(SheetColumns, RefusesAHeaderWithoutTheColumnsOrWithOneTwice) {
  struct Case {
    std::vector<std::u16string_view> header;
    std::size_t column;
    std::string message;
  };
  // Where a column is missing, the error names the first cell's column, 0; where one comes twice,
  // it names the second. "target" and "Translation" clash although they are spelled differently.
  const std::vector<Case> cases = {
      {{u"Number", u"Source"}, 0, "the header row has no identifier column (ID, id or key)"},
      {{u"ID", u"Notes"},
       0,
       "the header row has neither a Source column (source, original) nor a Translation column (translation, "
       "target)"},
      {{u"ID", u"Source", u"key"}, 2, "a second identifier column"},
      {{u"ID", u"target", u"Translation"}, 2, "a second translation column"},
  };
  for (const Case& c : cases) {
    try {
      find_columns(row_of(c.header));
      // Reached only when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const SheetRowError& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.column, c.column);
    }
  }
}

TEST(SheetId, ReadsIdentifiersByTheListingsRules) {
  struct Case {
    std::u16string_view text;
    bool number;
    std::int32_t ID;
  };
  // Values above 2147483647 lose 4294967296, so 4294967295 becomes -1. The lowest value is written
  // as a subtraction because 2147483648 does not fit an int. In "0.5E1" the digits are "05" and
  // the point moves from 1 to 2, which gives 5.
  const std::vector<Case> cases = {
      {u"12", false, 12},         {u" -5\t", false, -5},
      {u"007", false, 7},         {u"2147483648", false, -2147483647 - 1},
      {u"4294967295", false, -1}, {u"-2147483648", false, -2147483647 - 1},
      {u"12", true, 12},          {u"12.0", true, 12},
      {u"1.2E+1", true, 12},      {u"4.294967295E9", true, -1},
      {u"-0", true, 0},           {u"1200E-2", true, 12},
      {u"0.5E1", true, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sheet_id(c.text, c.number), c.ID) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(SheetId, RefusesWhatIsNoWholeNumberInRange) {
  struct Case {
    std::u16string_view text;
    bool number;
    std::string message;
  };
  // "1E+10" is a whole number, so it fails by its range and not by its form. "12.0" fails only
  // because it is a text cell.
  const std::vector<Case> cases = {
      {u"abc", false, "the identifier \"abc\" is not a number"},
      {u"12a", false, "the identifier \"12a\" is not a number"},
      {u"+12", false, "the identifier \"+12\" is not a number"},
      {u"12.0", false, "the identifier \"12.0\" is not a number"},
      {u"-", false, "the identifier \"-\" is not a number"},
      {u"4294967296", false, "identifier is above 4294967295"},
      {u"-2147483649", false, "identifier is below -2147483648"},
      {u"1.5", true, "the identifier 1.5 is not a whole number"},
      {u"1E+10", true, "identifier is above 4294967295"},
      {u"1E", true, "the identifier \"1E\" is not a number"},
      {u"TRUE", true, "the identifier \"TRUE\" is not a number"},
  };
  for (const Case& c : cases) {
    try {
      sheet_id(c.text, c.number);
      ADD_FAILURE() << c.message;
    } catch (const SheetRowError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST(SheetRecord, TakesTheTranslationWhereThereIsOneAndPassesOverEmptyRows) {
  // Notes comes first so that the identifier is in column 1, and an error that named column 0
  // would show.
  const SheetColumns columns = find_columns(row_of({u"Notes", u"ID", u"Source", u"Translation"}));
  SheetRecord record;
  ASSERT_TRUE(read_record(columns, row_of({u"", u"3", u"Open", u"Otkryt"}), record));
  EXPECT_EQ(record.ID, 3);
  EXPECT_TRUE(record.translated);
  EXPECT_EQ(record.text, u"Otkryt");
  // This row stops before the Translation column, which must count the same as an empty cell
  // there.
  ASSERT_TRUE(read_record(columns, row_of({u"note", u"4", u"Close"}), record));
  EXPECT_FALSE(record.translated);
  EXPECT_EQ(record.text, u"Close");
  // An identifier alone is enough for a record, even with both texts empty.
  ASSERT_TRUE(read_record(columns, row_of({u"", u"5", u"", u""}), record));
  EXPECT_EQ(record.text, u"");
  // The identifier is a single space, which trims to nothing, and the note does not count as
  // content.
  EXPECT_FALSE(read_record(columns, row_of({u"a note on a row of its own", u" ", u"", u""}), record));
  EXPECT_FALSE(read_record(columns, row_of({u""}), record));
  try {
    read_record(columns, row_of({u"", u"", u"Orphan"}), record);
    ADD_FAILURE();
  } catch (const SheetRowError& error) {
    EXPECT_EQ(error.what(), std::string("the row has no identifier"));
    EXPECT_EQ(error.column, 1u);
  }
  // Cells of a workbook leave out the empty ones.
  const std::vector<SheetCell> sparse = {{1, true, u"9"}, {3, false, u"Vyjti"}};
  // The identifier's cell is at index 0 but in column 1, so a lookup by index alone would miss it.
  // The absent Source cell must read as empty.
  ASSERT_TRUE(read_record(columns, sparse, record));
  EXPECT_EQ(record.ID, 9);
  EXPECT_EQ(record.text, u"Vyjti");
}

TEST(SheetStatistics, CountsRowsAsACatalogsLineCountsMessages) {
  // The translated part is printed even for 0, and only a count of 1 takes the singular.
  EXPECT_EQ(statistics_line({3, 1}), "3 translated rows, 1 untranslated row.");
  EXPECT_EQ(statistics_line({1, 0}), "1 translated row.");
  EXPECT_EQ(statistics_line({0, 2}), "0 translated rows, 2 untranslated rows.");
}

}  // namespace
}  // namespace qln
