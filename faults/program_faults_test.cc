// Faults met by the real programs, each started as a child process: outputs
// that cannot be created, a disk that fills up, a kill or an interruption
// part-way, awkward typed names and outputs. Each checks the message, the exit status, that the earlier
// output is untouched and that no stray file is left.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/mount.h>
#endif
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "faults/child_process.h"
#include "faults/fault_checks.h"
#include "format/byte_stream.h"
#include "format/listing_format.h"
#include "format/pack.h"
#include "format/sheet.h"
#include "format/unpack.h"
#include "format/unpack_sheet.h"
#include "tests/fixtures.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;
namespace fs = std::filesystem;

struct Program {
  std::string name;  // as it starts its messages
  std::string path;
  std::string input_extension;
  std::string output_extension;
  int unreadable_status;                           // when the input cannot be read
  std::string rejection;                           // what it prints then on standard output
  std::string (*convert)(std::string_view input);  // the same work in-process
};

std::string unpack(std::string_view table) { return unpack_table(table); }
std::string pack_it(std::string_view listing) { return pack_listing(listing); }

const Program kPack{"qlnpack", QLNPACK_PATH, ".txt", ".qln", 1, "", pack_it};
const Program kUnpack{"qlnunpack", QLNUNPACK_PATH, ".qln", ".txt", 255, "Entered Filename isn't Quillane\n",
                      unpack};
const Program* const kPrograms[] = {&kPack, &kUnpack};

// What a program reads: a listing for the packer, its table for the unpacker.
std::string input_for(const Program& program, const std::string& listing) {
  return &program == &kPack ? listing : pack_it(listing);
}

std::string small_input(const Program& program) { return input_for(program, kExampleListing); }

// A folder holding the input "strings" and an earlier output "OLD".
struct Workspace {
  explicit Workspace(const Program& program, const std::string& input) : program(program) {
    write_file(input_path(), input);
    write_file(output_path(), "OLD");
  }
  std::string typed() const { return dir.path("strings") + "\n"; }
  std::string input_path() const { return dir.path("strings" + program.input_extension); }
  std::string output_path() const { return dir.path("strings" + program.output_extension); }

  const Program& program;
  TempDir dir;
};

// The run failed with `message` as its only line on standard error and left
// the same names in the folder as `before` lists: no stray file. Whether the
// earlier output kept its bytes is the caller's to check.
void expect_failed_cleanly(const ChildResult& result, int status, const std::string& message,
                           const TempDir& dir, const std::string& before) {
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.err, message);
  EXPECT_EQ(result.out.find("time "), std::string::npos) << result.out;
  EXPECT_EQ(dir.listing(), before);
}

TEST(ProgramFaults, OutputNameIsAFolder) {
  for (const Program* program : kPrograms) {
    SCOPED_TRACE(program->name);
    Workspace work(*program, small_input(*program));
    fs::remove(work.output_path());
    fs::create_directory(work.output_path());
    write_file(work.output_path() + "/keep", "kept");
    const std::string before = work.dir.listing();

    ChildResult result = run_child(program->path, {work.typed(), {}, {}});
    expect_failed_cleanly(result, 1,
                          program->name + ": cannot write " + work.output_path() + ": it is a folder\n",
                          work.dir, before);
    EXPECT_EQ(read_file(work.output_path() + "/keep"), "kept");
    EXPECT_EQ(fs::directory_iterator(work.output_path())->path().filename(), "keep");
  }
}

// The input is a named pipe in a folder that the test removes once the
// program has opened it, so the program reads all of its input and then
// finds no folder to write its output in.
TEST(ProgramFaults, OutputFolderNoLongerExists) {
  for (const Program* program : kPrograms) {
    SCOPED_TRACE(program->name);
    TempDir dir;
    const std::string folder = dir.path("sub");
    const std::string pipe = folder + "/strings" + program->input_extension;
    fs::create_directory(folder);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);

    Child child = start_child(program->path, {folder + "/strings\n", {}, {}});
    int writer = -1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
           !child_has_ended(child) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(writer, 0) << "the program never opened its input";
    fcntl(writer, F_SETFL, 0);
    fs::remove(pipe);
    fs::remove(folder);
    const std::string input = small_input(*program);
    EXPECT_EQ(write(writer, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(writer);

    ChildResult result = finish_child(child);
    expect_failed_cleanly(result, 1,
                          program->name + ": cannot write " + folder + "/strings" +
                              program->output_extension + ": " + std::strerror(ENOENT) + "\n",
                          dir, "");
  }
}

// A file-size limit makes every write past it fail as on a full disk: on the
// first byte, inside the header, in the middle and on the very last byte.
// A limit of the whole size lets the same run succeed, which shows that the
// others fail only for the limit.
TEST(ProgramFaults, DiskFillsUpWhileWriting) {
  const std::string listing = large_listing(30000);
  for (const Program* program : kPrograms) {
    const std::string input = input_for(*program, listing);
    const std::string output = program->convert(input);
    ASSERT_GT(output.size(), 2 * kBlockSize);
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{10}, std::uint64_t{kBlockSize + 7},
                                std::uint64_t{output.size() - 1}, std::uint64_t{output.size()}}) {
      // No program under ThreadSanitizer outlives a limit of 0: its runtime
      // dies of the signal that the program ignores.
      if (limit == 0 && under_thread_sanitizer()) continue;
      SCOPED_TRACE(program->name + " limited to " + std::to_string(limit) + " of " +
                   std::to_string(output.size()) + " bytes");
      Workspace work(*program, input);
      const std::string before = work.dir.listing();
      ChildResult result = run_child(program->path, {work.typed(), limit, {}});
      if (limit == output.size()) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(work.output_path()), output);
        // The unpacker keeps the listing it replaced.
        const bool backup = program->output_extension == ".txt";
        EXPECT_EQ(work.dir.listing(), before + (backup ? " strings.txt.bak" : ""));
        continue;
      }
      expect_failed_cleanly(
          result, 1,
          program->name + ": cannot write " + work.output_path() + ": " + std::strerror(EFBIG) + "\n",
          work.dir, before);
      EXPECT_EQ(read_file(work.output_path()), "OLD");
    }
  }
}

// How far the program `pid` has got with its new output: nothing while the
// folder holds only the input and the earlier output.
std::optional<std::uintmax_t> new_output_size(const Workspace& work, pid_t pid) {
  return qln::testing::new_output_size(
      work.dir.root, {{work.input_path(), fs::file_size(work.input_path())}, {work.output_path(), 3}}, pid);
}

// SIGKILL leaves the program no moment to clean up. The output must be
// either the earlier file or the whole new one, never a part. Where the new
// file has no name until it is complete, nothing else is left either, but
// in the last instant of the commit the new file, named, whole, and the
// earlier bytes on their way to the backup; elsewhere the new file it was
// writing stays behind under its temporary name. The kill comes when the
// new file appears, when half of it is written and when all of it is (the
// program then makes it durable and renames it), and at random moments.
TEST(ProgramFaults, KilledPartWayLeavesTheOldOutputOrTheWholeNewOne) {
  const std::string listing = large_listing(200000);
  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (const Program* program : kPrograms) {
    const std::string input = input_for(*program, listing);
    const std::string output = program->convert(input);
    bool killed_while_writing = false;
    std::optional<std::chrono::microseconds> whole_run;
    // First a whole run, timed (never killed, as no output is twice as
    // long), then the kills at parts of the output, then at random moments.
    const std::vector<double> parts = {2.0, 0.0, 0.5, 1.0, -1, -1, -1, -1, -1};
    for (double part : parts) {
      Workspace work(*program, input);
      const bool nameless = makes_nameless_files(work.dir.root);
      const auto wanted =
          static_cast<std::uintmax_t>(std::max(part, 0.0) * static_cast<double>(output.size()));
      const auto started = std::chrono::steady_clock::now();
      std::chrono::microseconds delay{0};
      if (part < 0 && whole_run) {
        delay = std::chrono::microseconds(
            std::uniform_int_distribution<std::int64_t>(0, whole_run->count())(random));
      }
      SCOPED_TRACE(program->name + (part > 1    ? " not killed"
                                    : part >= 0 ? " killed at " + std::to_string(part) + " of the output"
                                                : " killed after " + std::to_string(delay.count()) + " us"));
      Child child = start_child(program->path, {work.typed(), {}, {}});
      const auto give_up = started + std::chrono::seconds(60);
      bool killed = false;
      while (!killed && !child_has_ended(child)) {
        const std::optional<std::uintmax_t> written =
            part < 0 ? std::nullopt : new_output_size(work, child.pid);
        if (part < 0 ? std::chrono::steady_clock::now() >= started + delay : written && *written >= wanted) {
          killed = kill(child.pid, SIGKILL) == 0;
        } else {
          ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the program seems to hang";
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      ChildResult result = finish_child(child);
      if (!killed && !whole_run) {
        whole_run =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
      }
      const std::string now =
          expect_what_a_kill_leaves(result.signal, result.status, result.err, work.dir, work.output_path(),
                                    {work.input_path(), work.output_path()}, output, nameless);
      if (part > 1) {
        EXPECT_NE(result.signal, SIGKILL);
      }
      killed_while_writing |= result.signal == SIGKILL && now == "OLD" && part > 0;
    }
    EXPECT_TRUE(killed_while_writing) << program->name << " was never killed while it wrote";
  }
}

// Ctrl-C, SIGTERM and SIGHUP while the new output is being written end the
// program by that signal, as they would have, but only once its new file is
// removed: the folder holds the earlier output untouched and nothing else.
// Each comes when half of the new output is written.
TEST(ProgramFaults, InterruptedPartWayLeavesNoStrayFile) {
  const std::string listing = large_listing(200000);
  for (const Program* program : kPrograms) {
    const std::string input = input_for(*program, listing);
    const std::string output = program->convert(input);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(program->name + " interrupted by " + strsignal(signal));
      bool interrupted_while_writing = false;
      // A fast disk may finish before the signal; a few tries find one that does not.
      for (int attempt = 0; attempt < 5 && !interrupted_while_writing; ++attempt) {
        Workspace work(*program, input);
        Child child = start_child(program->path, {work.typed(), {}, {}});
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool sent = false;
        while (!sent && !child_has_ended(child)) {
          const std::optional<std::uintmax_t> written = new_output_size(work, child.pid);
          if (written && *written >= output.size() / 2) {
            sent = kill(child.pid, signal) == 0;
          } else {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the program seems to hang";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }
        ChildResult result = finish_child(child);
        const std::string now = read_file(work.output_path());
        if (result.signal == 0) {
          EXPECT_EQ(result.status, 0) << result.err;
          EXPECT_EQ(now, output);
        } else {
          EXPECT_EQ(result.signal, signal);
          EXPECT_EQ(now, "OLD") << "replaced, yet the status says the run was stopped";
          interrupted_while_writing = true;
        }
        EXPECT_TRUE(strays(work.dir, {work.input_path(), work.output_path()}).empty()) << work.dir.listing();
      }
      EXPECT_TRUE(interrupted_while_writing) << "never interrupted while it wrote";
    }
  }
}

// A termination signal at any moment of a run with one or two files, also
// right at the end: either it ends the run, and every output that the run
// has not reported is the earlier file, or the run finishes, reports each
// file and exits with 0. An output replaced without its summary line, or a
// stray file, is never left.
TEST(ProgramFaults, InterruptedAtAnyMomentChangesNothingUnreported) {
  const std::string listing = large_listing(40000);
  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (const Program* program : kPrograms) {
    const std::string input = input_for(*program, listing);
    const std::string output = program->convert(input);
    std::chrono::microseconds whole_run{0};
    int stopped = 0, finished = 0;
    for (int run = 0; run < 30; ++run) {
      Workspace work(*program, input);
      std::vector<std::string> inputs = {work.input_path()}, outputs = {work.output_path()};
      if (run % 2 == 1) {
        inputs.push_back(work.dir.path("second" + program->input_extension));
        outputs.push_back(work.dir.path("second" + program->output_extension));
        write_file(inputs.back(), input);
        write_file(outputs.back(), "OLD");
      }
      // The first run of each kind is timed; the others are sent a signal at
      // a moment up to a little past how long that took.
      const std::int64_t longest = whole_run.count() * (run % 2 == 1 ? 2 : 1) * 5 / 4;
      const std::chrono::microseconds delay{
          run < 2 ? 0 : std::uniform_int_distribution<std::int64_t>(0, longest)(random)};
      const int signal = signals[run % 3];
      SCOPED_TRACE(program->name + ", " + std::to_string(inputs.size()) + " files, " + strsignal(signal) +
                   " after " + std::to_string(delay.count()) + " us");
      const auto started = std::chrono::steady_clock::now();
      Child child = start_child(program->path, {"", {}, inputs});
      if (run >= 2) {
        std::this_thread::sleep_for(delay);
        kill(child.pid, signal);
      }
      ChildResult result = finish_child(child);
      if (run == 0)
        whole_run =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
      bool last_replaced = false;
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string now = read_file(outputs[i]);
        const bool reported = result.out.find(inputs[i] + " -> " + outputs[i] + ": ") != std::string::npos;
        const bool replaced = now == output;
        EXPECT_TRUE(replaced || now == "OLD")
            << outputs[i] << ": a partial output of " << now.size() << " bytes";
        EXPECT_EQ(reported, replaced)
            << outputs[i] << (replaced ? " replaced without" : " not replaced, with")
            << " its summary line; status " << result.status << ", signal " << result.signal;
        // The unpacker keeps what it replaced, and only that.
        const bool backup = program->output_extension == ".txt" && replaced;
        EXPECT_EQ(fs::exists(outputs[i] + ".bak"), backup) << outputs[i];
        last_replaced = replaced;
      }
      if (result.signal == 0) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(last_replaced) << "status 0, yet not every output is replaced";
        ++finished;
      } else {
        EXPECT_EQ(result.signal, signal) << result.err;
        EXPECT_FALSE(last_replaced) << "every output replaced, yet the status says the run was stopped";
        ++stopped;
      }
      std::vector<std::string> expected = inputs;
      expected.insert(expected.end(), outputs.begin(), outputs.end());
      EXPECT_TRUE(strays(work.dir, expected).empty()) << work.dir.listing();
    }
    RecordProperty(program->name + " stopped", stopped);
    RecordProperty(program->name + " finished", finished);
  }
}

// A pipe whose writer stalls once the new output exists, as a generator or
// a slow network would: a termination signal still ends the run at once,
// leaving the earlier output and no stray file, instead of waiting for the
// writer.
TEST(ProgramFaults, InterruptedWhileAPipeStallsLeavesNoStrayFile) {
  const std::string listing = large_listing(30000);
  // A test process that a failed write to the child would otherwise end.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  for (const Program* program : kPrograms) {
    SCOPED_TRACE(program->name);
    const std::string input = input_for(*program, listing);
    Workspace work(*program, "");
    Child child = start_child(program->path, {"", {}, {"-q", "-o", work.output_path(), "-"}, true});
    // More than either program reads before it makes its output.
    const std::size_t part = std::min(input.size() - 1, kBlockSize + kBlockSize / 2);
    ASSERT_EQ(write(child.in, input.data(), part), static_cast<ssize_t>(part));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!new_output_size(work, child.pid)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no new output appeared";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(child.pid, SIGINT), 0);
    while (!child_has_ended(child)) {
      ASSERT_LT(std::chrono::steady_clock::now(), sent + std::chrono::seconds(10))
          << "the signal waits for input";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ChildResult result = finish_child(child);
    EXPECT_EQ(result.signal, SIGINT) << result.err;
    EXPECT_EQ(read_file(work.output_path()), "OLD");
    EXPECT_EQ(entry_count(work.dir), 2u) << work.dir.listing();
  }
  signal(SIGPIPE, previous);
}

// The same guarantees with file arguments: a disk that fills up part-way
// leaves the earlier output and no stray file, also when standard output is
// the output, and the other files of the run are still converted.
TEST(ProgramFaults, ArgumentRunsFailCleanlyToo) {
  const std::string listing = large_listing(30000);
  for (const Program* program : kPrograms) {
    SCOPED_TRACE(program->name);
    Workspace work(*program, input_for(*program, listing));
    write_file(work.dir.path("small" + program->input_extension), small_input(*program));
    const std::string before = work.dir.listing();
    ChildResult result = run_child(
        program->path,
        {"", kBlockSize + 7, {"-q", work.input_path(), work.dir.path("small" + program->input_extension)}});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err,
              program->name + ": cannot write " + work.output_path() + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(read_file(work.output_path()), "OLD");
    EXPECT_EQ(read_file(work.dir.path("small" + program->output_extension)),
              program->convert(small_input(*program)));
    EXPECT_EQ(work.dir.listing(), "small.qln small.txt strings.qln strings.txt");

    // Standard output as the output: the spool in the temporary folder
    // outgrows the limit, nothing is written there, and the message blames
    // the folder, not the stream.
    ChildOptions to_standard_output{"", kBlockSize + 7, {"-q", "-o", "-", work.input_path()}};
    to_standard_output.environment = {"TMPDIR=" + work.dir.root.string()};
    result = run_child(program->path, to_standard_output);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, program->name + ": cannot write standard output: the temporary folder " +
                              work.dir.path("") + " cannot hold it: " + std::strerror(EFBIG) + "\n");
  }
}

// A temporary folder that is full: the message names it, and standard
// output gets nothing. It needs a small file system of its own, which only
// a privileged test can mount.
TEST(ProgramFaults, AFullTemporaryFolderIsNamed) {
  TempDir dir;
  const std::string folder = dir.path("small");
  fs::create_directory(folder);
#ifdef __linux__
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no small file system to fill: " << std::strerror(errno);
  }
  struct Unmounted {
    ~Unmounted() { umount2(folder.c_str(), MNT_DETACH); }
    const std::string& folder;
  } unmounted{folder};
#else
  GTEST_SKIP() << "no small file system to fill";
#endif
  const std::string listing = large_listing(30000);
  for (const Program* program : kPrograms) {
    SCOPED_TRACE(program->name);
    Workspace work(*program, input_for(*program, listing));
    ChildOptions options{"", {}, {"-o", "-", work.input_path()}};
    options.environment = {"TMPDIR=" + folder};
    ChildResult result = run_child(program->path, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, program->name + ": cannot write standard output: the temporary folder " + folder +
                              "/ cannot hold it: " + std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(entry_count(work.dir), 2u) << work.dir.listing();
  }
}

// A workbook whose texts hardly shrink when deflated, of `count` rows.
std::string large_workbook(int count) {
  std::mt19937 random(7);
  std::vector<std::pair<std::int32_t, std::u16string>> strings;
  for (int ID = 0; ID < count; ++ID) {
    std::u16string text;
    for (int i = 0; i < 40; ++i) text.push_back(static_cast<char16_t>(u'!' + random() % 90));
    strings.emplace_back(ID, text);
  }
  return unpack_to_sheet(table_of(strings), SheetFormat::xlsx);
}

// A sheet differs from a listing where it is written and read: a workbook
// is a zip container whose end is written last and read first, and a CSV's
// rows end in CR LF. A disk that fills up while either is written leaves
// the earlier sheet and no stray file, at any byte; a limit of the whole
// size lets the same run succeed.
TEST(SheetFaults, DiskFillsUpWhileWritingASheet) {
  const std::string table = pack_listing(large_listing(30000));
  for (const SheetFormat format : {SheetFormat::xlsx, SheetFormat::csv}) {
    const std::string name = format == SheetFormat::xlsx ? "xlsx" : "csv";
    const std::string sheet = unpack_to_sheet(table, format);
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{10}, std::uint64_t{sheet.size() / 2},
                                std::uint64_t{sheet.size() - 1}, std::uint64_t{sheet.size()}}) {
      // As for a listing: ThreadSanitizer's runtime dies of a limit of 0.
      if (limit == 0 && under_thread_sanitizer()) continue;
      SCOPED_TRACE(name + " limited to " + std::to_string(limit) + " of " + std::to_string(sheet.size()) +
                   " bytes");
      TempDir dir;
      write_file(dir.path("strings.qln"), table);
      write_file(dir.path("strings." + name), "OLD");
      ChildResult result =
          run_child(QLNUNPACK_PATH, {"", limit, {"-q", "--format=" + name, dir.path("strings.qln")}});
      if (limit == sheet.size()) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(dir.path("strings." + name)), sheet);
        EXPECT_EQ(dir.listing(), format == SheetFormat::xlsx ? "strings.qln strings.xlsx strings.xlsx.bak"
                                                             : "strings.csv strings.csv.bak strings.qln");
        continue;
      }
      expect_failed_cleanly(
          result, 1,
          "qlnunpack: cannot write " + dir.path("strings." + name) + ": " + std::strerror(EFBIG) + "\n", dir,
          format == SheetFormat::xlsx ? "strings.qln strings.xlsx" : "strings.csv strings.qln");
      EXPECT_EQ(read_file(dir.path("strings." + name)), "OLD");
    }
  }
}

// A workbook from a pipe is kept in the temporary folder until it has
// ended, and only then read: a folder that cannot hold it is named, and
// nothing is written.
TEST(SheetFaults, AWorkbookFromAPipeThatTheTemporaryFolderCannotHold) {
  const std::string workbook = large_workbook(30000);
  // A test process that a failed write to the child would otherwise end.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  write_file(dir.path("strings.qln"), "OLD");
  ChildOptions options{
      "", workbook.size() / 2, {"-q", "--format=xlsx", "-o", dir.path("strings.qln"), "-"}, true};
  options.environment = {"TMPDIR=" + dir.root.string()};
  const auto piped = [&] {
    Child child = start_child(QLNPACK_PATH, options);
    std::thread writer([&] {
      for (std::size_t at = 0; at < workbook.size();) {
        const ssize_t put = write(child.in, workbook.data() + at, workbook.size() - at);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      close(child.in);
      child.in = -1;
    });
    ChildResult result = finish_child(child);
    writer.join();
    return result;
  };
  expect_failed_cleanly(piped(), 1,
                        "qlnpack: cannot keep the bytes of standard input: the temporary folder " +
                            dir.path("") + " cannot hold them: " + std::strerror(EFBIG) + "\n",
                        dir, "strings.qln");
  EXPECT_EQ(read_file(dir.path("strings.qln")), "OLD");

  // With room, the same pipe packs.
  options.file_size_limit.reset();
  const ChildResult result = piped();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.listing(), "strings.qln");
  EXPECT_EQ(read_file(dir.path("strings.qln")).size(), 16 + 30000u * (4 + 1 + 4 + 41 * 2));
  signal(SIGPIPE, previous);
}

// A workbook's writer that stalls part-way, before the program has all of
// it and so before any output exists: a termination signal ends the run at
// once, and neither the folder of the output nor the temporary folder
// keeps anything of it.
TEST(SheetFaults, InterruptedWhileAWorkbookArrivesLeavesNothing) {
  const std::string workbook = large_workbook(30000);
  const auto previous = signal(SIGPIPE, SIG_IGN);
  TempDir dir, temporary;
  write_file(dir.path("strings.qln"), "OLD");
  ChildOptions options{"", {}, {"-q", "--format=xlsx", "-o", dir.path("strings.qln"), "-"}, true};
  options.environment = {"TMPDIR=" + temporary.root.string()};
  Child child = start_child(QLNPACK_PATH, options);
  ASSERT_EQ(write(child.in, workbook.data(), workbook.size() / 2), static_cast<ssize_t>(workbook.size() / 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  while (!child_has_ended(child)) {
    ASSERT_LT(std::chrono::steady_clock::now(), sent + std::chrono::seconds(10))
        << "the signal waits for input";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ChildResult result = finish_child(child);
  EXPECT_EQ(result.signal, SIGTERM) << result.err;
  EXPECT_EQ(read_file(dir.path("strings.qln")), "OLD");
  EXPECT_EQ(dir.listing(), "strings.qln");
  EXPECT_EQ(temporary.listing(), "");
  signal(SIGPIPE, previous);
}

// Memory that runs out while a string of many megabytes is held: the run
// fails naming what it could not hold (a table has no lines), the earlier
// output stays, and nothing else is left.
TEST(ProgramFaults, MemoryThatRunsOutNamesWhatCouldNotBeHeld) {
  if (under_address_sanitizer() || under_thread_sanitizer())
    GTEST_SKIP() << "the sanitizers need more address space than any limit";
  const std::string text(32 << 20, 'a');
  const std::string listing = kListingHead + "^ID = 1 {Hi}\n^ID = 2 {" + text + "}\n@\n";
  const std::string catalog =
      "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
      "msgctxt \"2\"\nmsgid \"x\"\nmsgstr \"" +
      text + "\"\n";
  const std::string table = pack_it(kListingHead + "^ID = 2 {" + text.substr(0, text.size() / 2) + "}\n@\n");
  struct Case {
    const Program* program;
    std::string input;
    std::string extension;  // of the input
    std::vector<std::string> options;
    std::string held;
  };
  const Case cases[] = {
      {&kPack, listing, ".txt", {}, "one of its lines"},
      {&kPack, catalog, ".po", {}, "the strings of one of its entries"},
      {&kUnpack, table, ".qln", {}, "the code units of one of its records"},
      {&kUnpack, table, ".qln", {"--format=po", "-o"}, "the code units of one of its records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program->name + " " + c.extension + " " + c.held);
    TempDir dir;
    const std::string input = dir.path("strings" + c.extension);
    const std::string output = dir.path("strings.out");
    write_file(input, c.input);
    write_file(output, "OLD");
    std::vector<std::string> arguments = c.options;
    if (arguments.empty()) arguments.push_back("-o");
    arguments.push_back(output);
    arguments.push_back(input);
    ChildOptions options{"", {}, arguments};
    options.memory_limit = std::uint64_t{48} << 20;
    ChildResult result = run_child(c.program->path, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(
        result.err.ends_with(c.program->name + ": " + input + ": not enough memory to hold " + c.held + "\n"))
        << result.err;
    EXPECT_EQ(read_file(output), "OLD");
    EXPECT_EQ(entry_count(dir), 2u) << dir.listing();
  }
}

// /dev/stdout is standard output, whatever that is: the bytes go there as
// for -o -, and the summary to standard error. Another descriptor of the
// process that leads to a pipe is refused, saying why.
TEST(ProgramFaults, DevStdoutIsStandardOutputWhereverItLeads) {
  for (const Program* program : kPrograms) {
    SCOPED_TRACE(program->name);
    Workspace work(*program, small_input(*program));
    const std::string output = program->convert(small_input(*program));
    const std::string summary = work.input_path() + " -> standard output: 2 strings, ";
    const std::vector<std::string> arguments = {"-o", "/dev/stdout", work.input_path()};

    ChildResult result = run_child(program->path, {"", {}, arguments});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, output);
    EXPECT_TRUE(result.err.starts_with(summary)) << result.err;

    // A file the shell opened for appending keeps what it held.
    const std::string file = work.dir.path("appended");
    write_file(file, "EARLIER");
    ChildOptions to_file{"", {}, arguments};
    to_file.standard_output = open(file.c_str(), O_WRONLY | O_APPEND);
    result = run_child(program->path, to_file);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(file), "EARLIER" + output);
    EXPECT_EQ(read_file(work.output_path()), "OLD");
    EXPECT_EQ(entry_count(work.dir), 3u) << work.dir.listing();

    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0) {
      ChildOptions to_terminal{"", {}, {"-q", "-o", "/dev/stdout", work.input_path()}};
      to_terminal.standard_output = open(ptsname(terminal), O_WRONLY | O_NOCTTY);
      result = run_child(program->path, to_terminal);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
    }
    if (terminal >= 0) close(terminal);

    result = run_child(program->path, {"", {}, {"-o", "/dev/stderr", work.input_path()}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, program->name +
                              ": cannot write /dev/stderr: it leads to a pipe or socket that the program was "
                              "given, not to a file\n");
    EXPECT_EQ(entry_count(work.dir), 3u) << work.dir.listing();
  }
}

// An output name of the longest length a folder's entry may have, and one
// that is a symbolic link, which is written through and stays a link.
TEST(ProgramFaults, LongestOutputNamesAndLinksAreWritten) {
  for (const Program* program : kPrograms) {
    SCOPED_TRACE(program->name);
    TempDir dir;
    std::string stem(251, 'n');
    stem[0] = 'N';
    write_file(dir.path(stem + program->input_extension), small_input(*program));
    ChildResult result = run_child(program->path, {dir.path(stem) + "\n", {}, {}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir.path(stem + program->output_extension)), program->convert(small_input(*program)));

    Workspace work(*program, small_input(*program));
    fs::create_directory(work.dir.path("real"));
    write_file(work.dir.path("real/target"), "OLD");
    fs::remove(work.output_path());
    fs::create_symlink("real/target", work.output_path());
    const std::string before = work.dir.listing();
    result = run_child(program->path, {work.typed(), {}, {}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(work.output_path()));
    EXPECT_EQ(read_file(work.dir.path("real/target")), program->convert(small_input(*program)));
    EXPECT_EQ(work.dir.listing(), before);
    EXPECT_EQ(fs::directory_iterator(work.dir.path("real"))->path().filename(), "target");
  }
}

TEST(ProgramFaults, TypedNamesThatEndWithTheInputOrNameNoFileToRead) {
  for (const Program* program : kPrograms) {
    SCOPED_TRACE(program->name);
    const std::string no_name = program->name + ": no file name given\n";
    for (const char* input : {"", " \n\t "}) {
      TempDir dir;
      ChildResult result = run_child(program->path, {input, {}, {}});
      expect_failed_cleanly(result, 1, no_name, dir, "");
    }

    // The name is the last thing in the input, with no line end after it,
    // and the wait for a key ends with the input.
    Workspace ended(*program, small_input(*program));
    ChildResult result = run_child(program->path, {ended.dir.path("strings"), {}, {}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(ended.output_path()), program->convert(small_input(*program)));
    EXPECT_TRUE(result.out.ends_with("Press any key to continue . . . \n")) << result.out;

    struct Case {
      const char* what;
      std::string typed;   // in the folder
      std::string reason;  // why the input cannot be opened
      bool input_is_folder;
      bool earlier_output;  // whether an output can be there
    };
    const Case cases[] = {
        {"a 300-byte name", std::string(300, 'n'), std::strerror(ENAMETOOLONG), false, false},
        {"a missing folder", "missing/strings", std::strerror(ENOENT), false, false},
        {"the typed name is a folder", "strings", std::strerror(ENOENT), false, true},
        {"the input's name is a folder", "strings", "it is a folder", true, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TempDir dir;
      const std::string input_path = dir.path(c.typed + program->input_extension);
      const std::string output_path = dir.path(c.typed + program->output_extension);
      fs::create_directory(dir.path("strings"));
      if (c.input_is_folder) fs::create_directory(input_path);
      if (c.earlier_output) write_file(output_path, "OLD");
      const std::string before = dir.listing();

      ChildResult result = run_child(program->path, {dir.path(c.typed) + "\n", {}, {}});
      expect_failed_cleanly(result, program->unreadable_status,
                            program->name + ": cannot open " + input_path + ": " + c.reason + "\n", dir,
                            before);
      EXPECT_NE(result.out.find(program->rejection), std::string::npos);
      if (c.earlier_output) {
        EXPECT_EQ(read_file(output_path), "OLD");
      }
    }
  }
}

TEST(ProgramFaults, LongTypedNamesThroughNestedFoldersAreUsedWhole) {
  for (const Program* program : kPrograms) {
    SCOPED_TRACE(program->name);
    TempDir dir;
    std::string typed = dir.path("");
    for (int depth = 0; depth < 8; ++depth) {
      typed += std::string(50, static_cast<char>('a' + depth)) + "/";
      fs::create_directory(typed);
    }
    typed += "strings";
    ASSERT_GT(typed.size(), 400u);
    write_file(typed + program->input_extension, small_input(*program));
    ChildResult result = run_child(program->path, {typed + "\n", {}, {}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(typed + program->output_extension), program->convert(small_input(*program)));
  }
}

}  // namespace
}  // namespace qln
