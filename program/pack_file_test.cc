#include "program/pack_file.h"

#include <gtest/gtest.h>

#include "format/input_error.h"
#include "format/pack_catalog.h"
#include "format/table_format.h"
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

}  // namespace
}  // namespace qln
