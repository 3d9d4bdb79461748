/*
 * Runs the qlnpack dialogue on listings written to a temporary folder and checks what a user would
 * see and find afterwards: exit status, both output streams, the number of pauses and the bytes of
 * the table. The typed name goes to run_program as the input text, and the ProgramRun it returns
 * is compared with exact expected text. Failures share one table of cases, which also checks that
 * an earlier table survives.
 */
#include "packer/qlnpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/console_runs.h"
#include "tests/fixtures.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;

// All that the dialogue prints before it reads a name. Input that ends early must leave exactly
// this on standard output, so later lines are appended to it in the tests that expect more.
const std::string kBanner = "qlnpack: packs a text listing into a string table\n" + std::string(kVersion) +
                            "\nEnter a valid .txt file: \n";

TEST(Qlnpack, PacksTheListingAndReportsCountAndTime) {
  TempDir dir;
  write_file(dir.path("strings.txt"), kExampleListing);
  // Only the first word typed is the name; the words after it must not reach the file name. The
  // name here already ends in ".txt", while other tests type it without.
  ProgramRun run = run_program(run_qlnpack, dir.path("strings.txt") + " ignored words\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.pauses, 1);
  EXPECT_EQ(with_seconds_hidden(run.out), kBanner + "\nQuantity of strings: 2\n\n time packing: S seconds\n");
  EXPECT_EQ(read_file(dir.path("strings.qln")), kExampleTable);
  // The whole folder is compared, so a temporary or backup file left behind would fail the test.
  EXPECT_EQ(dir.listing(), "strings.qln strings.txt");
}

TEST(Qlnpack, TellsUtf8ListingsAndReadsALateSingleByteOneAgain) {
  TempDir dir;
  // UTF-8 throughout: read as such, with a note.
  write_file(dir.path("a.txt"), "@\n^ID = 1 {\xC3\xA9}\n@\n");
  // No newline follows the name: the end of the input completes it as well.
  ProgramRun run = run_program(run_qlnpack, dir.path("a"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("read as UTF-8"), std::string::npos) << run.err;
  // The first 16 bytes are skipped, the size of a table without entries, so that only the entry is
  // compared. Read as UTF-8, the pair C3 A9 is one character.
  EXPECT_EQ(read_file(dir.path("a.qln")).substr(16), from_hex("01 00 00 00 00 02 00 00 00 E9 00 00 00"));
  // UTF-8 until a later line: read again single-byte, over an earlier and
  // longer table, which leaves no byte of either behind.
  write_file(dir.path("b.txt"), "@\n^ID = 1 {\xC3\xA9}\n^ID = 2 {\xC0\xE0}\n@\n");
  write_file(dir.path("b.qln"), std::string(100, 'x'));
  run = run_program(run_qlnpack, dir.path("b"));
  EXPECT_EQ(run.status, 0) << run.err;
  // Lines count from 1 with the opening "@" included, and columns from 1 as well: nine characters,
  // "^ID = 2 {", stand before the byte C0, which makes it column 10.
  EXPECT_EQ(run.err,
            "qlnpack: " + dir.path("b.txt") +
                ": read as a single-byte listing, since line 3 is not UTF-8 (an overlong UTF-8 sequence, "
                "at column 10) though the lines before it are; if it was saved as UTF-8, mend that "
                "line\n");
  EXPECT_EQ(
      read_file(dir.path("b.qln")),
      from_hex("51 55 49 4C 4C 41 4E 45 00 00 80 3F 02 00 00 00 01 00 00 00 00 03 00 00 00 13 04 A9 00 00 "
               "00 02 00 00 00 00 03 00 00 00 10 04 30 04 00 00"));
  EXPECT_EQ(dir.listing(), "a.qln a.txt b.qln b.txt");
}

TEST(Qlnpack, ReplacesAnEarlierTableAndKeepsItsPermissions) {
  TempDir dir;
  // Two markers with nothing between them are a valid listing and give a table of 16 bytes.
  write_file(dir.path("strings.txt"), "@\n@\n");
  write_file(dir.path("strings.qln"), "an older and longer table");
  // Under the common umask 022 a new file would get 0644, so finding 0640 afterwards shows that
  // the mode was carried over.
  std::filesystem::permissions(dir.path("strings.qln"), std::filesystem::perms(0640));
  EXPECT_EQ(run_program(run_qlnpack, dir.path("strings")).status, 0);
  EXPECT_EQ(read_file(dir.path("strings.qln")).size(), 16u);
  // Windows has no permission bits to keep, only the read-only attribute.
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(dir.path("strings.qln")).permissions(), std::filesystem::perms(0640));
#endif
}

TEST(Qlnpack, EveryFailureLeavesTheEarlierTableAndNoStrayFile) {
  struct Case {
    const char* what;
    const char* listing;  // nullptr: no listing file
    void (*prepare)(const TempDir& dir);
    std::string error;  // after "qlnpack: " and the folder
  };
  // No write permission on POSIX, the read-only attribute on Windows.
  auto read_only = [](const TempDir& dir) {
    std::filesystem::permissions(dir.path("strings.qln"),
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  };
  auto folder = [](const TempDir& dir) {
    std::filesystem::remove(dir.path("strings.qln"));
    std::filesystem::create_directory(dir.path("strings.qln"));
  };
  auto nothing = [](const TempDir&) {};
  const Case cases[] = {
      {"missing listing", nullptr, nothing, "cannot open %strings.txt: "},
      {"no opening marker", "#h\n^ID = 1 {a}\n", nothing, "%strings.txt:2: no opening section marker"},
      {"no closing marker", "@\n^ID = 1 {a}\n", nothing, "%strings.txt:2: no closing section marker"},
      {"comment in section", "@\n^ID = 1 {a}\n# note\n@\n", nothing,
       "%strings.txt:3: line inside the section does not start with \"^\" or \"@\""},
      {"no digit", "@\n^ID = {a}\n@\n", nothing,
       "%strings.txt:2: entry line has no identifier (no digit before its \"{\")"},
      {"no brace", "@\n^ID = 1 a\n@\n", nothing, "%strings.txt:2: entry line has no \"{\" before its text"},
      {"no closing brace", "@\n^ID = 1 {a\n@\n", nothing,
       "%strings.txt:2: entry line has no \"}\" after its \"{\""},
      {"identifier too large", "@\n\n^ID = 4294967296 {a}\n@\n", nothing,
       "%strings.txt:3: identifier is above 4294967295"},
      {"read-only table", "@\n@\n", read_only, "cannot write %strings.qln: the file is read-only"},
      {"table is a folder", "@\n@\n", folder, "cannot write %strings.qln: it is a folder"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.listing != nullptr) write_file(dir.path("strings.txt"), c.listing);
    // Written before prepare runs, which needs the table there to take its write permission away
    // or to put a folder in its place.
    write_file(dir.path("strings.qln"), "OLD");
    c.prepare(dir);
    const std::string before = dir.listing();
    ProgramRun run = run_program(run_qlnpack, dir.path("strings") + "\n");
    std::string error = "qlnpack: " + std::regex_replace(c.error, std::regex("%"), dir.path(""));
    EXPECT_EQ(run.status, 1) << c.what;
    // Only the start is compared, since what follows may be the system's own wording, as after
    // "cannot open".
    EXPECT_EQ(run.err.substr(0, error.size()), error) << c.what;
    EXPECT_EQ(run.err.back(), '\n') << c.what;
    EXPECT_EQ(run.pauses, 1) << c.what;
    EXPECT_EQ(run.out.find("time packing"), std::string::npos) << c.what;
    EXPECT_EQ(dir.listing(), before) << c.what;
    // Where a folder took the table's place there are no bytes to read, and the comparison of the
    // folder's listing has to do.
    if (std::filesystem::is_regular_file(dir.path("strings.qln"))) {
      EXPECT_EQ(read_file(dir.path("strings.qln")), "OLD") << c.what;
    }
  }
}

TEST(Qlnpack, InputThatEndsBeforeAnyNameIsAnError) {
  // White space, line ends included, is skipped in search of a name, so a blank line is not taken
  // as an empty one.
  for (const char* input : {"", "  \n\t"}) {
    ProgramRun run = run_program(run_qlnpack, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(run.err, "qlnpack: no file name given\n");
    EXPECT_EQ(run.pauses, 1);
  }
}

TEST(Qlnpack, LongTypedNamesAreUsedWhole) {
  TempDir dir;
  std::string stem(150, 'x');
  write_file(dir.path(stem + ".txt"), "@\n^ID = 5 {a}\n@\n");
  ProgramRun run = run_program(run_qlnpack, dir.path(stem) + "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  // 16 bytes come before the entries, and an entry with a text of one character takes 13.
  EXPECT_EQ(read_file(dir.path(stem + ".qln")).size(), 16u + 13u);
}

}  // namespace
}  // namespace qln
