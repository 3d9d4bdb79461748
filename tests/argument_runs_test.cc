// Both programs run with file arguments, in process: names used as given,
// one summary line per file, failures that let the others run, exit
// statuses, and the same bytes as the dialogue writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>

#include "format/byte_stream.h"
#include "format/xlsx_format.h"
#include "packer/qlnpack.h"
#include "tests/console_runs.h"
#include "tests/fixtures.h"
#include "tests/test_files.h"
#include "unpacker/qlnunpack.h"

namespace qln {
namespace {

using namespace qln::testing;

// The time in a summary line differs from run to run, so ", 0.012 s" becomes ", S s". The pattern
// still asks for three decimals and the end of the line, so a change in that form makes the
// comparisons fail.
std::string seconds_hidden(const std::string& out) {
  return std::regex_replace(out, std::regex(", [0-9]+\\.[0-9]{3} s\n"), ", S s\n");
}

// Packs two files in one run, unpacks one of them again, and then tries a name without its
// extension, which must fail as a file that is not there.
TEST(ArgumentRuns, ConvertEachFileAsNamedWithoutDialogue) {
  TempDir dir;
  write_file(dir.path("menu.txt"), kExampleListing);
  std::filesystem::create_directories(dir.path("data/v1.0"));
  // The only dot in this name below the temporary folder is in "v1.0". The output has to be
  // "items.qln" beside the input, so an extension may be looked for in the last component only.
  write_file(dir.path("data/v1.0/items"), kExampleListing);

  ProgramRun run = run_program(run_qlnpack, "", {dir.path("menu.txt"), dir.path("data/v1.0/items")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // With names on the command line nobody need be at the keyboard, so the run must end without a
  // pause.
  EXPECT_EQ(run.pauses, 0);
  EXPECT_EQ(seconds_hidden(run.out), dir.path("menu.txt") + " -> " + dir.path("menu.qln") +
                                         ": 2 strings, S s\n" + dir.path("data/v1.0/items") + " -> " +
                                         dir.path("data/v1.0/items.qln") + ": 2 strings, S s\n");
  EXPECT_EQ(read_file(dir.path("menu.qln")), kExampleTable);
  EXPECT_EQ(read_file(dir.path("data/v1.0/items.qln")), kExampleTable);

  // With the packed listing gone, the one read below can only come from qlnunpack.
  std::filesystem::remove(dir.path("menu.txt"));
  run = run_program(run_qlnunpack, "", {dir.path("menu.qln")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(seconds_hidden(run.out),
            dir.path("menu.qln") + " -> " + dir.path("menu.txt") + ": 2 strings, S s\n");
  EXPECT_EQ(read_file(dir.path("menu.txt")), native_lines(kExampleListing));

  // No capital letter and no guessed extension: "menu" is a file of its own.
  run = run_program(run_qlnpack, "", {dir.path("menu")});
  EXPECT_EQ(run.status, 1);
  // Asking rfind to look at position 0 only tests how the text begins. The rest of the message is
  // the system's own wording, which differs between platforms, so it is left out of the
  // comparison.
  EXPECT_EQ(run.err.rfind("qlnpack: cannot open " + dir.path("menu") + ": ", 0), 0u) << run.err;
}

// Sends the same listing through the dialogue and through arguments, in both directions, and
// compares the results with each other.
TEST(ArgumentRuns, GiveTheDialoguesBytes) {
  TempDir dir;
  // The listing carries what a second code path could treat differently: a head of its own, bytes
  // that are not UTF-8, a blank line, a negative identifier, identifiers out of order and an empty
  // text.
  const std::string listing = "#own head\n@\n^ID = 7 {\xC0\xE1 caf\xE9}\n\n^ID = -3 {}\n^ID = 9 {x}\n@\n";
  write_file(dir.path("dialogue.txt"), listing);
  write_file(dir.path("args.txt"), listing);
  // The dialogue is given the name without an extension and adds it itself; the argument run below
  // needs the full name.
  ASSERT_EQ(run_program(run_qlnpack, dir.path("dialogue") + "\n").status, 0);
  ASSERT_EQ(run_program(run_qlnpack, "", {dir.path("args.txt")}).status, 0);
  EXPECT_EQ(read_file(dir.path("args.qln")), read_file(dir.path("dialogue.qln")));

  // Both listings go, so that the two compared at the end are written by the unpacking runs and
  // are not the inputs from above.
  std::filesystem::remove(dir.path("dialogue.txt"));
  std::filesystem::remove(dir.path("args.txt"));
  ASSERT_EQ(run_program(run_qlnunpack, dir.path("dialogue") + "\n").status, 0);
  ASSERT_EQ(run_program(run_qlnunpack, "", {dir.path("args.qln")}).status, 0);
  EXPECT_EQ(read_file(dir.path("args.txt")), read_file(dir.path("dialogue.txt")));
}

// Runs good and failing inputs together, first with the packer and then with the unpacker, and
// checks the messages, the files left behind and the exit status.
TEST(ArgumentRuns, AFailureIsReportedAndTheOthersStillRun) {
  TempDir dir;
  write_file(dir.path("a.txt"), kExampleListing);
  write_file(dir.path("bad.txt"), "@\n^ID = 1 {a}\n^ID = 2 a\n@\n");
  // An earlier table under the output's name shows whether a failed conversion touches it; it must
  // still read "OLD" after the run.
  write_file(dir.path("bad.qln"), "OLD");
  write_file(dir.path("c.txt"), kExampleListing);
  ProgramRun run = run_program(
      run_qlnpack, "", {dir.path("a.txt"), dir.path("bad.txt"), dir.path("none.txt"), dir.path("c.txt")});
  EXPECT_EQ(run.status, 1);
  // The faulty entry is the third line of bad.txt, hence ":3:". Only the first line of the error
  // output is compared, as the message for none.txt follows it.
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "qlnpack: " + dir.path("bad.txt") + ":3: entry line has no \"{\" before its text");
  EXPECT_NE(run.err.find("qlnpack: cannot open " + dir.path("none.txt")), std::string::npos);
  EXPECT_EQ(read_file(dir.path("bad.qln")), "OLD");
  EXPECT_EQ(read_file(dir.path("c.qln")), kExampleTable);
  // The full folder listing also proves that the failed inputs left no partial or temporary file
  // behind.
  EXPECT_EQ(dir.listing(), "a.qln a.txt bad.qln bad.txt c.qln c.txt");

  // The first failure's status: 255 for what is no table, 1 for a missing one.
  write_file(dir.path("no.qln"), "NOT A TABLE AT ALL");
  run = run_program(run_qlnunpack, "", {dir.path("a.qln"), dir.path("no.qln"), dir.path("none.qln")});
  // no.qln fails before none.qln here and sets the status. The run after it names the same two
  // files the other way round and must give 1.
  EXPECT_EQ(run.status, kRejectedStatus);
  EXPECT_NE(run.err.find("qlnunpack: " + dir.path("no.qln") + ": the file does not start with the signature"),
            std::string::npos);
  EXPECT_EQ(run_program(run_qlnunpack, "", {dir.path("none.qln"), dir.path("no.qln")}).status, 1);
  // The line above used a result of its own, so this still looks at the output of the run with
  // three files.
  EXPECT_EQ(run.out.find("Quillane"), std::string::npos);
}

// Checks that -o sends the table to the name given, and that an output which is also the input is
// refused before anything is written.
TEST(ArgumentRuns, OutputOptionAndItsLimits) {
  TempDir dir;
  write_file(dir.path("menu.txt"), kExampleListing);
  ProgramRun run = run_program(run_qlnpack, "", {"-o", dir.path("other.bin"), dir.path("menu.txt")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir.path("other.bin")), kExampleTable);

  // An output that is the input itself, by name or by extension.
  write_file(dir.path("t.qln"), kExampleTable);
  // The folder has to exist for "sub/../menu.txt" to lead to menu.txt. That spelling differs from
  // the input's name, so comparing the two names as text would not be enough to see that they are
  // one file.
  std::filesystem::create_directory(dir.path("sub"));
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--output=" + dir.path("menu.txt"), dir.path("menu.txt")},
           {"--output=" + dir.path("sub/../menu.txt"), dir.path("menu.txt")},
       }) {
    run = run_program(run_qlnpack, "", arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the output would replace the input"), std::string::npos) << run.err;
  }
  // The unpacker has to refuse this as well; the two reads below show that neither program changed
  // its input.
  run = run_program(run_qlnunpack, "", {"-o", dir.path("t.qln"), dir.path("t.qln")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(dir.path("menu.txt")), kExampleListing);
  EXPECT_EQ(read_file(dir.path("t.qln")), kExampleTable);
}

// Covers --check with a good file, a bad one and one that only earns a warning, and then --quiet
// with that last file.
TEST(ArgumentRuns, CheckWritesNothingAndQuietPrintsOnlyProblems) {
  TempDir dir;
  write_file(dir.path("menu.txt"), kExampleListing);
  write_file(dir.path("bad.txt"), "@\n^ID = 1 {a}\n");
  ProgramRun run = run_program(run_qlnpack, "", {"-c", dir.path("menu.txt"), dir.path("bad.txt")});
  EXPECT_EQ(run.status, 1);
  // The good file's result goes to standard output and the bad file's to the error output, so each
  // can be compared whole.
  EXPECT_EQ(run.out, dir.path("menu.txt") + ": 2 strings, no errors\n");
  EXPECT_EQ(run.err, "qlnpack: " + dir.path("bad.txt") +
                         ":2: no closing section marker (a line that starts with \"@\")\n");
  EXPECT_EQ(dir.listing(), "bad.txt menu.txt");

  // A table that unpacks with a warning: checking warns the same.
  write_file(dir.path("odd.qln"), kExampleTable + "xy");
  run = run_program(run_qlnunpack, "", {"--check", dir.path("odd.qln")});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("qlnunpack: warning: " + dir.path("odd.qln") + ": 2 bytes follow the records"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path("odd.txt")));

  // Quiet drops the summary line but not the warning, and unlike --check it still writes the
  // listing.
  run = run_program(run_qlnunpack, "", {"-q", dir.path("odd.qln")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("warning"), std::string::npos);
  EXPECT_EQ(read_file(dir.path("odd.txt")), native_lines(kExampleListing));
}

TEST(ArgumentRuns, HelpVersionAndUsageErrors) {
  // Both programs share these options, so one loop tests them. The expected name is taken from the
  // function being run, as it begins the usage text, the version line and every error.
  for (auto program : {run_qlnpack, run_qlnunpack}) {
    const std::string name = program == run_qlnpack ? "qlnpack" : "qlnunpack";
    ProgramRun run = run_program(program, "", {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: " + name + " [OPTION]...", 0), 0u);
    EXPECT_NE(run.out.find("--output"), std::string::npos);
    EXPECT_NE(run.out.find("Examples: "), std::string::npos);
    EXPECT_NE(run.out.find("csv, tsv, xlsx"), std::string::npos);
    EXPECT_EQ(run.err, "");

    run = run_program(program, "", {"-V"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, name + " " + std::string(kVersionNumber) + "\n");

    TempDir dir;
    write_file(dir.path("a.txt"), kExampleListing);
    write_file(dir.path("a.qln"), kExampleTable);
    // Noted before the wrong command lines run, to show afterwards that none of them converted
    // a.txt or a.qln on the way to its error.
    const std::string before = dir.listing();
    // In turn: an unknown option after a good file, an option without its value, one output for
    // two inputs, and options without an input.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{dir.path("a.txt"), "--bogus"},
                                               {"-o"},
                                               {"-o", "x", dir.path("a.txt"), dir.path("a.qln")},
                                               {"-q"}}) {
      run = run_program(program, "", arguments);
      EXPECT_EQ(run.status, 2) << arguments[0];
      EXPECT_EQ(run.out, "");
      // What follows the first line break must be the hint and nothing else, so a usage error is
      // one line of message and one line of hint.
      EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), "Try '" + name + " --help'.\n") << run.err;
      EXPECT_EQ(run.err.rfind(name + ": ", 0), 0u) << run.err;
    }
    EXPECT_EQ(dir.listing(), before);
    EXPECT_EQ(read_file(dir.path("a.qln")), kExampleTable);
  }
}

#ifndef _WIN32
// A name with bytes that are not UTF-8 (a single-byte system's), or with a
// control character, is shown with those bytes as escapes in every line it
// is in, so that each message is whole, valid UTF-8 text; the file itself
// has the name as given.
TEST(ArgumentRuns, NamesThatAreNotUtf8AreShownAsEscapes) {
  TempDir dir;
  // The byte E9 would begin a sequence of three bytes in UTF-8, but the control character after it
  // cannot continue one. So E9 is escaped as not being UTF-8, and 1b as a control character.
  const std::string stem = dir.path("caf\xE9\x1b");
  const std::string shown = dir.path("caf\\xe9\\x1b");
  write_file(stem + ".txt", kExampleListing);
  // The wrong option comes last and still stops the run before the first file: the error output
  // holds nothing about the missing file, only the usage error.
  ProgramRun run = run_program(run_qlnpack, "", {stem + ".txt", stem + "-missing.txt", "--bogus\xFF"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "qlnpack: unrecognized option '--bogus\\xff'\nTry 'qlnpack --help'.\n");

  run = run_program(run_qlnpack, "", {stem + ".txt", stem + "-missing.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(seconds_hidden(run.out), shown + ".txt -> " + shown + ".qln: 2 strings, S s\n");
  // The programs run inside the test's process, so strerror gives the test the same wording as it
  // gives them.
  EXPECT_EQ(run.err, "qlnpack: cannot open " + shown + "-missing.txt: " + std::strerror(ENOENT) + "\n");
  // The output is opened by its raw bytes, which shows that the escapes are for display and do not
  // reach the file's name.
  EXPECT_EQ(read_file(stem + ".qln"), kExampleTable);
}
#endif

// Follows one listing through several unpackings: edited, unchanged, edited with --no-backup, and
// edited while no backup can be made. The steps build on each other, as each starts from the files
// the one before it left.
TEST(ArgumentRuns, AnEditedListingIsKeptAsABackup) {
  TempDir dir;
  write_file(dir.path("menu.qln"), kExampleTable);
  write_file(dir.path("menu.txt"), "my edits\n");
  ProgramRun run = run_program(run_qlnunpack, "", {dir.path("menu.qln")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "qlnunpack: kept the earlier " + dir.path("menu.txt") + " as " + dir.path("menu.txt.bak") + "\n");
  EXPECT_EQ(read_file(dir.path("menu.txt.bak")), "my edits\n");

  // The same bytes again: nothing to keep, and the backup stays as it was.
  run = run_program(run_qlnunpack, "", {dir.path("menu.qln")});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir.path("menu.txt.bak")), "my edits\n");

  write_file(dir.path("menu.txt"), "newer edits\n");
  // The new edits are overwritten without a copy. The backup still holds the first edits, so the
  // option neither makes a backup nor clears away an earlier one.
  run = run_program(run_qlnunpack, "", {"--no-backup", dir.path("menu.qln")});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir.path("menu.txt.bak")), "my edits\n");
  EXPECT_EQ(read_file(dir.path("menu.txt")), native_lines(kExampleListing));

  // A backup that cannot be kept stops the run before the listing is touched.
  write_file(dir.path("menu.txt"), "newest edits\n");
  std::filesystem::remove(dir.path("menu.txt.bak"));
  // A folder under the backup's name makes the backup fail on every platform, without any need to
  // change access rights.
  std::filesystem::create_directory(dir.path("menu.txt.bak"));
  run = run_program(run_qlnunpack, "", {dir.path("menu.qln")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("menu.txt.bak"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(dir.path("menu.txt")), "newest edits\n");

  // Tables are replaced as they always were.
  write_file(dir.path("menu.qln"), "an older table");
  // menu.txt still holds "newest edits", which is no listing, so the first packing has to fail.
  // Only with a proper listing in its place does the second one replace the older table.
  ASSERT_EQ(run_program(run_qlnpack, "", {dir.path("menu.txt")}).status, 1);
  write_file(dir.path("menu.txt"), kExampleListing);
  ASSERT_EQ(run_program(run_qlnpack, "", {dir.path("menu.txt")}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path("menu.qln.bak")));
}

// Repeated identifiers are allowed in a listing and in a table, so both programs warn, name the
// places and keep every entry.
TEST(ArgumentRuns, DuplicateIdentifiersAreNamedAndKept) {
  TempDir dir;
  const std::string listing =
      kListingHead + "^ID = 1 {a}\n\n^ID = 7 {b}\n^ID = 1 {c}\n^ID = 7 {d}\n^ID = 2 {e}\n@\n";
  write_file(dir.path("menu.txt"), listing);
  ProgramRun run = run_program(run_qlnpack, "", {"-q", dir.path("menu.txt")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "qlnpack: warning: " + dir.path("menu.txt") +
                ": 2 identifiers appear more than once: 1 (lines 3 and 6), 7 (lines 5 and 7); the table "
                "keeps every entry\n");
  // Without an earlier listing in the way there can be no notice of a backup, and the warning can
  // be compared as the whole error output.
  std::filesystem::remove(dir.path("menu.txt"));
  run = run_program(run_qlnunpack, "", {"-q", dir.path("menu.qln")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "qlnunpack: warning: " + dir.path("menu.qln") +
                ": 2 identifiers appear more than once: 1 (records 1 and 3), 7 (records 2 and 4); the "
                "listing keeps every record\n");
  EXPECT_NE(read_file(dir.path("menu.txt")).find("^ID = 1 {c}"), std::string::npos);
}

// Unpacks one table into a catalog and a template, then packs these back, chosen once by extension
// and once by --format.
TEST(ArgumentRuns, FormatChoosesListingOrCatalog) {
  TempDir dir;
  write_file(dir.path("menu.qln"), kExampleTable);
  ASSERT_EQ(run_program(run_qlnunpack, "", {"--format=po", dir.path("menu.qln")}).status, 0);
  ASSERT_EQ(run_program(run_qlnunpack, "", {"--format=pot", dir.path("menu.qln")}).status, 0);
  // The catalog starts with the table's text as its own translation, while the template leaves
  // msgstr empty for a translator to fill.
  EXPECT_NE(read_file(dir.path("menu.po")).find(native_lines("msgctxt \"1\"\nmsgid \"Hi\"\nmsgstr \"Hi\"")),
            std::string::npos);
  EXPECT_NE(read_file(dir.path("menu.pot")).find(native_lines("msgctxt \"1\"\nmsgid \"Hi\"\nmsgstr \"\"")),
            std::string::npos);

  // By extension, or by --format whatever the name; the statistics as msgfmt gives them.
  std::filesystem::remove(dir.path("menu.qln"));
  ProgramRun run = run_program(run_qlnpack, "", {dir.path("menu.po")});
  EXPECT_EQ(run.status, 0) << run.err;
  // The table has two strings, "Hi" and an empty one. Only the first has a translation in the
  // catalog; in the template below neither has, which gives 0 and 2. Both still pack into the same
  // table, as an untranslated message falls back to its original text.
  EXPECT_EQ(run.err, "qlnpack: " + dir.path("menu.po") + ": 1 translated message, 1 untranslated message.\n");
  EXPECT_EQ(read_file(dir.path("menu.qln")), kExampleTable);
  std::filesystem::rename(dir.path("menu.pot"), dir.path("menu.catalog"));
  run = run_program(run_qlnpack, "", {"--format=po", "-o", dir.path("t.qln"), dir.path("menu.catalog")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "qlnpack: " + dir.path("menu.catalog") + ": 0 translated messages, 2 untranslated messages.\n");
  EXPECT_EQ(read_file(dir.path("t.qln")), kExampleTable);
  // A listing that happens to end in .po.
  write_file(dir.path("listing.po"), kExampleListing);
  // Here the option has to win over the extension, which alone would have the file read as a
  // catalog.
  EXPECT_EQ(run_program(run_qlnpack, "", {"--format=listing", dir.path("listing.po")}).status, 0);
  EXPECT_EQ(read_file(dir.path("listing.qln")), kExampleTable);
}

// Unpacks one table into each kind of sheet, then packs them back under names that test the choice
// of format, and at last tries --sheet on a file that is no workbook.
TEST(ArgumentRuns, FormatOrExtensionChoosesASheet) {
  TempDir dir;
  write_file(dir.path("menu.qln"), kExampleTable);
  for (const char* format : {"csv", "tsv", "xlsx"}) {
    ProgramRun run =
        run_program(run_qlnunpack, "", {std::string("--format=") + format, dir.path("menu.qln")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(seconds_hidden(run.out),
              dir.path("menu.qln") + " -> " + dir.path("menu.") + format + ": 2 strings, S s\n");
  }
  // The bytes are the same on every platform: a UTF-8 byte order mark first, then lines ending in
  // CR LF, so native_lines is not applied here.
  EXPECT_EQ(read_file(dir.path("menu.csv")),
            "\xEF\xBB\xBFID,Source,Translation\r\n1,\"Hi\",\"\"\r\n2,\"\",\"\"\r\n");

  // By extension, whatever its case, or by --format whatever the name.
  std::filesystem::rename(dir.path("menu.xlsx"), dir.path("MENU.XLSX"));
  std::filesystem::rename(dir.path("menu.tsv"), dir.path("menu.Tsv"));
  // With the extension .txt nothing in the name tells that this is a sheet, so only --format=csv
  // can have it read as one.
  std::filesystem::rename(dir.path("menu.csv"), dir.path("saved.txt"));
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {dir.path("MENU.XLSX")},
           {"--sheet=Sheet1", dir.path("MENU.XLSX")},
           {dir.path("menu.Tsv")},
           {"--format=csv", dir.path("saved.txt")},
           {"--format=xlsx", "-o", dir.path("MENU.qln"), "--sheet", "Sheet1", dir.path("MENU.XLSX")},
       }) {
    // The inputs lead to three different output names. Removing them all before each run makes
    // sure that a table read below was written by that run and not by an earlier one.
    std::filesystem::remove(dir.path("MENU.qln"));
    std::filesystem::remove(dir.path("menu.qln"));
    std::filesystem::remove(dir.path("saved.qln"));
    ProgramRun run = run_program(run_qlnpack, "", arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    // The input is the last argument in each list, and its table is the same name up to the last
    // dot with ".qln" after it. The -o case names that very file, so one check serves them all.
    const std::string input = arguments.back();
    // The Translation cells were left empty by the unpacker, so both rows count as untranslated,
    // and the table gets its texts from the Source cells.
    EXPECT_EQ(run.err, "qlnpack: " + input + ": 0 translated rows, 2 untranslated rows.\n");
    EXPECT_EQ(read_file(input.substr(0, input.rfind('.')) + ".qln"), kExampleTable) << input;
  }
  // --sheet is for workbooks only.
  ProgramRun run = run_program(run_qlnpack, "", {"--sheet=Sheet1", dir.path("saved.txt")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qlnpack: " + dir.path("saved.txt") +
                         ": --sheet names a sheet of a workbook, and this is not read as one (its name does "
                         "not end in .xlsx; --format=xlsx reads it so)\n");
}

// Goes through sheets that cannot be packed and a table that cannot become a sheet. Each must name
// the exact place or identifier, and none may write an output.
TEST(ArgumentRuns, SheetErrorsNameTheirPlaceAndWriteNothing) {
  TempDir dir;
  write_file(dir.path("fr.qln"), "OLD");
  write_file(dir.path("fr.csv"), "ID;Source;Translation\n1;Open;Ouvrir\n2;\"Close\nnow\";\n1;Quit;\n");
  ProgramRun run = run_program(run_qlnpack, "", {dir.path("fr.csv")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qlnpack: " + dir.path("fr.csv") +
                         ":5: the identifier 1 is already in line 2; a sheet's rows are found by their "
                         "identifiers\n");
  EXPECT_EQ(run.out, "");

  // A workbook's cell is named as a formula names it.
  write_file(dir.path("source.qln"), table_of({{1, u"Open"}, {-7, u"Quit"}}));
  ASSERT_EQ(run_program(run_qlnunpack, "", {"--format=xlsx", dir.path("source.qln")}).status, 0);
  std::string workbook = read_file(dir.path("source.xlsx"));
  write_file(dir.path("fr.xlsx"), workbook);
  // The workbook itself is good; only the sheet asked for is missing. The message lists the sheets
  // there are, so that the user can choose one.
  run = run_program(run_qlnpack, "", {"--sheet=Strings", dir.path("fr.xlsx")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qlnpack: " + dir.path("fr.xlsx") +
                         ": the workbook has no sheet named \"Strings\" (it has Sheet1)\n");
  // Rows that no table unpacks to: one identifier twice.
  std::string twice;
  // The writer is used directly, because qlnunpack refuses to write a sheet with a repeated
  // identifier. The headings take row 1, so the two rows are 2 and 3, and the second identifier is
  // in cell A3.
  XlsxWriter writer = start_xlsx(string_sink(twice));
  append_xlsx_row(writer, 5, u"a", {});
  append_xlsx_row(writer, 5, u"b", u"B");
  finish_xlsx(writer);
  write_file(dir.path("fr.xlsx"), twice);
  run = run_program(run_qlnpack, "", {dir.path("fr.xlsx")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "qlnpack: " + dir.path("fr.xlsx") +
                ": Sheet1!A3: the identifier 5 is already in row 2; a sheet's rows are found by their "
                "identifiers\n");
  // A workbook is a ZIP archive, whose directory is at its end, so half the file has lost it. Only
  // the start of the message is compared.
  write_file(dir.path("fr.xlsx"), workbook.substr(0, workbook.size() / 2));
  run = run_program(run_qlnpack, "", {dir.path("fr.xlsx")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("qlnpack: " + dir.path("fr.xlsx") + ": ", 0), 0u) << run.err;
  // Four failed runs had fr.qln as their output, and none of them changed it.
  EXPECT_EQ(read_file(dir.path("fr.qln")), "OLD");
  EXPECT_EQ(dir.listing(), "fr.csv fr.qln fr.xlsx source.qln source.xlsx");

  // What a sheet cannot hold fails the unpacking, naming the identifiers.
  write_file(dir.path("odd.qln"), table_of({{3, u"a"}, {4, std::u16string(1, u'\xD800')}, {3, u"b"}}));
  run = run_program(run_qlnunpack, "", {"--format=tsv", dir.path("odd.qln")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "qlnunpack: " + dir.path("odd.qln") +
                ": a lone surrogate code unit, which is no character, in 1 string (ID 4); a sheet "
                "cannot hold them; and 1 identifier that more than one record carries (ID 3); a "
                "sheet cannot hold them, as its rows are found by them; no sheet written (the listing "
                "forms carry them)\n");
  // odd.qln is the only new name in the folder, so no odd.tsv was begun.
  EXPECT_EQ(dir.listing(), "fr.csv fr.qln fr.xlsx odd.qln source.qln source.xlsx");
}

// Looks at the less obvious ways in which a run could overwrite one of its own inputs, and at what
// a check reports about the output it does not write.
TEST(ArgumentRuns, NoOutputReplacesAnInputAndChecksWriteNothing) {
  TempDir dir;
  write_file(dir.path("en.qln"), kExampleTable);
  write_file(dir.path("ru.qln"), kExampleTable);
  // Here the output is not the table being unpacked but the one given by --source, so a comparison
  // with the main input alone would miss it.
  ProgramRun run = run_program(
      run_qlnunpack, "",
      {"--format=po", "--source=" + dir.path("en.qln"), "-o", dir.path("en.qln"), dir.path("ru.qln")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the output would replace the --source table"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(dir.path("en.qln")), kExampleTable);

  // Nor may the backup of the earlier output replace an input.
  write_file(dir.path("menu.txt"), "edited");
  write_file(dir.path("menu.txt.bak"), kExampleTable);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-o", dir.path("menu.txt"), dir.path("menu.txt.bak")},
        {"--format=po", "-o", dir.path("menu.txt"), dir.path("menu.txt.bak")},
        {"--format=po", "--source=" + dir.path("menu.txt.bak"), "-o", dir.path("menu.txt"),
         dir.path("ru.qln")}}) {
    run = run_program(run_qlnunpack, "", arguments);
    EXPECT_EQ(run.status, 1) << arguments[1];
    EXPECT_NE(run.err.find("would replace the input " + dir.path("menu.txt.bak")), std::string::npos)
        << run.err;
    // Both files are read after each refusal: the run must stop before it makes the backup, not
    // between the backup and the output.
    EXPECT_EQ(read_file(dir.path("menu.txt.bak")), kExampleTable);
    EXPECT_EQ(read_file(dir.path("menu.txt")), "edited");
  }

  // A check tells what would be written, and writes nothing.
  write_file(dir.path("wide.qln"), table_of({{5, u"\u0100"}}));
  run = run_program(run_qlnunpack, "", {"-c", dir.path("wide.qln")});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("wide.txt: would be written as a Unicode listing"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path("wide.txt")));

  // A forced single-byte listing that would read back as UTF-8 is warned of.
  write_file(dir.path("look.qln"), table_of({{5, u"\u0420\u0090"}}));
  run = run_program(run_qlnunpack, "", {"-q", "--encoding=single-byte", dir.path("look.qln")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "qlnunpack: warning: " + dir.path("look.txt") +
                         ": its bytes are also valid UTF-8, so qlnpack reads it as UTF-8 unless given "
                         "--encoding=single-byte\n");
}

// A translation packed against its original: the table has the original's
// identifiers, the checks name the places, and the statuses say what -c and
// --strict make of the findings.
TEST(ArgumentRuns, ATranslationPacksIntoACompleteTableWithItsChecks) {
  TempDir dir;
  write_file(dir.path("en.qln"), table_of({{1, u"Open %s"}, {2, u"Close"}, {3, u"<b>Save</b>"}}));
  // A tool dropped entry 2 and renumbered nothing; entry 3 lost a tag.
  write_file(dir.path("fr.po"),
             "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
             "#: ID:3\nmsgid \"<b>Save</b>\"\nmsgstr \"<b>Sauver\"\n\n"
             "#: ID:1\nmsgid \"Open %s\"\nmsgstr \"Ouvrir %s\"\n");
  const std::string source = "--source=" + dir.path("en.qln"), fr = dir.path("fr.po");
  // The messages come in a fixed order: findings about single entries, then strings missing from
  // the catalog, then the counts. The same text is expected from the plain, the checking and the
  // strict runs, so it is kept in one place.
  const std::string told =
      "qlnpack: warning: " + fr + ":6: ID 3: the translation lacks </b> of its original\n" +
      "qlnpack: warning: " + fr + ": lacks 1 string (ID 2) of " + dir.path("en.qln") +
      ", which a tool may have dropped; the table has its text from " + dir.path("en.qln") +
      "\nqlnpack: " + fr + ": 2 translated, 0 untranslated, 1 missing\n";
  ProgramRun run = run_program(run_qlnpack, "", {source, fr});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, told);
  // The table follows the original's order and has its text for identifier 2. The translation that
  // lost a tag is packed as it is, since a finding is only a warning here.
  EXPECT_EQ(read_file(dir.path("fr.qln")), table_of({{1, u"Ouvrir %s"}, {2, u"Close"}, {3, u"<b>Sauver"}}));

  run = run_program(run_qlnpack, "", {"-c", source, fr});
  EXPECT_EQ(run.status, 0);
  // Two strings come from the catalog and one from the original, so the check counts the three
  // that the complete table would have.
  EXPECT_EQ(run.out, fr + ": 3 strings, no errors\n");
  EXPECT_EQ(run.err, told);

  // Made errors, the findings leave the earlier table as it was.
  write_file(dir.path("fr.qln"), "old");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--strict", source, fr}, {"-c", "--strict", source, fr}}) {
    run = run_program(run_qlnpack, "", arguments);
    EXPECT_EQ(run.status, 1) << arguments[0];
    EXPECT_EQ(run.out, "");
    // The count is 1 although two warnings were printed: the missing string is not a finding of
    // the checks, so --strict does not make it an error.
    EXPECT_EQ(run.err, told + "qlnpack: " + fr +
                           ": the checks found 1 problem, which --strict makes errors: no table written\n");
    EXPECT_EQ(read_file(dir.path("fr.qln")), "old");
  }
  // Without the tag check there is nothing to be strict about.
  run = run_program(run_qlnpack, "", {"--strict", "--checks=printf,braces", "-q", source, fr});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("ID 3"), std::string::npos) << run.err;

  // One unknown name spoils the whole list, though printf is a known check. It counts as a wrong
  // command line, so the status is 2 and not 1.
  run = run_program(run_qlnpack, "", {"--checks=printf,colours", fr});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "qlnpack: unknown check 'colours'; the checks are printf, braces, tags, newlines, whitespace and "
            "length\nTry 'qlnpack --help'.\n");
  EXPECT_EQ(dir.listing(), "en.qln fr.po fr.qln");

  // A plain listing has its lengths checked, and nothing else.
  write_file(dir.path("menu.txt"), kListingHead + "^ID = 1 {Start a new game}\n^ID = 2 {Quit}\n@\n");
  run = run_program(run_qlnpack, "", {"-q", "--max-length=10", dir.path("menu.txt")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "qlnpack: warning: " + dir.path("menu.txt") +
                         ":3: ID 1: the text is 16 code units long, over the maximum of 10\n");
}

// A sheet is a translation as a catalog is: packed against its original it
// gives the complete table, and each translated row is checked against its
// Source cell, the finding named by the row's line in a CSV and by its
// Translation cell in a workbook.
TEST(ArgumentRuns, ASheetPacksIntoACompleteTableWithItsChecks) {
  TempDir dir;
  const std::string original = table_of({{1, u"Open %s"}, {2, u""}, {3, u"<b>Save</b>"}, {4, u"Quit"}});
  write_file(dir.path("en.qln"), original);
  // The sheet qlnunpack writes, as a tool gives it back: the rows with an
  // empty Source and the last one dropped, the others sorted by Source and
  // translated, one of them losing a tag.
  ProgramRun run = run_program(run_qlnunpack, "", {"-q", "--format=csv", dir.path("en.qln")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(read_file(dir.path("en.csv")),
            "\xEF\xBB\xBFID,Source,Translation\r\n1,\"Open %s\",\"\"\r\n2,\"\",\"\"\r\n"
            "3,\"<b>Save</b>\",\"\"\r\n4,\"Quit\",\"\"\r\n");
  write_file(dir.path("fr.csv"),
             "\xEF\xBB\xBFID,Source,Translation\r\n3,\"<b>Save</b>\",\"<b>Sauver\"\r\n"
             "1,\"Open %s\",\"Ouvrir %s\"\r\n");
  const std::string source = "--source=" + dir.path("en.qln"), fr = dir.path("fr.csv");
  const std::string finding =
      "qlnpack: warning: " + fr + ":2: ID 3: the translation lacks </b> of its original\n";
  const std::string told =
      finding + "qlnpack: warning: " + fr + ": lacks 2 strings (ID 2, 4) of " + dir.path("en.qln") +
      ", which a tool may have dropped; the table has their texts from " + dir.path("en.qln") +
      "\nqlnpack: " + fr + ": 2 translated, 0 untranslated, 2 missing\n";
  run = run_program(run_qlnpack, "", {source, fr});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, told);
  // The rows are back in the original's order. The empty text of identifier 2 is restored as an
  // empty string, not left out, and identifier 4 keeps "Quit".
  const std::string complete = table_of({{1, u"Ouvrir %s"}, {2, u""}, {3, u"<b>Sauver"}, {4, u"Quit"}});
  EXPECT_EQ(read_file(dir.path("fr.qln")), complete);

  // Packed on its own, the sheet gives its own rows, checked the same way.
  run = run_program(run_qlnpack, "", {"-c", fr});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, fr + ": 2 strings, no errors\n");
  EXPECT_EQ(run.err, finding + "qlnpack: " + fr + ": 2 translated rows.\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--strict", source, fr}, {"-c", "--strict", fr}}) {
    run = run_program(run_qlnpack, "", arguments);
    EXPECT_EQ(run.status, 1) << arguments[1];
    EXPECT_EQ(run.out, "");
    // The two runs print different messages before the refusal, so only the last one is compared,
    // cut off from the last "qlnpack: " onwards.
    EXPECT_EQ(
        run.err.substr(run.err.rfind("qlnpack: ")),
        "qlnpack: " + fr + ": the checks found 1 problem, which --strict makes errors: no table written\n");
  }
  // With the tag check left out, --strict has nothing to refuse. The warning about missing strings
  // is printed even under -q, which drops only the counts.
  run = run_program(run_qlnpack, "", {"--strict", "--checks=printf", "-q", source, fr});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "qlnpack: warning: " + fr + ": lacks 2 strings (ID 2, 4) of " + dir.path("en.qln") +
                         ", which a tool may have dropped; the table has their texts from " +
                         dir.path("en.qln") + "\n");
  EXPECT_EQ(read_file(dir.path("fr.qln")), complete);

  // A sheet without a Source column is checked against the original table
  // when paired, and only for its lengths on its own.
  write_file(dir.path("bare.csv"), "Key;Target\n1;Ouvrir\n9;Nouveau\n");
  // Identifier 1 is compared with "Open %s" from the original table, as the sheet has no Source
  // cell for it. Identifiers 2, 3 and 4 are filled in, and 9 is put after them instead of being
  // dropped.
  run = run_program(run_qlnpack, "", {"-q", source, dir.path("bare.csv")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "qlnpack: warning: " + dir.path("bare.csv") +
                         ":2: ID 1: the translation lacks %s of its original\nqlnpack: warning: " +
                         dir.path("bare.csv") + ": lacks 3 strings (ID 2, 3, 4) of " + dir.path("en.qln") +
                         ", which a tool may have dropped; the table has their texts from " +
                         dir.path("en.qln") + "\nqlnpack: warning: " + dir.path("bare.csv") +
                         ": 1 string (ID 9) is not in " + dir.path("en.qln") +
                         "; the table has it after the original's strings\n");
  EXPECT_EQ(read_file(dir.path("bare.qln")),
            table_of({{1, u"Ouvrir"}, {2, u""}, {3, u"<b>Save</b>"}, {4, u"Quit"}, {9, u"Nouveau"}}));
  // Alone, the sheet offers no original text, so the missing %s goes unnoticed. "Ouvrir" has
  // exactly 6 code units and passes; "Nouveau" has 7 and is reported, so the maximum itself is
  // still allowed.
  run = run_program(run_qlnpack, "", {"-q", "--max-length=6", dir.path("bare.csv")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "qlnpack: warning: " + dir.path("bare.csv") +
                         ":3: ID 9: the text is 7 code units long, over the maximum of 6\n");

  // A workbook's findings name the Translation cell of the row.
  std::string workbook;
  // Below the headings the rows are 2, 3 and 4, so identifier 1 is in row 3 and its translation in
  // cell C3. The last row is given no translation and counts as untranslated, which is not the
  // same as missing.
  XlsxWriter writer = start_xlsx(string_sink(workbook));
  append_xlsx_row(writer, 4, u"Quit", u"Quitter");
  append_xlsx_row(writer, 1, u"Open %s", u"Ouvrir");
  append_xlsx_row(writer, 3, u"<b>Save</b>", {});
  finish_xlsx(writer);
  write_file(dir.path("fr.xlsx"), workbook);
  const std::string lost = "qlnpack: warning: " + dir.path("fr.xlsx") +
                           ": Sheet1!C3: ID 1: the translation lacks %s of its original\n";
  run = run_program(run_qlnpack, "", {source, dir.path("fr.xlsx")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, lost + "qlnpack: warning: " + dir.path("fr.xlsx") + ": lacks 1 string (ID 2) of " +
                         dir.path("en.qln") +
                         ", which a tool may have dropped; the table has its text from " +
                         dir.path("en.qln") + "\nqlnpack: " + dir.path("fr.xlsx") +
                         ": 2 translated, 1 untranslated, 1 missing\n");
  // Three sources meet in this table: translations for 1 and 4, the untranslated row's own text
  // for 3, and the original table for 2.
  EXPECT_EQ(read_file(dir.path("fr.qln")),
            table_of({{1, u"Ouvrir"}, {2, u""}, {3, u"<b>Save</b>"}, {4, u"Quitter"}}));
  write_file(dir.path("fr.qln"), "old");
  // No --source here: the Source cell "Open %s" is enough to find the loss. The counts are printed
  // before the refusal, and the earlier table stays.
  run = run_program(run_qlnpack, "", {"--strict", dir.path("fr.xlsx")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, lost + "qlnpack: " + dir.path("fr.xlsx") +
                         ": 2 translated rows, 1 untranslated row.\nqlnpack: " + dir.path("fr.xlsx") +
                         ": the checks found 1 problem, which --strict makes errors: no table written\n");
  EXPECT_EQ(read_file(dir.path("fr.qln")), "old");
  // The refused runs and the check added no file of their own to the folder.
  EXPECT_EQ(dir.listing(), "bare.csv bare.qln en.csv en.qln fr.csv fr.qln fr.xlsx");

  // qlnunpack pairs a table with its source only into a catalog or a sheet.
  run = run_program(run_qlnunpack, "", {source, dir.path("fr.qln")});
  // The default output is a listing, which has no place for a second text beside the first. The
  // request is turned down as a wrong command line, with status 2.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "qlnunpack: --source needs --format=po, csv, tsv or xlsx\nTry 'qlnunpack --help'.\n");
}

// A catalog's error at one spot of a line names its column too, as
// msgfmt's do.
TEST(ArgumentRuns, ACatalogsErrorNamesItsColumn) {
  TempDir dir;
  write_file(dir.path("fr.po"), "msgctxt \"1\"\nmsgid \"a\"\nmsgstr \"\"\n\"b\\q\"\n");
  ProgramRun run = run_program(run_qlnpack, "", {dir.path("fr.po")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("qlnpack: " + dir.path("fr.po") + ":4:4: invalid escape sequence", 0), 0u)
      << run.err;
}

// The same table gives the same catalog, so that unpacking it again keeps
// no backup; its dates are the table's, or SOURCE_DATE_EPOCH's.
TEST(ArgumentRuns, UnpackingAgainGivesTheSameCatalog) {
  TempDir dir;
  write_file(dir.path("menu.qln"), kExampleTable);
  const std::vector<std::string> arguments = {"--format=po", "--language=ru", dir.path("menu.qln")};
  ASSERT_EQ(run_program(run_qlnunpack, "", arguments).status, 0);
  const std::string catalog = read_file(dir.path("menu.po"));
  // No project name was given, so the header has the table's file name without its extension.
  EXPECT_NE(catalog.find("Project-Id-Version: menu\\n"), std::string::npos) << catalog;
  EXPECT_NE(catalog.find("Language: ru\\n"), std::string::npos) << catalog;
  // An empty error output means that the second catalog had the same bytes as the first; one that
  // differed would have brought a notice of the backup.
  ProgramRun run = run_program(run_qlnunpack, "", arguments);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir.path("menu.po")), catalog);
  EXPECT_EQ(dir.listing(), "menu.po menu.qln");

  // A table changed since is another table, whose catalog keeps a backup.
  const std::filesystem::path table = dir.root / "menu.qln";
  // The header's dates go only to the minute, so a small change of time might not show in them. A
  // whole day is sure to give another catalog.
  std::filesystem::last_write_time(table, std::filesystem::last_write_time(table) - std::chrono::hours(24));
  run = run_program(run_qlnunpack, "", arguments);
  EXPECT_NE(run.err.find("kept the earlier"), std::string::npos) << run.err;

  const char* before = std::getenv("SOURCE_DATE_EPOCH");
  // The variable is removed again further down, which would lose a value set from outside. Such a
  // value would also take the place of the table's time in the runs above.
  ASSERT_EQ(before, nullptr) << "the test sets SOURCE_DATE_EPOCH itself";
#ifdef _WIN32
  _putenv_s("SOURCE_DATE_EPOCH", "1714557600");
#else
  setenv("SOURCE_DATE_EPOCH", "1714557600", 1);
#endif
  // The program runs in this process, so it sees the variable just set. It is removed right after
  // the run, before any check, so that later tests do not inherit it.
  run = run_program(run_qlnunpack, "", {"--format=pot", dir.path("menu.qln")});
#ifdef _WIN32
  // With an empty value this call removes the variable on Windows, as unsetenv does elsewhere.
  _putenv_s("SOURCE_DATE_EPOCH", "");
#else
  unsetenv("SOURCE_DATE_EPOCH");
#endif
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string dated = read_file(dir.path("menu.pot"));
  // 1714557600 seconds after the start of 1970 is 10:00 UTC on 1 May 2024. The offset +0000 shows
  // that the time is given in UTC, whatever the zone of the machine.
  EXPECT_NE(dated.find("POT-Creation-Date: 2024-05-01 10:00+0000\\n"), std::string::npos) << dated;
  EXPECT_NE(dated.find("PO-Revision-Date: 2024-05-01 10:00+0000\\n"), std::string::npos) << dated;
}

// Windows' shells pass wildcards on, and the programs expand them there;
// elsewhere the shell has, and a "*" is part of a name.
TEST(ArgumentRuns, WildcardsAreExpandedOnWindowsOnly) {
  TempDir dir;
  write_file(dir.path("b.txt"), kExampleListing);
  write_file(dir.path("a.txt"), kExampleListing);
#ifdef _WIN32
  // The folder's name matches "*.txt" but must not be taken for an input.
  std::filesystem::create_directory(dir.path("folder.txt"));
  const std::string pattern = dir.path("*.txt"), none = dir.path("none*.txt");
  // Two patterns match nothing and each gets an error, which makes the status 1. The files of the
  // one between them are still converted, a.txt first although b.txt was written first.
  ProgramRun run = run_program(run_qlnpack, "", {none, pattern, dir.path("?.po")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "qlnpack: " + none + ": no file matches\nqlnpack: " + dir.path("?.po") + ": no file matches\n");
  EXPECT_EQ(seconds_hidden(run.out), dir.path("a.txt") + " -> " + dir.path("a.qln") + ": 2 strings, S s\n" +
                                         dir.path("b.txt") + " -> " + dir.path("b.qln") +
                                         ": 2 strings, S s\n");
  EXPECT_EQ(read_file(dir.path("b.qln")), kExampleTable);

  // One output for what turns out to be several inputs is a wrong command line.
  run = run_program(run_qlnunpack, "", {"-o", dir.path("out.txt"), dir.path("*.qln")});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "qlnunpack: --output names one file, but 2 inputs are given\nTry 'qlnunpack --help'.\n");
  EXPECT_EQ(dir.listing(), "a.qln a.txt b.qln b.txt folder.txt");
#else
  // Here the star is an ordinary character of the name. Only m*.qln may appear: a program that
  // expanded the name itself would still find this file, but a.txt and b.txt must stay without
  // tables.
  write_file(dir.path("m*.txt"), kExampleListing);
  ProgramRun run = run_program(run_qlnpack, "", {dir.path("m*.txt")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.listing(), "a.txt b.txt m*.qln m*.txt");
#endif
}

TEST(Dialogue, ATypedNameInQuotesMayHoldSpaces) {
  TempDir dir;
  std::filesystem::create_directories(dir.path("My Game"));
  write_file(dir.path("My Game/strings.txt"), kExampleListing);
  // std::string first rather than "..." + name, which trips a false alarm
  // of MinGW's GCC 12 at -O3.
  for (const std::string& typed : {std::string("\"") + dir.path("My Game/strings.txt") + "\"\n",
                                   std::string("  \"") + dir.path("My Game/strings") + "\r\n"}) {
    ProgramRun run = run_program(run_qlnpack, typed);
    EXPECT_EQ(run.status, 0) << typed << run.err;
    EXPECT_EQ(read_file(dir.path("My Game/strings.qln")), kExampleTable);
    // Removed so that the second way of typing cannot pass on the table of the first.
    std::filesystem::remove(dir.path("My Game/strings.qln"));
  }
  // A pair of quotes with nothing between them is not an empty line, but once they are taken off
  // no name is left.
  ProgramRun run = run_program(run_qlnpack, "\"\"\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qlnpack: no file name given\n");
}

}  // namespace
}  // namespace qln
