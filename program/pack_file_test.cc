#include "program/pack_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/input_error.h"
#include "format/pack_catalog.h"
#include "format/table_format.h"
#include "format/unpack_sheet.h"
#include "format/xlsx_format.h"
#include "program/console.h"
#include "program/unpack_file.h"
#include "tests/system_files.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using testing::from_hex;

// Twelve lines holding two untranslated entries. The second has an empty msgstr continued by
// another empty string, so it counts as untranslated although it is marked fuzzy. Other tests
// append to this text and rely on its ending with a complete line.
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
  // The header entry with the empty msgid is not counted, which leaves identifiers 1 and 2.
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
    // FAIL returns from the test function instead of throwing, so the catch below cannot swallow
    // it.
    FAIL() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(error.line, 13u);
  }
  EXPECT_EQ(testing::read_file(dir.path("menu.qln")), "old");
  // The whole folder is compared, so a temporary file left behind by the failure would show up
  // here.
  EXPECT_EQ(dir.listing(), "menu.po menu.qln");
}

// What a conversion tells, each line as the argument mode shows it.
struct Told {
  ConversionEvents events;
  std::vector<std::string> lines;
  // Both callbacks capture `this`, so a Told must stay where it was built: a copy's events would
  // still append to the first object's lines. `counted` stays unset, and a test may assign it
  // without disturbing these two.
  Told() {
    events.warned = [this](const std::string& text) { lines.push_back("warning: " + text); };
    events.noted = [this](const std::string& text) { lines.push_back(text); };
  }
};

// Only identifier 1 carries a placeholder, so a translation that drops %s gives exactly one
// finding, while the other texts give none.
const std::string kOriginal = testing::table_of({{1, u"Open %s"}, {2, u"Close"}, {3, u"Save"}, {4, u"Quit"}});

// A listing translated without its identifiers 2 and 4 and with one more:
// the table has the original's in their order, then that one.
TEST(PackTranslationFile, GivesTheOriginalsIdentifiersAndTellsWhatDiffers) {
  testing::TempDir dir;
  testing::write_file(dir.path("en.qln"), kOriginal);
  testing::write_file(dir.path("fr.txt"), "@\n^ID = 3 {Sauver}\n^ID = 9 {Nouveau}\n^ID = 1 {Ouvrir}\n@\n");
  PackOptions options;
  options.source = dir.path("en.qln");
  Told told;
  // Four identifiers of the original and the one that only the translation has make 5.
  EXPECT_EQ(pack_file(dir.path("fr.txt"), dir.path("fr.qln"), options, told.events), 5);
  EXPECT_EQ(
      testing::read_file(dir.path("fr.qln")),
      testing::table_of({{1, u"Ouvrir"}, {2, u"Close"}, {3, u"Sauver"}, {4, u"Quit"}, {9, u"Nouveau"}}));
  const std::string fr = dir.path("fr.txt"), en = dir.path("en.qln");
  // The order is part of what is checked: the finding first, then the lacking identifiers, then
  // the extra one, and the statistics last. Identifiers 3 and 1 are the 2 translated, 2 and 4 the
  // 2 missing, and 9 is counted apart from both.
  EXPECT_EQ(told.lines, (std::vector<std::string>{
                            "warning: " + fr + ":4: ID 1: the translation lacks %s of its original",
                            "warning: " + fr + ": lacks 2 strings (ID 2, 4) of " + en +
                                ", which a tool may have dropped; the table has their texts from " + en,
                            "warning: " + fr + ": 1 string (ID 9) is not in " + en +
                                "; the table has it after the original's strings",
                            fr + ": 2 translated, 0 untranslated, 2 missing; 1 only in the translation",
                        }));
}

// With --strict a finding fails the file before anything is written, and
// the earlier table stays; -c tells the same without writing.
TEST(PackTranslationFile, StrictFailsOnAFindingAndWritesNothing) {
  testing::TempDir dir;
  testing::write_file(dir.path("en.qln"), kOriginal);
  testing::write_file(dir.path("fr.txt"), "@\n^ID = 1 {Ouvrir}\n@\n");
  testing::write_file(dir.path("fr.qln"), "old");
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check);
    PackOptions options;
    options.source = dir.path("en.qln");
    options.strict = true;
    options.check = check;
    Told told;
    try {
      pack_file(dir.path("fr.txt"), dir.path("fr.qln"), options, told.events);
      FAIL() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(
          std::string(error.what()),
          dir.path("fr.txt") + ": the checks found 1 problem, which --strict makes errors: no table written");
    }
    // Only the first line is compared, which leaves open what else is told before the failure.
    EXPECT_EQ(told.lines.front(),
              "warning: " + dir.path("fr.txt") + ":2: ID 1: the translation lacks %s of its original");
    // The second pass relies on this too: it starts with the table that the first pass left.
    EXPECT_EQ(testing::read_file(dir.path("fr.qln")), "old");
    EXPECT_EQ(dir.listing(), "en.qln fr.qln fr.txt");
  }
  // Checks that find nothing leave nothing to be strict about.
  PackOptions options;
  options.source = dir.path("en.qln");
  options.strict = true;
  // The finding above came from the placeholder check, which this list leaves out. std::get throws
  // if the list was not parsed into a set, so a misspelt name fails the test.
  options.checks.checks = std::get<CheckSet>(parse_check_list("tags,newlines"));
  Told told;
  // The listing still lacks identifiers 2, 3 and 4, so this also shows that missing strings do not
  // count as findings for `strict`. The 4 is the original's number of records.
  EXPECT_EQ(pack_file(dir.path("fr.txt"), dir.path("fr.qln"), options, told.events), 4);
}

TEST(PackTranslationFile, RefusesAnOriginalThatCannotBePaired) {
  testing::TempDir dir;
  // Identifier 1 stands in the first and third records; the message counts records from 1.
  testing::write_file(dir.path("en.qln"), testing::table_of({{1, u"a"}, {2, u"b"}, {1, u"c"}}));
  testing::write_file(dir.path("not.qln"), "NOT A TABLE");
  testing::write_file(dir.path("fr.po"), kCatalog);
  PackOptions options;
  Told told;
  options.source = dir.path("en.qln");
  try {
    pack_catalog_file(dir.path("fr.po"), dir.path("fr.qln"), options, told.events);
    FAIL() << "no error";
  } catch (const TableError& error) {
    EXPECT_EQ(
        std::string(error.what()),
        dir.path("en.qln") +
            ": 1 identifier appears more than once: 1 (records 1 and 3); a translation is paired with its "
            "original by identifier, so the original must hold each only once");
  }
  options.source = dir.path("not.qln");
  try {
    pack_catalog_file(dir.path("fr.po"), dir.path("fr.qln"), options, told.events);
    FAIL() << "no error";
  } catch (const NotATable& error) {
    EXPECT_EQ(std::string(error.what()),
              dir.path("not.qln") + ": the file does not start with the signature \"QUILLANE\"");
  }
  // One Told serves both attempts, so this covers both: a refused original is reported before any
  // note or warning about the translation.
  EXPECT_TRUE(told.lines.empty());
  EXPECT_EQ(dir.listing(), "en.qln fr.po not.qln");
}

// A catalog's entries are checked against their msgid once each, in file
// order, whether the table is written or only checked; the statistics come
// after them.
TEST(PackCatalogFile, ChecksEachTranslationOnceInFileOrder) {
  testing::TempDir dir;
  // Identifier 2 comes before 1, so file order and identifier order differ. Each finding names its
  // msgstr line, 6 and 10. The first translation keeps {0} and adds only a line break, so it gives
  // a single finding.
  testing::write_file(dir.path("fr.po"),
                      "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                      "msgctxt \"2\"\nmsgid \"{0} left\"\nmsgstr \"{0}\\nrestant\"\n\n"
                      "msgctxt \"1\"\nmsgid \"%d files\"\nmsgstr \"fichiers\"\n");
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check);
    PackOptions options;
    options.check = check;
    Told told;
    EXPECT_EQ(pack_catalog_file(dir.path("fr.po"), dir.path("fr.qln"), options, told.events), 2);
    const std::string fr = dir.path("fr.po");
    EXPECT_EQ(told.lines,
              (std::vector<std::string>{
                  "warning: " + fr + ":6: ID 2: the translation has 1 line break where its original has none",
                  "warning: " + fr + ":10: ID 1: the translation lacks %d of its original",
                  fr + ": 2 translated messages.",
              }));
  }
}

// Past a few megabytes of findings the catalog is read again to tell them:
// a catalog that changed in between is refused, and the earlier table stays.
TEST(PackCatalogFile, ACatalogThatChangesBeforeItsFindingsAreToldIsRefused) {
  testing::TempDir dir;
  const std::string fr = dir.path("fr.po");
  // Each entry's translation drops %d, so the number of findings equals `entries`.
  const auto catalog = [](int entries) {
    std::string text = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (int i = 1; i <= entries; ++i) {
      text += "msgctxt \"" + std::to_string(i) + "\"\nmsgid \"%d files\"\nmsgstr \"fichiers\"\n\n";
    }
    return text;
  };
  // Each finding's message, its place and the finding itself: some 150
  // bytes an entry, past the few megabytes held.
  testing::write_file(fr, catalog(40000));
  testing::write_file(dir.path("fr.qln"), "OLD");
  for (const bool changes : {false, true}) {
    SCOPED_TRACE(changes);
    Told told;
    // This event serves as the moment between the first reading and the telling of the findings.
    // Replacing the catalog here with one an entry shorter makes the second reading differ from
    // the first.
    told.events.counted = [&](std::int64_t) {
      if (changes) testing::write_file(fr, catalog(39999));
    };
    try {
      EXPECT_EQ(pack_catalog_file(fr, dir.path("fr.qln"), PackOptions{}, told.events), 40000);
      EXPECT_FALSE(changes);
      // One line for each of the 40000 findings, and the statistics line.
      EXPECT_EQ(told.lines.size(), 40001u);
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(changes);
      EXPECT_EQ(std::string(error.what()), fr + ": the catalog changed while it was packed");
      EXPECT_EQ(testing::read_file(dir.path("fr.qln")), "OLD");
    }
    // The pass without a change has replaced the table, so the next pass needs the old bytes put
    // back.
    testing::write_file(dir.path("fr.qln"), "OLD");
  }
}

#ifndef _WIN32
// A disk that fills while the table is written fails the run, but a fault
// of the input that comes later in its order is what is told, on one
// thread or several, however far the table had come; the earlier table
// stays either way.
TEST(PackFiles, AnInputFaultIsToldBeforeADiskThatFilled) {
  // The listing is left without its closing "@", so that each case can add either a faulty entry
  // or the proper end.
  std::string listing = "@\n", catalog;
  for (int i = 1; i <= 2000; ++i) {
    listing += "^ID = " + std::to_string(i) + " {the text of string number " + std::to_string(i) + "}\n";
    catalog += "msgctxt \"" + std::to_string(i) + "\"\nmsgid \"a\"\nmsgstr \"the text of " +
               std::to_string(i) + "\"\n\n";
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // "LINE: message"
    // The listing and catalog functions have the same signature, so one pointer type holds either.
    decltype(&pack_file) pack;
  };
  const Case cases[] = {
      {"en.txt", listing + "^ID = 1 late\n@\n", "2002: entry line has no", &pack_file},
      {"en.txt", listing + "@\n", "", &pack_file},
      {"fr.po", catalog + "msgctxt \"x\"\nmsgid \"a\"\nmsgstr \"b\n", "8003: a string is not closed",
       &pack_catalog_file},
      {"fr.po", catalog, "", &pack_catalog_file},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + (c.error.empty() ? ", no fault" : ", a late fault") + ", threads " +
                   std::to_string(threads));
      testing::TempDir dir;
      testing::write_file(dir.path(c.name), c.bytes);
      testing::write_file(dir.path("out.qln"), "OLD");
      PackOptions options;
      options.threads = threads;
      Told told;
      std::string error;
      {
        // The inputs are larger than this limit, so they are written before it starts, and the
        // inner block ends it before the checks. The table needs far more than 4096 bytes, so its
        // writing fails in every case.
        const testing::FileSizeLimited limited(4096);
        try {
          c.pack(dir.path(c.name), dir.path("out.qln"), options, told.events);
        } catch (const InputError& failure) {
          // The line number goes in front only for an InputError, which tells an input fault apart
          // from a failed write in the comparison below.
          error = std::to_string(failure.line) + ": " + failure.what();
        } catch (const std::exception& failure) {
          error = failure.what();
        }
      }
      if (c.error.empty()) {
        EXPECT_EQ(error, "cannot write " + dir.path("out.qln") + ": " + std::strerror(EFBIG));
      } else {
        EXPECT_TRUE(error.starts_with(c.error)) << error;
      }
      EXPECT_EQ(testing::read_file(dir.path("out.qln")), "OLD");
      EXPECT_EQ(dir.listing(), std::string(c.name) + " out.qln");
    }
  }
}
#endif

#ifndef _WIN32
// A listing from a pipe is kept for the second reading that the length
// check takes.
TEST(PackFile, ChecksTheLengthsOfAListingFromAPipe) {
  const int fd = testing::pipe_holding("@\n^ID = 1 {short}\n^ID = 2 {rather long}\n@\n");
  ASSERT_GE(fd, 0);
  testing::StreamRedirected redirected(0, fd);
  testing::TempDir dir;
  PackOptions options;
  // "short" has exactly 5 code units and gives no finding: the maximum itself is still allowed.
  options.checks.max_length = 5;
  Told told;
  EXPECT_EQ(pack_file("-", dir.path("out.qln"), options, told.events), 2);
  EXPECT_EQ(told.lines,
            std::vector<std::string>{
                "warning: standard input:3: ID 2: the text is 11 code units long, over the maximum of 5"});
  // Without `strict` the finding is only a warning, and the long text is packed whole.
  EXPECT_EQ(testing::read_file(dir.path("out.qln")), testing::table_of({{1, u"short"}, {2, u"rather long"}}));
}
#endif

TEST(PackSheetFile, WritesTheTableAndTellsTheRowStatistics) {
  testing::TempDir dir;
  // The columns are found by their headings, here separated by semicolons and in an unusual order.
  // The second row has an empty Target, so it counts as untranslated and the table gets its
  // Original, "Open".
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
  // Records keep the order of the rows, 3 before 1, and are not sorted by identifier.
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
  // `twice` is a complete workbook only after this call, so it must come before the bytes are
  // written to the file.
  finish_xlsx(writer);
  testing::write_file(dir.path("fr.xlsx"), twice);
  // With the name cleared the first sheet is read, so the error is about the repeated identifier
  // and not about a missing sheet.
  workbook.sheet_name.clear();
  try {
    pack_sheet_file(dir.path("fr.xlsx"), dir.path("fr.qln"), workbook, events);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    // rfind with position 0 matches only at the start, so the rest of the message is left open.
    // The heading is row 1, which puts the two data rows at 2 and 3.
    EXPECT_EQ(std::string(error.what())
                  .rfind(dir.path("fr.xlsx") + ": Sheet1!A3: the identifier 1 is already in row 2", 0),
              0u)
        << error.what();
  }
  // Checked once for all three failures, since none of them may touch the table.
  EXPECT_EQ(testing::read_file(dir.path("fr.qln")), "old");
  EXPECT_EQ(dir.listing(), "fr.csv fr.qln fr.xlsx");
}

}  // namespace
}  // namespace qln
