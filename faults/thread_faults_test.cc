// Faults met while a conversion runs on several threads, each with inputs
// of many blocks for every thread: a disk that fills, a kill, an
// interruption while a pipe stalls and an error late in the input, each
// leaving what one thread would have left: the same message and status,
// the earlier output untouched and no stray file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "faults/child_process.h"
#include "faults/fault_checks.h"
#include "format/block_pipeline.h"
#include "format/byte_stream.h"
#include "format/listing_format.h"
#include "format/pack.h"
#include "format/table_format.h"
#include "format/unpack.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;
namespace fs = std::filesystem;

// Given explicitly, whatever the machine has: where it has fewer
// processors, the threads also wait their turn.
constexpr int kManyThreads = 8;

// The listing's entries: some 19 MB, about nine blocks for each thread; its
// table is twice that, its catalog more.
constexpr int kEntries = 200000;

// One conversion of a large file, as a user starts it with file arguments.
struct Conversion {
  std::string what;
  std::string program;  // its path
  std::string name;     // as it starts its messages
  std::vector<std::string> options;
  std::string input;   // the input's name in the folder
  std::string output;  // the output's name there
  // The unpacker keeps the text it replaces as NAME.bak.
  bool backup() const { return name == "qlnunpack"; }
};

const Conversion kConversions[] = {
    {"packing a listing", QLNPACK_PATH, "qlnpack", {}, "strings.txt", "strings.qln"},
    {"unpacking to a listing", QLNUNPACK_PATH, "qlnunpack", {}, "strings.qln", "strings.txt"},
    {"packing a catalog", QLNPACK_PATH, "qlnpack", {"--format=po"}, "strings.po", "strings.qln"},
    {"unpacking to a catalog", QLNUNPACK_PATH, "qlnunpack", {"--format=po"}, "strings.qln", "strings.po"},
};

// A catalog dated the same on every run, whatever its table's time.
const std::vector<std::string> kEnvironment = {"SOURCE_DATE_EPOCH=1700000000"};

ChildOptions run_of(const Conversion& conversion, int threads, const std::string& input,
                    const std::string& output) {
  std::vector<std::string> arguments = {"-q", "--threads=" + std::to_string(threads)};
  arguments.insert(arguments.end(), conversion.options.begin(), conversion.options.end());
  arguments.insert(arguments.end(), {"-o", output, input});
  ChildOptions options{"", {}, arguments};
  options.environment = kEnvironment;
  return options;
}

// The inputs of the conversions, and what each writes at one thread: the
// listing, its table, the catalog unpacked from that table.
struct Inputs {
  std::string listing, table, catalog;
};

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs inputs;
    inputs.listing = large_listing(kEntries);
    inputs.table = pack_listing(inputs.listing);
    TempDir dir;
    write_file(dir.path("strings.qln"), inputs.table);
    const ChildResult result = run_child(
        QLNUNPACK_PATH, run_of(kConversions[3], 1, dir.path("strings.qln"), dir.path("strings.po")));
    if (result.status != 0) throw std::runtime_error("no catalog to pack: " + result.err);
    inputs.catalog = read_file(dir.path("strings.po"));
    return inputs;
  }();
  return made;
}

const std::string& input_of(const Conversion& conversion) {
  if (conversion.input.ends_with(".txt")) return inputs().listing;
  if (conversion.input.ends_with(".po")) return inputs().catalog;
  return inputs().table;
}

const std::string& output_of(const Conversion& conversion) {
  if (conversion.output.ends_with(".txt")) return inputs().listing;
  if (conversion.output.ends_with(".po")) return inputs().catalog;
  return inputs().table;
}

// A folder with the conversion's input and an earlier output "OLD".
struct Workspace {
  explicit Workspace(const Conversion& conversion, const std::string& input)
      : input(dir.path(conversion.input)), output(dir.path(conversion.output)) {
    write_file(this->input, input);
    write_file(output, "OLD");
  }
  std::optional<std::uintmax_t> new_output_size(pid_t pid) const {
    return qln::testing::new_output_size(dir.root, {{input, fs::file_size(input)}, {output, 3}}, pid);
  }

  TempDir dir;
  std::string input, output;
};

// The outputs at one thread and at many are the same bytes, and those of
// the listing's own table: what the other tests expect of a finished run.
TEST(ThreadFaults, TheOutputsAtOneThreadAndAtManyAreTheSame) {
  EXPECT_EQ(unpack_table(inputs().table), inputs().listing);
  ASSERT_NE(inputs().catalog.find("msgctxt \"" + std::to_string(kEntries - 1) + "\""), std::string::npos);
  for (const Conversion& conversion : kConversions) {
    SCOPED_TRACE(conversion.what);
    ASSERT_GT(input_of(conversion).size(), 4 * kManyThreads * kPipelineBlock);
    Workspace work(conversion, input_of(conversion));
    const ChildResult result =
        run_child(conversion.program, run_of(conversion, kManyThreads, work.input, work.output));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(read_file(work.output) == output_of(conversion))
        << "other bytes at " << kManyThreads << " threads";
  }
}

// A file-size limit fails a write as a full disk does, here while other
// threads convert the blocks after it: early in the output, half-way and
// on its last byte, at many threads and at one. A limit of the whole size
// lets the same run succeed.
TEST(ThreadFaults, DiskFillsUpWhileTheThreadsConvert) {
  for (const Conversion& conversion : kConversions) {
    const std::string& input = input_of(conversion);
    const std::uint64_t size = output_of(conversion).size();
    struct Run {
      int threads;
      std::uint64_t limit;
    };
    const Run runs[] = {{kManyThreads, kBlockSize + 7},
                        {kManyThreads, size / 2},
                        {1, size / 2},
                        {kManyThreads, size - 1},
                        {kManyThreads, size}};
    for (const Run& run : runs) {
      SCOPED_TRACE(conversion.what + " at " + std::to_string(run.threads) + " threads, limited to " +
                   std::to_string(run.limit) + " of " + std::to_string(size) + " bytes");
      Workspace work(conversion, input);
      const std::string before = work.dir.listing();
      ChildOptions options = run_of(conversion, run.threads, work.input, work.output);
      options.file_size_limit = run.limit;
      const ChildResult result = run_child(conversion.program, options);
      if (run.limit == size) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(read_file(work.output) == output_of(conversion));
        EXPECT_EQ(fs::exists(work.output + ".bak"), conversion.backup());
        EXPECT_EQ(strays(work.dir, {work.input, work.output}), std::vector<std::string>{})
            << work.dir.listing();
        continue;
      }
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err,
                conversion.name + ": cannot write " + work.output + ": " + std::strerror(EFBIG) + "\n");
      EXPECT_EQ(read_file(work.output), "OLD");
      EXPECT_EQ(work.dir.listing(), before);
    }
  }
}

// SIGKILL while the threads convert and the output grows: the output is
// the earlier file or the whole new one. Where the new file has no name
// until its commit nothing else is left but whole files of the commit's
// last instant; elsewhere at most the temporary file it was writing. The
// kill comes at a quarter, a half and three quarters of the output, and at
// random moments.
TEST(ThreadFaults, KilledWhileTheThreadsConvert) {
  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (const Conversion& conversion : kConversions) {
    const std::string& output = output_of(conversion);
    bool killed_while_writing = false;
    std::optional<std::chrono::microseconds> whole_run;
    // First a whole run, timed (never killed, as no output is twice as
    // long), then the kills at parts of the output, then at random moments.
    for (double part : {2.0, 0.25, 0.5, 0.75, -1.0, -1.0}) {
      Workspace work(conversion, input_of(conversion));
      const bool nameless = makes_nameless_files(work.dir.root);
      const auto wanted =
          static_cast<std::uintmax_t>(std::max(part, 0.0) * static_cast<double>(output.size()));
      std::chrono::microseconds delay{0};
      if (part < 0 && whole_run) {
        delay = std::chrono::microseconds(
            std::uniform_int_distribution<std::int64_t>(0, whole_run->count())(random));
      }
      SCOPED_TRACE(conversion.what + (part > 1 ? " not killed"
                                      : part >= 0
                                          ? " killed at " + std::to_string(part) + " of the output"
                                          : " killed after " + std::to_string(delay.count()) + " us"));
      const auto started = std::chrono::steady_clock::now();
      Child child =
          start_child(conversion.program, run_of(conversion, kManyThreads, work.input, work.output));
      bool killed = false;
      while (!killed && !child_has_ended(child)) {
        const std::optional<std::uintmax_t> written =
            part < 0 ? std::nullopt : work.new_output_size(child.pid);
        if (part < 0 ? std::chrono::steady_clock::now() >= started + delay : written && *written >= wanted) {
          killed = kill(child.pid, SIGKILL) == 0;
        } else {
          ASSERT_LT(std::chrono::steady_clock::now(), started + std::chrono::seconds(120))
              << "the program seems to hang";
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      ChildResult result = finish_child(child);
      if (!killed && !whole_run) {
        whole_run =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
      }
      const std::string now =
          expect_what_a_kill_leaves(result.signal, result.status, result.err, work.dir, work.output,
                                    {work.input, work.output}, output, nameless);
      if (part > 1) {
        EXPECT_NE(result.signal, SIGKILL);
      }
      killed_while_writing |= result.signal == SIGKILL && now == "OLD" && part > 0;
    }
    EXPECT_TRUE(killed_while_writing) << conversion.what << " was never killed while it wrote";
  }
}

// A pipe that gives three quarters of the input, many blocks for every
// thread, and then stalls with its writer still there: Ctrl-C or SIGTERM
// ends the run at once, by that signal, with the earlier output, no stray
// file, and nothing left of the pipe's bytes in the temporary folder,
// whichever thread was waiting for them.
TEST(ThreadFaults, InterruptedWhileAPipeStallsAfterManyBlocks) {
  // A test process that a failed write to the child would otherwise end.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  for (const Conversion& conversion : kConversions) {
    const std::string& input = input_of(conversion);
    for (int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(conversion.what + ", " + strsignal(signal));
      Workspace work(conversion, "");
      const std::string before = work.dir.listing();
      TempDir temporary;
      ChildOptions options = run_of(conversion, kManyThreads, "-", work.output);
      options.input_stays_open = true;
      options.environment.push_back("TMPDIR=" + temporary.root.string());
      Child child = start_child(conversion.program, options);
      const std::size_t part = input.size() / 4 * 3;
      std::atomic<bool> written{false};
      std::thread writer([&] {
        for (std::size_t at = 0; at < part;) {
          const ssize_t put = write(child.in, input.data() + at, part - at);
          if (put <= 0) return;
          at += static_cast<std::size_t>(put);
        }
        written = true;
      });
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      // The program has read all that the pipe gave but what its buffer
      // holds, and written what the blocks before became.
      while (!written || !work.new_output_size(child.pid)) {
        if (std::chrono::steady_clock::now() > give_up || child_has_ended(child)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(written && work.new_output_size(child.pid))
          << "the program read no more than " << (written ? "all" : "part") << " of the pipe's bytes";
      // Long enough for every thread to be waiting for the pipe.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto sent = std::chrono::steady_clock::now();
      ASSERT_EQ(kill(child.pid, signal), 0);
      bool ended = false;
      while (!(ended = child_has_ended(child)) &&
             std::chrono::steady_clock::now() < sent + std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(ended) << "the signal waits for input";
      if (!ended) close(std::exchange(child.in, -1));  // the end of the input frees it
      const ChildResult result = finish_child(child);
      writer.join();
      EXPECT_EQ(result.signal, signal) << result.err;
      EXPECT_EQ(read_file(work.output), "OLD");
      EXPECT_EQ(work.dir.listing(), before);
      EXPECT_EQ(temporary.listing(), "");
    }
  }
  signal(SIGPIPE, previous);
}

// Where each record of a table starts, from its header on.
std::vector<std::size_t> record_offsets(const std::string& table) {
  std::vector<std::size_t> offsets;
  for (std::size_t at = kHeaderSize; at < table.size();) {
    offsets.push_back(at);
    at += kRecordHeadSize + 2 * get_le32(table.data() + at + kLengthOffset);
  }
  return offsets;
}

// The code unit `unit` as the first of the text of the record at `offset`.
void put_unit(std::string& table, std::size_t offset, char16_t unit) {
  table[offset + kRecordHeadSize] = static_cast<char>(unit & 0xFF);
  table[offset + kRecordHeadSize + 1] = static_cast<char>(unit >> 8);
}

// The line of a text that starts with `start`, counted from 1.
std::size_t line_of(const std::string& text, const std::string& start) {
  const std::size_t at = text.find(start);
  return static_cast<std::size_t>(
             std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
         1;
}

// Two faults in late blocks, the second of which the first keeps the
// reading from ever reaching in order, while the blocks before them are
// written: at every count of threads the message is the one-thread run's,
// naming the first fault in the input's order, and nothing is committed.
// A disk that fills a good way before the fault's place in the output
// changes nothing for the packer, which reads its input to the end to tell
// its first fault; the unpacker fails at the write, at every count too.
TEST(ThreadFaults, AnErrorInALateBlockIsTheFirstInTheInputsOrder) {
  const Inputs& in = inputs();
  // Entries three quarters and nine tenths of the way through.
  const std::size_t first = kEntries / 4 * 3, second = kEntries / 10 * 9;
  const auto entry_line = [&](std::size_t ID) { return "^ID = " + std::to_string(ID) + " {"; };

  std::string listing = in.listing;
  const std::size_t first_line = line_of(listing, entry_line(first));
  listing.replace(listing.find(entry_line(first)), entry_line(first).size(), "^ID = x {");
  listing.replace(listing.find(entry_line(second)), entry_line(second).size(), "garbage {");

  // A Unicode listing without its byte order mark and head line, told
  // from its bytes: its reading as UTF-8 stays tentative, and the blocks
  // read ahead might be read again as single-byte, until a line that is
  // not UTF-8, an error here as most of the bytes beyond ASCII are.
  std::string unicode = unpack_table(in.table, nullptr, ListingEncoding::utf8);
  if (unicode.starts_with("\xEF\xBB\xBF")) unicode.erase(0, 3);
  const std::size_t mark = unicode.find(kUnicodeMark);
  ASSERT_NE(mark, std::string::npos);
  unicode.erase(mark, unicode.find('\n', mark) + 1 - mark);
  const std::size_t not_utf8_line = line_of(unicode, entry_line(first));
  for (std::size_t ID : {first, second}) {
    const std::size_t text = unicode.find(entry_line(ID)) + entry_line(ID).size();
    unicode.replace(text, 2, "\xE9x");
  }

  std::string catalog = in.catalog;
  const std::string first_entry = "msgctxt \"" + std::to_string(first) + "\"\n";
  const std::string second_entry = "msgctxt \"" + std::to_string(second) + "\"\n";
  catalog.insert(catalog.find(first_entry), "bogus line\n");
  catalog.insert(catalog.find(second_entry), "msgid\n");
  const std::size_t bogus_line = line_of(catalog, "bogus line\n");

  std::string broken_table = in.table;
  const std::vector<std::size_t> offsets = record_offsets(in.table);
  ASSERT_EQ(offsets.size(), static_cast<std::size_t>(kEntries));
  for (std::size_t index : {first, second})
    put_le32(broken_table.data() + offsets[index] + kLengthOffset, 0xFFFFFFFD);

  // Strings that no catalog holds, told in the report's order, not the
  // table's: every record is read first.
  std::string refused_table = in.table;
  put_unit(refused_table, offsets[first], 0xD800);
  put_unit(refused_table, offsets[second], 0);

  struct Case {
    const Conversion* conversion;
    std::string input;
    std::string message;  // after the program's name and the input's
    std::size_t place;    // the output's bytes before the fault shows
  };
  const std::string record = "record " + std::to_string(first + 1) + " of " + std::to_string(kEntries) +
                             " at offset " + std::to_string(offsets[first]) + ": negative length -3";
  const Case cases[] = {
      {&kConversions[0], listing,
       ":" + std::to_string(first_line) + ": entry line has no identifier (no digit before its \"{\")",
       offsets[first]},
      {&kConversions[0], unicode,
       ":" + std::to_string(not_utf8_line) +
           ": the line is not UTF-8 (a UTF-8 sequence is cut off before its end, at column " +
           std::to_string(entry_line(first).size() + 1) +
           "), though most of the listing's bytes beyond ASCII are: mend the line, or give "
           "--encoding=single-byte to read the listing byte for byte",
       offsets[first]},
      {&kConversions[1], broken_table, ": " + record, in.listing.find(entry_line(first))},
      {&kConversions[2], catalog, ":" + std::to_string(bogus_line) + ":1: unknown keyword \"bogus\"",
       offsets[first]},
      {&kConversions[3], broken_table, ": " + record, in.catalog.find(first_entry)},
      // Told once the whole table is read; nothing is written past the
      // first string refused.
      {&kConversions[3], refused_table,
       ": a zero code unit before the end of the text, in 1 string (ID " + std::to_string(second) +
           "); a catalog cannot hold them; and a lone surrogate code unit, which is no character, " +
           "in 1 string (ID " + std::to_string(first) +
           "); a catalog cannot hold them; no catalog written (the listing forms carry them)",
       in.catalog.find(first_entry)},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.place, 2 * kBlockSize);
    const std::optional<std::uint64_t> limits[] = {std::nullopt, c.place - kBlockSize};
    for (const std::optional<std::uint64_t>& limit : limits) {
      for (int threads : {1, 4, kManyThreads}) {
        SCOPED_TRACE(c.conversion->what + " at " + std::to_string(threads) + " threads" +
                     (limit ? ", limited to " + std::to_string(*limit) + " bytes" : "") + ": " + c.message);
        Workspace work(*c.conversion, c.input);
        const std::string before = work.dir.listing();
        ChildOptions options = run_of(*c.conversion, threads, work.input, work.output);
        options.file_size_limit = limit;
        const ChildResult result = run_child(c.conversion->program, options);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 1);
        const bool write_told = limit && c.conversion->name == "qlnunpack";
        EXPECT_EQ(result.err, c.conversion->name + ": " +
                                  (write_told ? "cannot write " + work.output + ": " + std::strerror(EFBIG)
                                              : work.input + c.message) +
                                  "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(work.output), "OLD");
        EXPECT_EQ(work.dir.listing(), before);
      }
    }
  }
}

}  // namespace
}  // namespace qln
