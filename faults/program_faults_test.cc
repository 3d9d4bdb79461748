// Faults met by the real programs, each started as a child process: outputs
// that cannot be created, a disk that fills up, a kill or an interruption
// part-way, awkward typed names and outputs. Each checks the message, the exit status, that the earlier
// output is untouched and that no stray file is left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "faults/child_process.h"
#include "format/byte_stream.h"
#include "format/listing_format.h"
#include "format/pack.h"
#include "format/unpack.h"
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

// A listing of `count` entries of about a hundred bytes each.
std::string large_listing(int count) {
  std::string listing;
  OutputBuffer out = make_output_buffer(string_sink(listing));
  append_listing_head(out);
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>(i % 3 == 0 ? 0xC0 + i % 64 : 'a' + i % 26);
  for (int ID = 0; ID < count; ++ID) {
    append_entry_start(out, ID);
    append(out, text.substr(0, static_cast<std::size_t>(60 + ID % 40)));
    append_entry_end(out);
  }
  append_closing_marker(out);
  flush(out);
  return listing;
}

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

// How far the program has got with its new output, wherever it writes it:
// nothing while the folder holds only the input and the earlier output.
std::optional<std::uintmax_t> new_output_size(const Workspace& work) {
  std::optional<std::uintmax_t> largest;
  for (const auto& entry : fs::directory_iterator(work.dir.root)) {
    std::error_code gone;
    const std::uintmax_t size = fs::file_size(entry.path(), gone);
    if (gone || entry.path() == work.input_path()) continue;
    if (entry.path() == work.output_path() && size == std::size("OLD") - 1) continue;
    largest = std::max(largest.value_or(0), size);
  }
  return largest;
}

std::size_t entry_count(const TempDir& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.root), {}));
}

// SIGKILL leaves the program no moment to clean up, so the new file it was
// writing stays behind under its temporary name: that cannot be helped. What
// must hold is that the output is either the earlier file or the whole new
// one, never a part. The kill comes when the new file appears, when half of
// it is written and when all of it is (the program then makes it durable and
// renames it).
TEST(ProgramFaults, KilledPartWayLeavesTheOldOutputOrTheWholeNewOne) {
  const std::string listing = large_listing(200000);
  for (const Program* program : kPrograms) {
    const std::string input = input_for(*program, listing);
    const std::string output = program->convert(input);
    bool killed_while_writing = false;
    for (double part : {0.0, 0.5, 1.0}) {
      SCOPED_TRACE(program->name + " killed at " + std::to_string(part) + " of the output");
      Workspace work(*program, input);
      const auto wanted = static_cast<std::uintmax_t>(part * static_cast<double>(output.size()));
      Child child = start_child(program->path, {work.typed(), {}, {}});
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      bool killed = false;
      while (!killed && !child_has_ended(child)) {
        const std::optional<std::uintmax_t> written = new_output_size(work);
        if (written && *written >= wanted) {
          killed = kill(child.pid, SIGKILL) == 0;
        } else {
          ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the program seems to hang";
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      ChildResult result = finish_child(child);
      const std::string now = read_file(work.output_path());
      EXPECT_TRUE(now == "OLD" || now == output) << "a partial output of " << now.size() << " bytes";
      EXPECT_LE(entry_count(work.dir), 3u) << "more than the one temporary file: " << work.dir.listing();
      if (result.signal != SIGKILL) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(now, output);
        EXPECT_EQ(entry_count(work.dir), 2u) << work.dir.listing();
      }
      killed_while_writing |= result.signal == SIGKILL && now == "OLD" && part > 0;
    }
    EXPECT_TRUE(killed_while_writing) << program->name << " was never killed while it wrote";
  }
}

// Ctrl-C, SIGTERM and SIGHUP while the new output is being written end the
// program by that signal, as they would have, but only once its new file is
// removed: the folder holds the earlier output untouched and nothing else.
// A signal that comes after the last write lets the output be put in place
// first. Each comes when half of the new output is written.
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
          const std::optional<std::uintmax_t> written = new_output_size(work);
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
          EXPECT_TRUE(now == "OLD" || now == output) << "a partial output of " << now.size() << " bytes";
          interrupted_while_writing |= now == "OLD";
        }
        EXPECT_EQ(entry_count(work.dir), 2u) << work.dir.listing();
      }
      EXPECT_TRUE(interrupted_while_writing) << "never interrupted while it wrote";
    }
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
    while (entry_count(work.dir) < 3) {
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

    // Standard output as the output: the spool outgrows the limit, nothing is
    // written there, and the status says so.
    result = run_child(program->path, {"", kBlockSize + 7, {"-q", "-o", "-", work.input_path()}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
  }
}

// An output name of the longest length a folder's entry may have, and one
// that is a symbolic link, which is written through and stays a link.
TEST(ProgramFaults, LongestOutputNamesAndLinksAreWritten) {
  for (const Program* program : kPrograms) {
    SCOPED_TRACE(program->name);
    TempDir dir;
    const std::string stem = "N" + std::string(250, 'n');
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
