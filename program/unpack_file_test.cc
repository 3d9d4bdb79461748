/*
 * Runs the catalog and sheet conversions on small tables written to a temporary folder, and
 * compares each good output with what unpack_to_catalog or unpack_to_sheet gives for the same
 * bytes in memory. What is left to test is the work around the format: the header's name and
 * dates, the warnings, the backup, and the table named before a message. The failing cases catch
 * the exception, then list the folder to show that nothing was added to it; the FAIL() after the
 * call reports a conversion that returns instead of throwing.
 */
#include "program/unpack_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include "format/pack_catalog.h"
#include "format/table_format.h"
#include "format/unpack_catalog.h"
#include "format/unpack_sheet.h"
#include "program/input_file.h"
#include "tests/console_runs.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using testing::from_hex;
using testing::table_of;
using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;

// The modification time of a file, as the header dates it.
std::int64_t modified(const std::string& name) {
  // Takes the time by the same modification_time call as unpack_catalog_file, so both sides round
  // it alike; value() throws if the file has none.
  InputFile file = open_input_file(name);
  return modification_time(file).value();
}

// ID 1 is in both tables, ID 2 in the source alone and ID 3 in the translation alone, so one run
// covers a paired text, an untranslated one and one that the source lacks.
TEST(UnpackCatalogFile, WritesTheCatalogAndPassesOnTheWarnings) {
  testing::TempDir dir;
  testing::write_file(dir.path("menu.qln"), table_of({{1, u"Open"}, {2, u"Close"}}));
  testing::write_file(dir.path("menu-ru.qln"), table_of({{1, u"Otkryt"}, {3, u"Staroe"}}));
  // The original is older than its translation.
  const std::filesystem::path original = dir.root / "menu.qln";
  // Both files were written moments apart and could carry the same second; 49 hours between them
  // make a header with its two dates swapped differ from the expected one.
  std::filesystem::last_write_time(original,
                                   std::filesystem::last_write_time(original) - std::chrono::hours(49));
  UnpackOptions options;
  options.source = dir.path("menu.qln");
  options.language = "ru";
  ConversionEvents events;
  std::vector<std::string> warnings;
  events.warned = [&](const std::string& text) { warnings.push_back(text); };
  EXPECT_EQ(unpack_catalog_file(dir.path("menu-ru.qln"), dir.path("menu-ru.po"), options, events), 2);
  // The bytes need a named string, as the view below points into it and is read later by
  // unpack_to_catalog; a view of the temporary that read_file returns would dangle.
  const std::string source_table = testing::read_file(dir.path("menu.qln"));
  const std::string_view source = source_table;
  // The template's date is the original's, the translation's its own.
  const CatalogHeader header{"menu-ru", "ru", modified(dir.path("menu.qln")),
                             modified(dir.path("menu-ru.qln"))};
  // Checks the set-up itself: with equal dates the comparison below could not tell which table
  // each date came from.
  EXPECT_NE(header.creation_time, header.revision_time);
  // Written in text mode: CR LF line ends on Windows.
  EXPECT_EQ(testing::read_file(dir.path("menu-ru.po")),
            testing::native_lines(unpack_to_catalog(testing::read_file(dir.path("menu-ru.qln")),
                                                    CatalogKind::po, nullptr, &source, header)));
  // ASSERT and not EXPECT, since warnings[0] below must not be read from an empty vector.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            dir.path("menu-ru.qln") +
                ": identifiers that the source table lacks, in 1 string (ID 3); they are kept as "
                "obsolete entries (#~)");
}

TEST(UnpackCatalogFile, DatesTheCatalogAsSourceDateEpochSays) {
  testing::TempDir dir;
  testing::write_file(dir.path("data.qln"), table_of({{1, u"Open"}}));
  UnpackOptions options;
  options.catalog = CatalogKind::pot;
  // Stands in for the file's modification time. With no source table the creation date is copied
  // from the revision date, so the expected header holds this number twice.
  options.date = 1714557600;
  ConversionEvents events;
  unpack_catalog_file(dir.path("data.qln"), dir.path("data.pot"), options, events);
  EXPECT_EQ(
      testing::read_file(dir.path("data.pot")),
      testing::native_lines(unpack_to_catalog(testing::read_file(dir.path("data.qln")), CatalogKind::pot,
                                              nullptr, nullptr, {"data", "", 1714557600, 1714557600})));
}

// The texts are refused inside the write step, after the output was created but before commit, so
// the earlier menu.pot has to survive with its content.
TEST(UnpackCatalogFile, AnUnholdableTextLeavesTheOldCatalog) {
  testing::TempDir dir;
  // ID 2 ends in the code unit U+0004, while ID 1 is harmless: the message must count 1 string and
  // name ID 2.
  testing::write_file(dir.path("menu.qln"), table_of({{1, u"Open"}, {2, u"a\x0004"}}));
  testing::write_file(dir.path("menu.pot"), "old");
  UnpackOptions options;
  options.catalog = CatalogKind::pot;
  ConversionEvents events;
  try {
    unpack_catalog_file(dir.path("menu.qln"), dir.path("menu.pot"), options, events);
    FAIL() << "no error";
  } catch (const CatalogError& error) {
    EXPECT_EQ(
        std::string(error.what()),
        dir.path("menu.qln") +
            ": U+0004, which gettext keeps to separate msgctxt from msgid, in 1 string (ID 2); a catalog "
            "cannot hold them; no catalog written (the listing forms carry them)");
  }
  EXPECT_EQ(testing::read_file(dir.path("menu.pot")), "old");
  // Neither a menu.pot.bak nor a half-written replacement may stay behind.
  EXPECT_EQ(dir.listing(), "menu.pot menu.qln");
}

// Both tables have a reason to fail, and both must come out in one message, the input table first
// and the source after "; and ".
TEST(UnpackCatalogFile, NamesTheTableWhoseTextsACatalogCannotHold) {
  testing::TempDir dir;
  // Two records share ID 1, which is the fault expected of the source table.
  testing::write_file(dir.path("en.qln"), table_of({{1, u"a"}, {1, u"b"}}));
  // The length 3 is needed: built from the bare literal, the string would stop at the zero and
  // hold just "x".
  testing::write_file(dir.path("ru.qln"), table_of({{1, std::u16string(u"x\0y", 3)}}));
  UnpackOptions options;
  options.source = dir.path("en.qln");
  ConversionEvents events;
  try {
    unpack_catalog_file(dir.path("ru.qln"), dir.path("ru.po"), options, events);
    FAIL() << "no error";
  } catch (const CatalogError& error) {
    EXPECT_EQ(std::string(error.what()),
              dir.path("ru.qln") +
                  ": a zero code unit before the end of the text, in 1 string (ID 1); a catalog cannot hold "
                  "them; and " +
                  dir.path("en.qln") +
                  ": 1 identifier that more than one record carries (ID 1); a catalog cannot hold them; no "
                  "catalog written (the listing forms carry them)");
  }
  EXPECT_EQ(dir.listing(), "en.qln ru.qln");
}

// The same damaged file is given once as the input and once as the source. holding_pairs names
// options.source for a SourceTableError and the input for a TableError, so the message must start
// with menu-ru.qln both times.
TEST(UnpackCatalogFile, NamesTheDamagedTable) {
  testing::TempDir dir;
  testing::write_file(dir.path("menu.qln"), table_of({{1, u"Open"}}));
  std::string damaged = table_of({{1, u"Open"}});
  // Cuts three bytes off the end, so that the signature still matches and the fault shows up in
  // record 1.
  damaged.resize(damaged.size() - 3);
  testing::write_file(dir.path("menu-ru.qln"), damaged);
  UnpackOptions options;
  ConversionEvents events;
  for (const bool damaged_source : {false, true}) {
    options.source = dir.path(damaged_source ? "menu-ru.qln" : "menu.qln");
    const std::string input = dir.path(damaged_source ? "menu.qln" : "menu-ru.qln");
    try {
      unpack_catalog_file(input, dir.path("out.po"), options, events);
      FAIL() << "no error";
    } catch (const TableError& error) {
      // rfind with position 0 tests for a prefix; the wording after "record 1" is left open.
      EXPECT_EQ(std::string(error.what()).rfind(dir.path("menu-ru.qln") + ": record 1", 0), 0u)
          << error.what();
    }
  }
  EXPECT_EQ(dir.listing(), "menu-ru.qln menu.qln");
}

TEST(UnpackSheetFile, WritesEachFormatPairedWithItsSourceAndKeepsTheEarlierSheet) {
  testing::TempDir dir;
  const std::string source = table_of({{1, u"Open"}, {2, u"Close\nnow"}});
  // ID 2 is in both tables, ID 1 in the source alone and ID 3 here alone, which makes the 3 rows
  // expected below.
  const std::string translation = table_of({{2, u"Zakryt"}, {3, u"Staroe"}});
  testing::write_file(dir.path("en.qln"), source);
  testing::write_file(dir.path("ru.qln"), translation);
  const std::string_view source_bytes = source;
  UnpackOptions options;
  options.source = dir.path("en.qln");
  for (const auto& [format, name] :
       {std::pair{SheetFormat::csv, "ru.csv"}, std::pair{SheetFormat::tsv, "ru.tsv"},
        std::pair{SheetFormat::xlsx, "ru.xlsx"}}) {
    // The format is what changes between rounds; events and warnings are new in each, so a warning
    // of one format cannot be counted for the next.
    options.sheet = format;
    ConversionEvents events;
    std::vector<std::string> warnings;
    events.warned = [&](const std::string& text) { warnings.push_back(text); };
    EXPECT_EQ(unpack_sheet_file(dir.path("ru.qln"), dir.path(name), options, events), 3);
    // Binary: a CSV's rows end in CR LF on every system, and nothing else does.
    EXPECT_EQ(testing::read_file(dir.path(name)),
              unpack_to_sheet(translation, format, nullptr, &source_bytes));
    EXPECT_EQ(warnings,
              std::vector<std::string>{dir.path("ru.qln") +
                                       ": identifiers that the source table lacks, in 1 string (ID 3); "
                                       "they are kept as rows after the others, with an empty Source"});
  }
  // A translator's work in the sheet is kept when it is unpacked again.
  testing::write_file(dir.path("ru.csv"), "translated");
  // The loop's events ended with it. This one listens for notes, as the backup is told through
  // noted and not through warned.
  ConversionEvents events;
  std::string noted;
  events.noted = [&](const std::string& text) { noted = text; };
  options.sheet = SheetFormat::csv;
  unpack_sheet_file(dir.path("ru.qln"), dir.path("ru.csv"), options, events);
  EXPECT_EQ(noted, "kept the earlier " + dir.path("ru.csv") + " as " + dir.path("ru.csv.bak"));
  // The backup must hold the bytes that were in ru.csv before this run, not the sheet that the
  // loop wrote.
  EXPECT_EQ(testing::read_file(dir.path("ru.csv.bak")), "translated");
}

// The input table has two reasons to fail and the source one. refusals puts a table's name before
// its first reason alone, so the second reason of ru.qln follows "; and " without a name.
TEST(UnpackSheetFile, WhatASheetCannotHoldIsNamedInEachTableAndNothingIsWritten) {
  testing::TempDir dir;
  testing::write_file(dir.path("en.qln"), table_of({{1, u"a"}, {1, u"b"}}));
  // ID 1 has a zero inside its text, and ID 2 has 40000 characters, above the 32767 that the
  // message gives as a cell's limit.
  testing::write_file(dir.path("ru.qln"),
                      table_of({{1, std::u16string(u"x\0y", 3)}, {2, std::u16string(40000, u'x')}}));
  testing::write_file(dir.path("ru.xlsx"), "old");
  UnpackOptions options;
  options.source = dir.path("en.qln");
  options.sheet = SheetFormat::xlsx;
  ConversionEvents events;
  try {
    unpack_sheet_file(dir.path("ru.qln"), dir.path("ru.xlsx"), options, events);
    FAIL() << "no error";
  } catch (const SheetError& error) {
    EXPECT_EQ(std::string(error.what()),
              dir.path("ru.qln") +
                  ": a zero code unit before the end of the text, in 1 string (ID 1); a sheet cannot hold "
                  "them; and more than 32767 characters, the most a cell holds, in 1 string (ID 2); a sheet "
                  "cannot hold them; and " +
                  dir.path("en.qln") +
                  ": 1 identifier that more than one record carries (ID 1); a sheet cannot hold them, as its "
                  "rows are found by them; no sheet written (the listing forms carry them)");
  }
  // The refusal comes before commit, so the old sheet is neither replaced nor moved to a .bak.
  EXPECT_EQ(testing::read_file(dir.path("ru.xlsx")), "old");
  EXPECT_EQ(dir.listing(), "en.qln ru.qln ru.xlsx");
}

}  // namespace
}  // namespace qln
