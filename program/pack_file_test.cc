#include "program/pack_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/input_error.h"
#include "format/pack_catalog.h"
#include "format/table_format.h"
#include "format/unpack_sheet.h"
#include "format/xlsx_format.h"
#include "program/console.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using testing::from_hex;

const std::string kCatalog =
    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
    "msgctxt \"1\"\nmsgid \"Hi\"\nmsgstr \"\"\n\n"
    "#, fuzzy\nmsgctxt \"2\"\nmsgid \"x\"\nmsgstr \"\"\n\"\"\n";

TEST(PackCatalogFile, WritesTheTableAndTellsTheStatistics) {
  testing::TempDir dir;
  testing::write_file(dir.path("menu.po"), kCatalog);
  ConversionEvents events;
  std::int64_t counted = -1;
  std::string noted;
  events.counted = [&](std::int64_t count) { counted = count; };
  events.noted = [&](const std::string& text) { noted = text; };
  EXPECT_EQ(pack_catalog_file(dir.path("menu.po"), dir.path("menu.qln"), PackOptions{}, events), 2);
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(noted, dir.path("menu.po") + ": 0 translated messages, 2 untranslated messages.");
  EXPECT_EQ(testing::read_file(dir.path("menu.qln")), pack_catalog(kCatalog, false));
}

TEST(PackCatalogFile, AFailingCatalogLeavesTheOldTable) {
  testing::TempDir dir;
  testing::write_file(dir.path("menu.po"), kCatalog + "msgctxt \"2\"\nmsgid \"y\"\nmsgstr \"\"\n");
  testing::write_file(dir.path("menu.qln"), "old");
  ConversionEvents events;
  try {
    pack_catalog_file(dir.path("menu.po"), dir.path("menu.qln"), PackOptions{}, events);
    FAIL() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(error.line, 13u);
  }
  EXPECT_EQ(testing::read_file(dir.path("menu.qln")), "old");
  EXPECT_EQ(dir.listing(), "menu.po menu.qln");
}

TEST(PackSheetFile, WritesTheTableAndTellsTheRowStatistics) {
  testing::TempDir dir;
  const std::string csv = "Key;Notes;Target;Original\r\n3;menu;Vyjti;Quit\r\n1;;;Open\r\n";
  testing::write_file(dir.path("fr.csv"), csv);
  ConversionEvents events;
  std::int64_t counted = -1;
  std::vector<std::string> noted;
  events.counted = [&](std::int64_t count) { counted = count; };
  events.noted = [&](const std::string& text) { noted.push_back(text); };
  EXPECT_EQ(pack_sheet_file(dir.path("fr.csv"), dir.path("fr.qln"), PackOptions{}, events), 2);
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(noted, std::vector<std::string>{dir.path("fr.csv") + ": 1 translated row, 1 untranslated row."});
  EXPECT_EQ(testing::read_file(dir.path("fr.qln")), testing::table_of({{3, u"Vyjti"}, {1, u"Open"}}));

  // A check reads it all and writes nothing.
  PackOptions check;
  check.check = true;
  EXPECT_EQ(pack_sheet_file(dir.path("fr.csv"), dir.path("other.qln"), check, events), 2);
  EXPECT_EQ(dir.listing(), "fr.csv fr.qln");
}

TEST(PackSheetFile, AFailingSheetIsNamedByItsPlaceAndLeavesTheOldTable) {
  testing::TempDir dir;
  testing::write_file(dir.path("fr.qln"), "old");
  testing::write_file(dir.path("fr.csv"), "ID,Source\n1,\"a\nb\"\nx,c\n");
  ConversionEvents events;
  try {
    pack_sheet_file(dir.path("fr.csv"), dir.path("fr.qln"), PackOptions{}, events);
    FAIL() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(error.line, 4u);
  }
  // A workbook's error names its cell, or the workbook as a whole.
  testing::write_file(dir.path("fr.xlsx"),
                      unpack_to_sheet(testing::table_of({{1, u"a"}}), SheetFormat::xlsx));
  PackOptions workbook;
  workbook.sheet = SheetFormat::xlsx;
  workbook.sheet_name = "Strings";
  try {
    pack_sheet_file(dir.path("fr.xlsx"), dir.path("fr.qln"), workbook, events);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              dir.path("fr.xlsx") + ": the workbook has no sheet named \"Strings\" (it has Sheet1)");
  }
  // Rows that no table unpacks to: one identifier twice.
  std::string twice;
  XlsxWriter writer = start_xlsx(string_sink(twice));
  append_xlsx_row(writer, 1, u"a", {});
  append_xlsx_row(writer, 1, u"b", {});
  finish_xlsx(writer);
  testing::write_file(dir.path("fr.xlsx"), twice);
  workbook.sheet_name.clear();
  try {
    pack_sheet_file(dir.path("fr.xlsx"), dir.path("fr.qln"), workbook, events);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what())
                  .rfind(dir.path("fr.xlsx") + ": Sheet1!A3: the identifier 1 is already in row 2", 0),
              0u)
        << error.what();
  }
  EXPECT_EQ(testing::read_file(dir.path("fr.qln")), "old");
  EXPECT_EQ(dir.listing(), "fr.csv fr.qln fr.xlsx");
}

}  // namespace
}  // namespace qln
