/*
 * Checks outputs that take the place of an earlier file only at commit, and standard output held
 * back in the same way. A typical test creates an output, feeds it through its sink, perhaps
 * patches or restarts it, and commits it or lets it go out of scope. It then compares the bytes
 * and often the folder's listing, so that a leftover temporary file shows up as well as wrong
 * contents. Inner blocks end an output's life early where its cleanup is what the later checks
 * look at. Signals, TMPDIR and descriptors 0 and 1 belong to the whole process, so a change
 * outlasts its test unless it is put back.
 */
#include "program/replacement_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "program/input_file.h"
#include "tests/console_runs.h"
#include "tests/system_files.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;
namespace fs = std::filesystem;

// An output stays at one address for its whole life. With neither a copy nor a move,
// create_replacement can only build its result straight in the caller's variable, which C++17
// guarantees for a returned temporary.
static_assert(!std::is_copy_constructible_v<ReplacementFile> && !std::is_copy_assignable_v<ReplacementFile>);
static_assert(!std::is_move_constructible_v<ReplacementFile> && !std::is_move_assignable_v<ReplacementFile>);

// The folder the new file is in: that of its temporary name, or on Linux,
// for a file that has no name yet, where its descriptor leads.
fs::path folder_of_new_file(const ReplacementFile& output) {
  if (!output.temporary_name.empty()) return fs::path(output.temporary_name).parent_path();
#ifdef __linux__
  // For a file without a name, Linux shows a made-up last component here, such as "/tmp/x/#123
  // (deleted)". Only the part before it is a real path, and that is all that is used.
  const fs::path open_file = fs::read_symlink("/proc/self/fd/" + std::to_string(fileno(output.file.get())));
  return open_file.parent_path();
#else
  // ADD_FAILURE records the failure and goes on; FAIL would not compile here, as it returns
  // nothing from a function that must return a path.
  ADD_FAILURE() << "a new file without a name";
  return {};
#endif
}

// The whole life of an output in one call, for tests that look only at the result. An error from
// any of the three steps reaches the caller, after the output's destructor has run.
CommitResult replace(const std::string& name, std::string_view bytes, FileMode mode = FileMode::binary,
                     Backup backup = Backup::none) {
  ReplacementFile output = create_replacement(name, mode, backup);
  sink_of(output)(bytes);
  return commit(output);
}

TEST(ReplacementFile, ReplacesTheEarlierFileOnlyOnCommit) {
  TempDir dir;
  const std::string name = dir.path("out.qln");
  write_file(name, "OLD");
  {
    ReplacementFile output = create_replacement(name, FileMode::binary);
    sink_of(output)("NEW");
    // The bytes may still be in a buffer or in the new file; either way, a reader of the name sees
    // the earlier contents in full.
    EXPECT_EQ(read_file(name), "OLD");
    // The new file is beside the earlier one: where the system can, without
    // a name until the commit, so that a kill leaves nothing behind; else
    // under a short name of its own.
    EXPECT_TRUE(fs::equivalent(folder_of_new_file(output), dir.root));
    if (makes_nameless_files(dir.root)) {
      EXPECT_EQ(output.temporary_name, "");
      EXPECT_EQ(dir.listing(), "out.qln");
    } else {
      // The listing is in sorted order and '.' sorts before the 'o' of out.qln, so a temporary
      // name comes first.
      EXPECT_TRUE(dir.listing().starts_with(".qln-")) << dir.listing();
    }
    const CommitResult result = commit(output);
    EXPECT_FALSE(result.backup_kept);
  }
  // Read after the block, so this also shows that the destructor leaves a committed file alone.
  EXPECT_EQ(read_file(name), "NEW");
  EXPECT_EQ(dir.listing(), "out.qln");

  // With no earlier file, the commit simply gives the new one its name.
  replace(dir.path("new.qln"), "first");
  EXPECT_EQ(read_file(dir.path("new.qln")), "first");
  EXPECT_EQ(dir.listing(), "new.qln out.qln");
}

// Leaving the block without a commit is how an output is given up, for instance when an exception
// passes through. The destructor alone must clean up.
TEST(ReplacementFile, WithoutACommitLeavesTheEarlierFileAndNoOther) {
  TempDir dir;
  write_file(dir.path("out.qln"), "OLD");
  {
    ReplacementFile output = create_replacement(dir.path("out.qln"), FileMode::binary);
    sink_of(output)("NEW");
  }
  EXPECT_EQ(read_file(dir.path("out.qln")), "OLD");
  EXPECT_EQ(dir.listing(), "out.qln");
}

TEST(ReplacementFile, PatchOverwritesWrittenBytesAndLaterWritesAppend) {
  TempDir dir;
  const std::string name = dir.path("out.qln");
  ReplacementFile output = create_replacement(name, FileMode::binary);
  ByteSink sink = sink_of(output);
  // The length is given because the four zero bytes would otherwise end the string after "HEAD".
  sink(std::string("HEAD\0\0\0\0", 8));
  sink("first");
  // Offsets count from the start of the output. A patch must also put the write position back at
  // the end, or "second" would land at offset 5, over the zeros.
  patch(output, 4, "\x02");
  sink("second");
  patch(output, 0, "h");
  // 8 + 5 + 6 bytes are written by now, so offset 18 is the final 'd' of "second" and a patch
  // there ends exactly at the end. The "!" then makes 20 bytes.
  patch(output, 18, "D");  // the very last byte
  sink("!");
  commit(output);
  EXPECT_EQ(read_file(name), std::string("hEAD\x02\0\0\0firstseconD!", 20));
}

// A patch may only touch bytes already written. Text is refused altogether, since its line ends
// may be converted on the way and an offset would not mean the same place on each system.
TEST(ReplacementFile, PatchOutsideTheWrittenBytesOrOfTextIsAMistake) {
  TempDir dir;
  ReplacementFile binary = create_replacement(dir.path("out.qln"), FileMode::binary);
  sink_of(binary)("1234");
  // Starts inside the four bytes but would end at 5.
  EXPECT_THROW(patch(binary, 3, "ab"), std::logic_error);
  // Even an empty patch must not start past the end, while one at offset 4, exactly the end, is
  // accepted.
  EXPECT_THROW(patch(binary, 5, ""), std::logic_error);
  EXPECT_NO_THROW(patch(binary, 4, ""));
  ReplacementFile text = create_replacement(dir.path("out.txt"), FileMode::text);
  sink_of(text)("1234");
  EXPECT_THROW(patch(text, 0, "a"), std::logic_error);
}

TEST(ReplacementFile, RestartDropsEverythingWritten) {
  for (FileMode mode : {FileMode::binary, FileMode::text}) {
    SCOPED_TRACE(mode == FileMode::binary ? "binary" : "text");
    TempDir dir;
    const std::string name = dir.path("out");
    write_file(name, "OLD");
    ReplacementFile output = create_replacement(name, mode);
    ByteSink sink = sink_of(output);
    // Far longer than what follows the restart, so if the file were only rewound and not cut
    // short, the rest of these 100,001 bytes would show in the result.
    sink(std::string(100000, 'x') + "\n");
    restart(output);
    EXPECT_EQ(output.written, 0u);
    // The sink taken before the restart goes on working; the caller need not fetch another.
    sink("a\nb\n");
    // Offsets start again from zero after a restart, so this changes the new 'a', not an old 'x'.
    if (mode == FileMode::binary) patch(output, 0, "A");
    commit(output);
    EXPECT_EQ(read_file(name), mode == FileMode::binary ? "A\nb\n" : native_lines("a\nb\n"));
    EXPECT_EQ(dir.listing(), "out");
  }
}

// Past a few MiB the bytes are made durable on the side while more come
// (on Linux): whatever happens next, the file must end up whole or gone.
TEST(ReplacementFile, LargeOutputsCommitWholeOrLeaveNothing) {
  // One MiB a block, so 20 MiB in all, well past the size at which the early flushing begins.
  const std::string block(1 << 20, 'x');
  constexpr int kBlocks = 20;
  enum class End { commit, discard, restart_then_commit };
  for (End end : {End::commit, End::discard, End::restart_then_commit}) {
    SCOPED_TRACE(static_cast<int>(end));
    TempDir dir;
    const std::string name = dir.path("out.qln");
    {
      ReplacementFile output = create_replacement(name, FileMode::binary);
      ByteSink sink = sink_of(output);
      for (int i = 0; i < kBlocks; ++i) sink(block);
      // The start of the output may already be on its way to the disk by now, and the patch must
      // still reach the final file.
      patch(output, 0, "HEAD");
      if (end == End::restart_then_commit) {
        restart(output);
        // The same amount again: a restart that kept the old bytes would give 40 MiB, and one that
        // kept the patch would leave "HEAD" at the front.
        for (int i = 0; i < kBlocks; ++i) sink(block);
      }
      // In the discard case the block ends with flushing perhaps still under way, and the
      // destructor has to cope with that.
      if (end != End::discard) commit(output);
    }
    if (end == End::discard) {
      EXPECT_EQ(dir.listing(), "");
      continue;
    }
    const std::string bytes = read_file(name);
    ASSERT_EQ(bytes.size(), block.size() * kBlocks);
    EXPECT_EQ(bytes.substr(0, 4), end == End::commit ? "HEAD" : "xxxx");
    // The search starts at offset 4 to step over "HEAD". Anything but 'x' after it would be a lost
    // or misplaced block.
    EXPECT_EQ(bytes.find_first_not_of('x', 4), std::string::npos);
    EXPECT_EQ(dir.listing(), "out.qln");
  }
}

TEST(ReplacementFile, RefusesWhatIsNeverReplaced) {
  TempDir dir;
  fs::create_directory(dir.path("folder"));
  write_file(dir.path("read-only"), "OLD");
  // Replacing a file by renaming needs write permission on the folder only, so the system itself
  // would let a read-only file be replaced. The refusal has to come from a check of the file.
  fs::permissions(dir.path("read-only"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  struct Case {
    std::string name;
    std::string reason;
  };
  std::vector<Case> cases = {
      {dir.path("folder"), "it is a folder"},
      {dir.path("read-only"), "the file is read-only"},
      {"", "the name is empty"},
  };
#ifndef _WIN32
  cases.push_back({"/dev/null", "it is not a regular file"});
#endif
  // A refusal must leave no trace, so the listing is taken before the first attempt and compared
  // after the last.
  const std::string before = dir.listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The error has to come from the creation, before a caller has spent any work on the bytes.
    const std::string message = error_of([&] { create_replacement(c.name, FileMode::binary); });
    EXPECT_TRUE(message.starts_with("cannot write ")) << message;
    EXPECT_TRUE(message.ends_with(": " + c.reason)) << message;
  }
  EXPECT_EQ(dir.listing(), before);
  EXPECT_EQ(read_file(dir.path("read-only")), "OLD");
}

TEST(ReplacementFile, AMissingFolderIsNamedInTheError) {
  TempDir dir;
  const std::string name = dir.path("missing/out.qln");
  EXPECT_EQ(error_of([&] { create_replacement(name, FileMode::binary); }),
            "cannot write " + name + ": " + std::strerror(ENOENT));
}

// A name's last component may be as long as the system allows, 255 bytes:
// the new file beside it does not make the name longer.
TEST(ReplacementFile, WritesANameOfTheLongestLengthAllowed) {
  TempDir dir;
  // 251 + 4 is exactly 255 bytes, so any suffix added to this name, even one character, would be
  // refused by the system.
  const std::string name = dir.path(std::string(251, 'n') + ".qln");
  replace(name, "first");
  replace(name, "second");
  EXPECT_EQ(read_named(name), "second");
  EXPECT_EQ(dir.listing(), std::string(251, 'n') + ".qln");

  // Its backup's name would be longer than that: no matter while the bytes
  // stay the same, and the commit is refused when they differ.
  replace(name, "second", FileMode::binary, Backup::keep);
  EXPECT_EQ(read_named(name), "second");
  const std::string message = error_of([&] { replace(name, "third", FileMode::binary, Backup::keep); });
  EXPECT_TRUE(message.starts_with("cannot keep the earlier file as " + name + ".bak: ")) << message;
  // The backup is a condition of the commit: if it cannot be made, the earlier file keeps its name
  // and its bytes.
  EXPECT_EQ(read_named(name), "second");
  EXPECT_EQ(dir.listing(), std::string(251, 'n') + ".qln");
}

TEST(ReplacementFile, NamesAreUtf8OnEverySystem) {
  TempDir dir;
  const std::string leaf = "\xD0\x9C\xD0\xB5\xD0\xBD\xD1\x8E-\xE8\x8F\x9C\xE5\x8D\x95.qln";  // Меню-菜单.qln
  // dir.path("") ends with a separator, so the leaf can be appended as raw bytes.
  const std::string name = dir.path("") + leaf;
  replace(name, "first");
  replace(name, "second", FileMode::binary, Backup::keep);
  EXPECT_EQ(read_named(name), "second");
  EXPECT_EQ(read_named(name + ".bak"), "first");
  // Compared as bytes: the system's own names, turned into UTF-8.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.root)) {
    // In C++20 this is a string of char8_t, which does not convert to std::string; hence the copy,
    // unit by unit.
    const std::u8string utf8 = entry.path().filename().u8string();
    names.emplace_back(utf8.begin(), utf8.end());
  }
  // A directory is read in no particular order. Sorted, the leaf comes before the same leaf with
  // ".bak", being its prefix.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{leaf, leaf + ".bak"}));
}

// An empty optional stands for no file at all and an empty string for a file of zero bytes. The
// two must not be mixed up: an empty earlier file is still kept as a backup.
struct BackupCase {
  const char* what;
  std::optional<std::string> earlier;    // the file there before, if any
  std::optional<std::string> older_bak;  // its .bak before, if any
  std::string written;                   // the new file's bytes, written in text mode
  Backup backup;
  std::optional<std::string> bak_after;  // the .bak afterwards, if any
};

TEST(ReplacementFile, KeepsTheEarlierFileAsBakWhenItsBytesDiffer) {
  // The comparison is of bytes as they end up on the disk. That is why the equal case writes its
  // earlier file with native line ends: where those are "\r\n", a plain "same\n" would differ from
  // the converted output.
  const BackupCase cases[] = {
      {"no earlier file", std::nullopt, std::nullopt, "new\n", Backup::keep, std::nullopt},
      {"an edited file", "edited\n", std::nullopt, "new\n", Backup::keep, "edited\n"},
      {"an older backup is replaced", "edited\n", "older\n", "new\n", Backup::keep, "edited\n"},
      {"equal bytes keep nothing", native_lines("same\n"), "older\n", "same\n", Backup::keep, "older\n"},
      {"an empty earlier file differs", "", std::nullopt, "new\n", Backup::keep, ""},
      {"no backup asked", "edited\n", std::nullopt, "new\n", Backup::none, std::nullopt},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string name = dir.path("menu.txt");
    if (c.earlier) write_file(name, *c.earlier);
    if (c.older_bak) write_file(name + ".bak", *c.older_bak);
    const CommitResult result = replace(name, c.written, FileMode::text, c.backup);
    EXPECT_EQ(read_file(name), native_lines(c.written));
    // A backup was made just when the .bak ends up different from before. With "older" replaced by
    // "edited" that is true; in the equal case it is "older" both times, so the result must report
    // nothing kept.
    const bool kept = c.bak_after && c.bak_after != c.older_bak;
    EXPECT_EQ(result.backup_kept, kept);
    EXPECT_EQ(result.backup_name, kept ? name + ".bak" : "");
    if (c.bak_after) {
      EXPECT_EQ(read_file(name + ".bak"), *c.bak_after);
      EXPECT_EQ(dir.listing(), "menu.txt menu.txt.bak");
    } else {
      EXPECT_EQ(dir.listing(), "menu.txt");
    }
  }
}

// With a backup asked for, the .bak is checked at creation as well, so that a run does not produce
// all its bytes only to be refused at the end.
TEST(ReplacementFile, RefusesABakThatCouldNotBeReplacedBeforeWritingAnything) {
  TempDir dir;
  const std::string name = dir.path("menu.txt");
  write_file(name, "edited\n");
  fs::create_directory(name + ".bak");
  EXPECT_EQ(error_of([&] { create_replacement(name, FileMode::text, Backup::keep); }),
            "cannot keep the earlier file as " + name + ".bak: it is a folder");
  // The folder has to go first, as the second half puts a read-only file under the same name.
  fs::remove(name + ".bak");
  write_file(name + ".bak", "older\n");
  fs::permissions(name + ".bak", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(error_of([&] { create_replacement(name, FileMode::text, Backup::keep); }),
            "cannot keep the earlier file as " + name + ".bak: the file is read-only");
  EXPECT_EQ(read_file(name), "edited\n");
  EXPECT_EQ(read_file(name + ".bak"), "older\n");
  EXPECT_EQ(dir.listing(), "menu.txt menu.txt.bak");
}

#ifndef _WIN32

// Paths are relative to the test's folder, except that a leading "ABSOLUTE" in a link's
// destination is replaced by that folder's full path, which is not known until the test runs.
struct LinkCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> links;  // name in the folder -> what it points to
  std::string target;                                      // the file that ends up replaced
  bool target_exists;
};

// Renaming over the name as given would replace the link itself and leave the real file with its
// old bytes. The chain must therefore be followed to its end, each relative step from the folder
// of the link it is in: "../data/real.qln" inside sub leads to data/real.qln.
TEST(ReplacementFile, WritesThroughSymbolicLinksAndKeepsThem) {
  const LinkCase cases[] = {
      {"a relative link", {{"out.qln", "real.qln"}}, "real.qln", true},
      {"a chain through other folders",
       {{"out.qln", "sub/mid.qln"}, {"sub/mid.qln", "../data/real.qln"}},
       "data/real.qln",
       true},
      {"an absolute link", {{"out.qln", "ABSOLUTE/data/real.qln"}}, "data/real.qln", true},
      {"a link to no file yet", {{"out.qln", "data/new.qln"}}, "data/new.qln", false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir.path("sub"));
    fs::create_directory(dir.path("data"));
    const std::string target = dir.path(c.target);
    if (c.target_exists) write_file(target, "OLD");
    for (const auto& [name, points_to] : c.links) {
      std::string to = points_to;
      // "ABSOLUTE" is 8 characters long, so what is left is "/data/real.qln", with its slash.
      if (to.starts_with("ABSOLUTE")) to = dir.root.string() + to.substr(8);
      fs::create_symlink(to, dir.path(name));
    }
    {
      ReplacementFile output = create_replacement(dir.path("out.qln"), FileMode::binary, Backup::keep);
      sink_of(output)("NEW");
      // The new file is made beside the target, so that it can be renamed over it.
      EXPECT_TRUE(fs::equivalent(folder_of_new_file(output), fs::path(target).parent_path()));
      const CommitResult result = commit(output);
      // Only an existing target has bytes to keep; the link to no file yet has none, though a
      // backup is asked for.
      EXPECT_EQ(result.backup_kept, c.target_exists);
    }
    EXPECT_EQ(read_file(target), "NEW");
    if (c.target_exists) {
      // The backup lies beside the target and takes the target's name, not the link's.
      EXPECT_EQ(read_file(target + ".bak"), "OLD");
    }
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(dir.path(link.first))) << link.first;
    // The temporary file could be left in any of the three folders that the links pass through, so
    // all are searched.
    for (const char* folder : {"", "sub", "data"}) {
      for (const auto& entry : fs::directory_iterator(dir.path(folder))) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".qln-")) << entry.path();
      }
    }
  }
}

TEST(ReplacementFile, RefusesALinkToWhatIsNeverReplaced) {
  TempDir dir;
  fs::create_directory(dir.path("folder"));
  write_file(dir.path("read-only"), "OLD");
  fs::permissions(dir.path("read-only"), fs::perms::owner_write, fs::perm_options::remove);
  fs::create_symlink("folder", dir.path("to-folder"));
  fs::create_symlink("read-only", dir.path("to-read-only"));
  fs::create_symlink("/dev/null", dir.path("to-device"));
  // Each of the two links leads to the other. Following them has to end with the system's own
  // error for a loop, not go on forever.
  fs::create_symlink("loop-b", dir.path("loop-a"));
  fs::create_symlink("loop-a", dir.path("loop-b"));
  const std::pair<const char*, std::string> cases[] = {
      {"to-folder", "it is a folder"},
      {"to-read-only", "the file is read-only"},
      {"to-device", "it is not a regular file"},
      {"loop-a", std::strerror(ELOOP)},
  };
  const std::string before = dir.listing();
  for (const auto& [leaf, reason] : cases) {
    SCOPED_TRACE(leaf);
    const std::string name = dir.path(leaf);
    // The message gives the link's name, as the user typed it, and not what it leads to.
    EXPECT_EQ(error_of([&] { create_replacement(name, FileMode::binary); }),
              "cannot write " + name + ": " + reason);
  }
  EXPECT_EQ(dir.listing(), before);
}

// The names that the system gives this process's standard output, and
// links to them, are written as standard output is; other names are files.
TEST(ReplacementFile, KnowsTheNamesOfStandardOutput) {
  TempDir dir;
  fs::create_symlink("/dev/stdout", dir.path("to-stdout"));
  // A regular file that merely has the leaf "stdout". It shows that the answer depends on where a
  // path leads, not on how it is spelled.
  write_file(dir.path("stdout"), "");
  const std::pair<std::string, bool> cases[] = {
      {"/dev/stdout", true},         {"/dev/fd/1", true},    {"/proc/self/fd/1", true},
      {dir.path("to-stdout"), true}, {"/dev/stderr", false}, {"/dev/fd/2", false},
      {dir.path("stdout"), false},   {"stdout", false},      {"-", false},
  };
  for (const auto& [name, standard_output] : cases) {
    EXPECT_EQ(names_standard_output(name), standard_output) << name;
  }
}

#ifdef __linux__
// Another descriptor of the process that leads to a pipe is no file to
// replace; the system would say only that no such file exists.
TEST(ReplacementFile, RefusesADescriptorOfAPipe) {
  // The writing end is used: it could be written to, so the refusal is about what it is and not
  // about how it was opened.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  for (const std::string folder : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string name = folder + std::to_string(ends[1]);
    EXPECT_EQ(
        error_of([&] { create_replacement(name, FileMode::binary); }),
        "cannot write " + name + ": it leads to a pipe or socket that the program was given, not to a file");
  }
  close(ends[0]);
  close(ends[1]);
}
#endif

// The type that a signal handler may assign while ordinary code reads it; volatile makes each
// check read it afresh.
volatile std::sig_atomic_t received = 0;

// Counts SIGTERM instead of its default action while it lives. The commits
// of earlier tests hold the signals past them, as a run's last file does.
struct TerminationCounted {
  TerminationCounted() {
    // Before the count is reset and the handler is set, so that a signal left over from an earlier
    // test is not counted as this one's.
    release_signals_held_past_commit();
    received = 0;
    // The word struct is needed, as sigaction is also the name of the function called below.
    struct sigaction counting = {};
    counting.sa_handler = [](int) { received = received + 1; };
    sigaction(SIGTERM, &counting, &previous);
  }
  ~TerminationCounted() {
    // While the counting handler is still in place: a SIGTERM still held would otherwise meet the
    // earlier action, which by default ends the test program.
    release_signals_held_past_commit();
    sigaction(SIGTERM, &previous, nullptr);
  }
  TerminationCounted(const TerminationCounted&) = delete;
  TerminationCounted& operator=(const TerminationCounted&) = delete;

  struct sigaction previous = {};
};

// The signal is held back while the output exists: the next write fails,
// and the signal takes effect only once the new file is gone. One that is
// pending when the bytes are complete still stops the commit.
TEST(ReplacementFile, AnInterruptionFailsTheNextWriteOrTheCommitAndComesAfterTheCleanup) {
  for (bool at_commit : {false, true}) {
    SCOPED_TRACE(at_commit ? "at the commit" : "at a write");
    TerminationCounted counted;
    TempDir dir;
    const std::string name = dir.path("out.qln");
    write_file(name, "OLD");
    {
      ReplacementFile output = create_replacement(name, FileMode::binary);
      ByteSink sink = sink_of(output);
      sink("part");
      // raise() returns only after the handler has run, unless the signal is blocked. A count of
      // zero right after it therefore proves that the signal is held.
      raise(SIGTERM);
      EXPECT_EQ(received, 0);
      // The cast gives both arms of the conditional the type void, which it needs in order to
      // compile.
      EXPECT_EQ(error_of([&] { at_commit ? (void)commit(output) : sink("more"); }),
                "cannot write " + name + ": interrupted");
      // The error alone does not let the signal through: the output still exists here, and so does
      // its temporary file. Only the end of the block removes both.
      EXPECT_EQ(received, 0);
    }
    EXPECT_EQ(received, 1);
    EXPECT_EQ(read_file(name), "OLD");
    EXPECT_EQ(dir.listing(), "out.qln");
  }
}

// Once the commit has begun, a signal no longer stops it, nor ends the
// process before the run has said so: it comes only when the run releases
// the signals before its next file.
TEST(ReplacementFile, AnInterruptionAfterTheCommitWaitsForTheRunsRelease) {
  TerminationCounted counted;
  TempDir dir;
  const std::string name = dir.path("out.qln");
  write_file(name, "OLD");
  {
    ReplacementFile output = create_replacement(name, FileMode::binary);
    sink_of(output)("NEW");
    commit(output);
    // The output is still alive but already committed. Its destructor must not release the signal,
    // unlike that of an output that was never committed.
    raise(SIGTERM);
  }
  EXPECT_EQ(received, 0);
  EXPECT_EQ(read_file(name), "NEW");
  EXPECT_EQ(dir.listing(), "out.qln");
  release_signals_held_past_commit();
  EXPECT_EQ(received, 1);
}

#endif

TEST(StandardOutputReplacement, WritesItsBytesOnlyOnCommit) {
  TempDir dir;
  const std::string captured = dir.path("captured");
  {
    StreamRedirected redirected(1, open_descriptor(captured, O_WRONLY | O_CREAT | O_TRUNC));
    {
      ReplacementFile dropped = create_stdout_replacement(FileMode::binary);
      // Dropped without a commit, so none of it may reach the captured file, not even when the
      // next output commits.
      sink_of(dropped)("never shown");
    }
    ReplacementFile output = create_stdout_replacement(FileMode::binary);
    EXPECT_EQ(output.name, "standard output");
    ByteSink sink = sink_of(output);
    sink("dropped too");
    restart(output);
    sink(std::string("HEAD\0\0", 6));
    // Bytes that a text stream on Windows would change or take as an end: "\n" alone, "\r\n" and
    // 0x1A. In binary mode they must come out as they went in.
    sink("\n\r\n\x1A");
    patch(output, 4, "\x07");
    // Pushes out whatever stdout might be holding, so that an empty file means nothing was written
    // rather than something still buffered.
    std::fflush(stdout);
    EXPECT_EQ(read_file(captured), "");
    commit(output);
  }
  EXPECT_EQ(read_file(captured), std::string("HEAD\x07\0\n\r\n\x1A", 10));
}

TEST(StandardOutputReplacement, TextGetsThePlatformsLineEnds) {
  TempDir dir;
  const std::string captured = dir.path("captured");
  {
    StreamRedirected redirected(1, open_descriptor(captured, O_WRONLY | O_CREAT | O_TRUNC));
    ReplacementFile output = create_stdout_replacement(FileMode::text);
    // The first line end comes after 70,000 characters, so the conversion is checked deep in the
    // output and not just at its start.
    sink_of(output)(std::string(70000, 'a') + "\nb\n");
    commit(output);
  }
  EXPECT_EQ(read_file(captured), native_lines(std::string(70000, 'a') + "\nb\n"));
}

#ifndef _WIN32

TEST(StandardOutputReplacement, AClosedPipeOrAFullDiskIsAnErrorNotAnEnd) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With no reader left, a write to the pipe fails with EPIPE and raises SIGPIPE, whose default
  // action would end the process before any message.
  close(ends[0]);
  std::vector<std::pair<int, int>> cases = {{ends[1], EPIPE}};
#ifdef __linux__
  cases.push_back({open("/dev/full", O_WRONLY), ENOSPC});
#endif
  for (const auto& [fd, error] : cases) {
    SCOPED_TRACE(std::strerror(error));
    StreamRedirected redirected(1, fd);
    ReplacementFile output = create_stdout_replacement(FileMode::binary);
    // The sink accepts all of this, since the bytes only go to the temporary file. The bad
    // destination is not met until the commit.
    sink_of(output)(std::string(100000, 'x'));
    EXPECT_EQ(error_of([&] { commit(output); }),
              std::string("cannot write standard output: ") + std::strerror(error));
    // A SIGPIPE that was merely blocked would stay pending and strike once unblocked, so it must
    // have been consumed too.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  }
}

// The bytes wait where TMPDIR says, where the user keeps room for them:
// those of standard output, and those of a pipe kept for a second reading.
TEST(StandardOutputReplacement, KeepsItsBytesInTmpdir) {
  const char* before = std::getenv("TMPDIR");
  // Copied, because setenv may invalidate the pointer from getenv. Afterwards the pointer is only
  // compared with null, to tell a variable that was unset from one that was empty.
  const std::string previous = before != nullptr ? before : "";
  TempDir dir;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close_descriptor(ends[1]);
  StreamRedirected redirected(0, ends[0]);
  // A pipe cannot be rewound, so a second reading needs its bytes in a temporary file; this makes
  // it the second user of TMPDIR.
  InputFile piped = open_standard_input();
  setenv("TMPDIR", dir.path("missing").c_str(), 1);
  const std::string missing = error_of([] { create_stdout_replacement(FileMode::binary); });
  const std::string missing_for_input = error_of([&] { keep_for_rewind(piped); });
  setenv("TMPDIR", dir.root.c_str(), 1);
  const std::string present = error_of([] { create_stdout_replacement(FileMode::binary); });
  if (before != nullptr) {
    setenv("TMPDIR", previous.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  const std::string reason = "no temporary file in " + dir.path("missing") + "/: " + std::strerror(ENOENT);
  EXPECT_EQ(missing, "cannot write standard output: " + reason);
  EXPECT_EQ(missing_for_input, "cannot keep the bytes of standard input: " + reason);
  EXPECT_EQ(present, "");
}

// A write past the file-size limit fails as in a full temporary folder:
// the message names the folder, not the stream, for standard output and
// for the bytes of a pipe kept for a second reading.
TEST(StandardOutputReplacement, AFolderThatCannotHoldTheBytesIsNamed) {
  const char* before = std::getenv("TMPDIR");
  const std::string previous = before != nullptr ? before : "";
  TempDir dir;
  setenv("TMPDIR", dir.root.c_str(), 1);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Twice the limit of 4096 set below, yet little enough for the pipe to hold: nothing reads it
  // yet, so a larger write could block for good.
  const std::string piped_bytes(8192, 'x');
  ASSERT_EQ(write(ends[1], piped_bytes.data(), piped_bytes.size()), static_cast<ssize_t>(piped_bytes.size()));
  close_descriptor(ends[1]);
  StreamRedirected redirected(0, ends[0]);
  InputFile piped = open_standard_input();
  // Both temporary files are made before the limit is set, so what fails is writing the bytes and
  // not creating the file.
  ReplacementFile output = create_stdout_replacement(FileMode::binary);
  keep_for_rewind(piped);
  std::string written, kept;
  {
    const FileSizeLimited limited(4096);
    // Buffering decides whether the failure shows in the sink or only at the commit, so both are
    // inside; the message must be the same.
    written = error_of([&] {
      sink_of(output)(std::string(100000, 'x'));
      commit(output);
    });
    kept = error_of([&] { read_all(piped); });
  }
  if (before != nullptr) {
    setenv("TMPDIR", previous.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(written, "cannot write standard output: the temporary folder " + dir.path("") +
                         " cannot hold it: " + std::strerror(EFBIG));
  EXPECT_EQ(kept, "cannot keep the bytes of standard input: the temporary folder " + dir.path("") +
                      " cannot hold them: " + std::strerror(EFBIG));
}

#endif

}  // namespace
}  // namespace qln
