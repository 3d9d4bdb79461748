/*
 * Drives run_qlnunpack through its dialogue: run_program supplies the typed text and hands back
 * the exit status, both output streams and the number of pauses. Tests that need files build them
 * in a fresh TempDir and then look at what is left there. Messages are expected on the error
 * stream, while the dialogue's own text stays on standard output. A file without the signature
 * must end with kRejectedStatus, a damaged one with 1.
 */
#include "unpacker/qlnunpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/console_runs.h"
#include "tests/fixtures.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;

// What standard output holds up to the point where a name is typed; the other expected outputs are
// built on it.
const std::string kBanner = "qlnunpack: unpacks a string table into a text listing\n" +
                            std::string(kVersion) + "\n" + "Enter a valid .qln file without extension: \n";
const std::string kRejected = kBanner + "Entered Filename isn't Quillane\n";

// A name typed with or without its extension must lead to the same two files. The earlier listing
// has other contents, so it must survive as a .bak file.
TEST(Qlnunpack, UnpacksTheTableAndReportsCountAndTime) {
  for (const char* typed : {"strings", "strings.qln"}) {
    TempDir dir;
    write_file(dir.path("strings.qln"), kExampleTable);
    write_file(dir.path("strings.txt"), "an older listing");
    ProgramRun run = run_program(run_qlnunpack, dir.path(typed) + "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // The dialogue itself stays as it was; the kept listing is told beside it.
    EXPECT_EQ(run.err, "qlnunpack: kept the earlier " + dir.path("strings.txt") + " as " +
                           dir.path("strings.txt.bak") + "\n");
    EXPECT_EQ(run.pauses, 1);
    EXPECT_EQ(with_seconds_hidden(run.out), kBanner + "Quantity of strings: 2\n time unpacking: S seconds\n");
    EXPECT_EQ(read_file(dir.path("strings.txt")), native_lines(kExampleListing));
    EXPECT_EQ(read_file(dir.path("strings.txt.bak")), "an older listing");
    EXPECT_EQ(dir.listing(), "strings.qln strings.txt strings.txt.bak");
  }
}

// The four FF bytes are the count, -1 as a signed number. No record is read, so the listing is the
// empty one although a byte follows the header. The typed name has no line end, which shows that
// end of input also completes a name.
TEST(Qlnunpack, ShowsANegativeCountAndWritesNoEntries) {
  TempDir dir;
  write_file(dir.path("t.qln"), from_hex("51 55 49 4C 4C 41 4E 45 00 00 80 3F FF FF FF FF 01"));
  ProgramRun run = run_program(run_qlnunpack, dir.path("t"));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Quantity of strings: -1\n"), std::string::npos);
  EXPECT_EQ(read_file(dir.path("t.txt")), native_lines(kEmptyListing));
}

// A null table means that no file is created. The other cases surround the 8-byte check: nothing
// at all, 7 matching bytes, 8 bytes of which the last differs, and a listing given in place of a
// table.
TEST(Qlnunpack, RejectsWhatIsNoStringTableAndLeavesTheListingAlone) {
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, "cannot open %t.qln: "},
      {"", "%t.qln: the file is shorter than the 8-byte signature"},
      {"QUILLAN", "%t.qln: the file is shorter than the 8-byte signature"},
      {"QUILLANF and the rest of a header", "%t.qln: the file does not start with the signature"},
      {kEmptyListing.c_str(), "%t.qln: the file does not start with the signature"},
  };
  for (const auto& [table, why] : cases) {
    TempDir dir;
    if (table != nullptr) write_file(dir.path("t.qln"), table);
    write_file(dir.path("t.txt"), "OLD");
    const std::string before = dir.listing();
    ProgramRun run = run_program(run_qlnunpack, dir.path("t") + "\n");
    // The "%" stands for the temporary folder, whose name is known only at run time.
    std::string error = "qlnunpack: " + std::regex_replace(why, std::regex("%"), dir.path(""));
    EXPECT_EQ(run.status, kRejectedStatus) << why;
    EXPECT_EQ(run.out, kRejected) << why;
    // Only the beginning is compared, because the case texts leave out the end of the message,
    // such as the reason why a file cannot be opened.
    EXPECT_EQ(run.err.substr(0, error.size()), error) << why;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << why;
    EXPECT_EQ(run.pauses, 1) << why;
    EXPECT_EQ(read_file(dir.path("t.txt")), "OLD") << why;
    // An unchanged folder listing shows that neither a backup nor a partly written file was left
    // behind.
    EXPECT_EQ(dir.listing(), before) << why;
  }
}

// These tables have a whole signature, so they get past the rejection and fail later, with status
// 1. In the example, record 1 starts at offset 16 and record 2 at 31: a cut at 14 falls in the
// header, one at 28 in record 1, and one at 39 in record 2. The last case has a good table but a
// folder where the listing should go.
TEST(Qlnunpack, DamagedTablesAndUnwritableListingsFailWithStatusOne) {
  struct Case {
    std::string table;
    bool listing_is_folder;
    std::string error;
  };
  const Case cases[] = {
      {kExampleTable.substr(0, 14), false, "%t.qln: the file ends inside the 16-byte header"},
      {kExampleTable.substr(0, 39), false, "%t.qln: record 2 of 2 at offset 31: the file ends inside"},
      {kExampleTable.substr(0, 28), false, "%t.qln: record 1 of 2 at offset 16: the file ends inside"},
      {kExampleTable, true, "cannot write %t.txt: it is a folder"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.path("t.qln"), c.table);
    if (c.listing_is_folder) {
      std::filesystem::create_directory(dir.path("t.txt"));
    } else {
      write_file(dir.path("t.txt"), "OLD");
    }
    const std::string before = dir.listing();
    ProgramRun run = run_program(run_qlnunpack, dir.path("t") + "\n");
    std::string error = "qlnunpack: " + std::regex_replace(c.error, std::regex("%"), dir.path(""));
    EXPECT_EQ(run.status, 1) << c.error;
    EXPECT_EQ(run.err.substr(0, error.size()), error) << c.error;
    EXPECT_EQ(run.pauses, 1) << c.error;
    EXPECT_EQ(dir.listing(), before) << c.error;
    if (!c.listing_is_folder) {
      EXPECT_EQ(read_file(dir.path("t.txt")), "OLD") << c.error;
    }
  }
}

TEST(Qlnunpack, WritesUnicodeWithANoteWhenSingleByteCannotCarryAString) {
  TempDir dir;
  std::string records;
  for (int id = 1; id <= 7; ++id) records += from_hex("00 00 00 00 00 02 00 00 00 01 04 00 00");
  // Each record is 13 bytes long, so i * 13 is the first byte of record i, the low byte of its ID.
  // The records get the IDs 1 to 7, two more than a message names, hence "and 2 more".
  for (std::size_t i = 0; i < 7; ++i) records[i * 13] = static_cast<char>(i + 1);
  records[4] = 3;  // a bl byte other than 0
  write_file(dir.path("t.qln"), from_hex("51 55 49 4C 4C 41 4E 45 00 00 80 3F 07 00 00 00") + records + "xx");
  ProgramRun run = run_program(run_qlnunpack, dir.path("t"));
  EXPECT_EQ(run.status, 0);
  const std::string table = dir.path("t.qln");
  EXPECT_EQ(run.err,
            "qlnunpack: " + dir.path("t.txt") +
                ": written as a Unicode listing (UTF-8), since the single-byte form cannot carry 7 "
                "strings (ID 1, 2, 3, 4, 5 and 2 more)\n"
                "qlnunpack: warning: " +
                table +
                ": a \"bl\" byte other than 0, in 1 string (ID 1); packing the listing again will "
                "change them\n"
                "qlnunpack: warning: " +
                table +
                ": 2 bytes follow the records, which the header counts as 7; that count may be wrong\n");
  const std::string listing = read_file(dir.path("t.txt"));
  EXPECT_TRUE(listing.starts_with("\xEF\xBB\xBF#Converter " + std::string(kVersion))) << listing;
  // The text unit is stored low byte first as 01 04, that is 0x0401, which UTF-8 writes as D0 81.
  EXPECT_NE(listing.find("^ID = 1 {\xD0\x81}"), std::string::npos) << listing;
}

// Having no name is an ordinary failure with status 1, not a rejection, and the closing pause
// still takes place.
TEST(Qlnunpack, InputThatEndsBeforeAnyNameIsAnError) {
  ProgramRun run = run_program(run_qlnunpack, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner);
  EXPECT_EQ(run.err, "qlnunpack: no file name given\n");
  EXPECT_EQ(run.pauses, 1);
}

}  // namespace
}  // namespace qln
