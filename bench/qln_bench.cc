// The benchmark: generates a listing in each form, single-byte and Unicode,
// packs it with qlnpack, unpacks the table with qlnunpack, checks that the
// listing came back byte for byte, and times both programs side by side with
// reference commands on the same files:
//
//   packing:   cat of the table into a file (copying what the packer makes)
//              and iconv from the listing's encoding (CP1251 or UTF-8) to
//              UTF-16LE;
//   unpacking: cat of the table into a file and iconv from UTF-16LE (the
//              listing in that form) back to the listing's encoding.
//
// In the same runs it times the sheets, CSV, TSV and XLSX, and the PO
// catalog each way beside the Unicode listing: qlnunpack --format=F of the
// Unicode table, and qlnpack of the sheet or catalog it wrote, checked to
// give the table back byte for byte. A sheet or catalog refuses an
// identifier that two records share, so their table is the Unicode one
// with each repeated identifier made unique (a negative one, which the
// generator never gives), its strings the same. A workbook holds at most
// 1,048,575 records, so larger sizes leave XLSX out. The sheets are judged
// beside the Unicode listing's conversions on one thread (--threads=1),
// timed in the same runs, as their targets were set before the listing's
// conversions took several; the catalogs beside them as they run by
// default.
//
// The programs make their output durable with fsync before they rename it
// into place, so each reference is also timed with an fsync of its output
// once it has ended. Every command is started here, without a shell, so that
// wait4 gives its own peak resident memory. Runs of the commands alternate,
// and the medians are shown.
//
//   qln_bench [--strings N[,N...]] [--runs R] [--dir DIR]
//
// The files go to three folders made in DIR and removed again. The exit
// status is 1 when a command failed or a conversion came back different; the
// targets are shown as met or missed but leave the status alone.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string label;
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  std::string folder;             // where it runs
  std::string input;              // piped to standard input
  std::string output;             // standard output goes here, or to /dev/null
  std::string result;             // the file it makes, removed before each run
  bool sync_output = false;       // fsync standard output once it has ended
};

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
};

int open_or_fail(const std::string& name, int flags) {
  int fd = open(name.c_str(), flags, 0666);
  if (fd < 0) throw Failure("cannot open " + name + ": " + std::strerror(errno));
  return fd;
}

// Runs the command once. The clock covers the start of the process, its
// run and, when asked, the fsync of its output.
Sample run(const Command& command) {
  if (!command.result.empty()) fs::remove(command.result);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw Failure("cannot make a pipe");
  // The name and a line feed fit any pipe's buffer, so writing ahead is safe.
  if (write(pipe_ends[1], command.input.data(), command.input.size()) !=
      static_cast<ssize_t>(command.input.size())) {
    throw Failure("cannot write to a pipe");
  }
  close(pipe_ends[1]);
  const int out = command.output.empty() ? open_or_fail("/dev/null", O_WRONLY)
                                         : open_or_fail(command.output, O_WRONLY | O_CREAT | O_TRUNC);
  // The programs' notes and warnings (such as the generated listings'
  // repeated identifiers) would fill the report; a failure shows in the status.
  const int quiet = open_or_fail("/dev/null", O_WRONLY);
  std::vector<char*> argv;
  for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(command.folder.c_str()) != 0 || dup2(pipe_ends[0], 0) < 0 || dup2(out, 1) < 0 ||
        dup2(quiet, 2) < 0) {
      _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) throw Failure("cannot start " + command.argv[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) throw Failure("lost " + command.argv[0]);
  const bool synced = !command.sync_output || fsync(out) == 0;
  const auto end = std::chrono::steady_clock::now();
  close(out);
  close(quiet);
  close(pipe_ends[0]);

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !synced) {
    throw Failure(command.label + " failed (" + command.argv[0] +
                  (WIFEXITED(status) ? ", status " + std::to_string(WEXITSTATUS(status)) : "") + ")");
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// The first offset where the files differ, or nothing to say when they match.
std::string difference(const std::string& expected, const std::string& actual) {
  std::ifstream a(expected, std::ios::binary), b(actual, std::ios::binary);
  if (!a || !b) return "cannot read " + (a ? actual : expected);
  std::vector<char> block_a(1 << 20), block_b(1 << 20);
  std::uint64_t offset = 0;
  for (;;) {
    a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    const auto got_a = static_cast<std::size_t>(a.gcount()), got_b = static_cast<std::size_t>(b.gcount());
    const auto mismatch = std::mismatch(
        block_a.begin(), block_a.begin() + static_cast<long>(std::min(got_a, got_b)), block_b.begin());
    const auto same = static_cast<std::uint64_t>(mismatch.first - block_a.begin());
    if (same < std::min(got_a, got_b) || got_a != got_b) {
      return actual + " differs from " + expected + " at byte " + std::to_string(offset + same);
    }
    if (got_a == 0) return "";
    offset += got_a;
  }
}

void expect_same(const std::string& expected, const std::string& actual) {
  std::string why = difference(expected, actual);
  if (!why.empty()) throw Failure(why);
}

// Writes the input files out to the disk, so that their writeback does not
// run under the timed commands.
void make_durable(const std::string& name) {
  int fd = open_or_fail(name, O_RDONLY);
  fsync(fd);
  close(fd);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
  Command command;
  std::vector<double> seconds = {};
  long peak_kib = 0;
};

struct Group {
  std::string title;
  std::uint64_t bytes = 0;  // what MB/s counts: the program's input
  std::vector<Row> rows;    // the program first, then its references
  double cat_target = 1;    // the program's time at most this times cat + fsync
};

double median_seconds(const Row& row) { return median(row.seconds); }

// Rows of a group, in this order.
enum RowIndex { kProgram, kCat, kCatSynced, kIconv, kIconvSynced };

// The targets for time are set for a listing of this many strings; the ones
// for memory hold for it and for larger ones.
constexpr std::uint64_t kTargetStrings = 1000000;
constexpr double kIconvTarget = 0.5;
constexpr double kPeakMibTarget = 8;
// Beyond that, for the blocks that the threads convert at once.
constexpr double kThreadBuffersMib = 24;
// Per string: its ID, and at the end at most two bytes for the two bit sets
// (4 to 8 bits each) that pick the IDs that may repeat.
constexpr double kDuplicateCheckBytes = 6;

void print_group(const Group& group, std::uint64_t strings) {
  const double program = median_seconds(group.rows[kProgram]);
  std::printf("  %-36s %8s %8s %10s %11s\n", group.title.c_str(), "wall s", "MB/s", "peak RSS", "program/it");
  for (const Row& row : group.rows) {
    const double seconds = median_seconds(row);
    std::printf("  %-36s %8.3f %8.0f %6.1f MiB", row.command.label.c_str(), seconds,
                static_cast<double>(group.bytes) / 1e6 / seconds, static_cast<double>(row.peak_kib) / 1024);
    if (&row != &group.rows[kProgram]) std::printf(" %11.2f", program / seconds);
    std::printf("\n");
  }
  // The targets, against references that make their output as durable as
  // the programs do.
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const double to_cat = program / median_seconds(group.rows[kCatSynced]);
  std::printf("  ratio to copying the table durably: %.2f", to_cat);
  if (strings == kTargetStrings)
    std::printf(" (at most %.1f) %s", group.cat_target, verdict(to_cat <= group.cat_target));
  std::printf("\n");
  if (strings < kTargetStrings) return;
  std::printf("  targets:");
  if (strings == kTargetStrings) {
    const double to_iconv = program / median_seconds(group.rows[kIconvSynced]);
    std::printf(" %.2fx iconv + fsync (at most %.1f) %s,", to_iconv, kIconvTarget,
                verdict(to_iconv <= kIconvTarget));
  }
  // What the duplicate-identifier check keeps per string, which the memory
  // target leaves out.
  const double peak_mib = static_cast<double>(group.rows[kProgram].peak_kib) / 1024;
  const double kept_mib = static_cast<double>(strings) * kDuplicateCheckBytes / (1024.0 * 1024.0);
  const double beyond = peak_mib - kept_mib;
  std::printf(
      " peak RSS %.1f MiB, %.1f beyond the duplicate check's %.1f (at most %.0f + %.0f for the threads) %s\n",
      peak_mib, beyond, kept_mib, kPeakMibTarget, kThreadBuffersMib,
      verdict(beyond <= kPeakMibTarget + kThreadBuffersMib));
}

// The Unicode listing's conversion in one direction on one thread
// (--threads=1), which the sheets are judged against: their targets were
// set against the listing's time when its conversions ran on one thread,
// and they stay against that time.
struct OneThread {
  std::string title;
  std::uint64_t bytes = 0;  // the program's input
  Row row;
  std::string expected;  // what it must make
};

// A sheet's or catalog's conversion in one direction, timed beside the
// Unicode listing's conversion in that direction: a sheet's beside the
// listing's on one thread (`one_thread`, an index of those), a catalog's
// beside the listing's as the programs run by default (`listing_group`, an
// index of the groups).
struct SheetGroup {
  std::string title;
  std::uint64_t bytes = 0;  // the program's input
  Row row;
  std::size_t listing_group = 0;
  std::size_t one_thread = 0;
  double time_target = 1.5;  // at most this times the listing's
  bool catalog = false;      // judged beside the listing on all threads, its memory target the listings'
};

constexpr double kSheetPeakMibTarget = 16;

void print_one_thread(const OneThread& listing) {
  const double seconds = median_seconds(listing.row);
  std::printf("  %-36s %8.3f %8.0f %6.1f MiB   what the sheets are judged beside\n", listing.title.c_str(),
              seconds, static_cast<double>(listing.bytes) / 1e6 / seconds,
              static_cast<double>(listing.row.peak_kib) / 1024);
}

void print_sheet_group(const SheetGroup& group, const std::vector<Group>& groups,
                       const std::vector<OneThread>& one_thread, std::uint64_t strings) {
  const double seconds = median_seconds(group.row);
  const Row& listing =
      group.catalog ? groups[group.listing_group].rows[kProgram] : one_thread[group.one_thread].row;
  const std::string& listing_title =
      group.catalog ? groups[group.listing_group].title : one_thread[group.one_thread].title;
  const double ratio = seconds / median_seconds(listing);
  const double peak_mib = static_cast<double>(group.row.peak_kib) / 1024;
  std::printf("  %-36s %8.3f %8.0f %6.1f MiB %6.2fx the listing's (%s, %.3f s)", group.title.c_str(), seconds,
              static_cast<double>(group.bytes) / 1e6 / seconds, peak_mib, ratio, listing_title.c_str(),
              median_seconds(listing));
  if (strings == kTargetStrings) {
    const double kept_mib = static_cast<double>(strings) * kDuplicateCheckBytes / (1024.0 * 1024.0);
    const double peak_target =
        group.catalog ? kept_mib + kPeakMibTarget + kThreadBuffersMib : kSheetPeakMibTarget;
    std::printf(": time (at most %.1fx) %s, memory (at most %.1f MiB) %s", group.time_target,
                ratio <= group.time_target ? "met" : "MISSED", peak_target,
                peak_mib <= peak_target ? "met" : "MISSED");
  }
  std::printf("\n");
}

// The table's records in the file `from` again in `to`, each identifier
// that an earlier record carries replaced by a new negative one. Returns
// how many were replaced.
std::uint64_t unique_ids_copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kHeader = 16, kRecordHead = 9;  // ID, bl, length
  const auto le32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(table[at + static_cast<std::size_t>(i)]);
    return value;
  };
  std::vector<std::int32_t> ids;
  std::vector<std::size_t> places;
  for (std::size_t at = kHeader; at + kRecordHead <= table.size();) {
    ids.push_back(static_cast<std::int32_t>(le32(at)));
    places.push_back(at);
    at += kRecordHead + 2 * std::size_t{le32(at + 5)};
  }
  std::vector<std::int32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::int32_t> seen;
  std::int32_t fresh = 0;
  std::uint64_t replaced = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto range = std::equal_range(sorted.begin(), sorted.end(), ids[i]);
    if (range.second - range.first == 1) continue;
    // Repeated: the first record keeps it, the others get new ones.
    if (std::find(seen.begin(), seen.end(), ids[i]) == seen.end()) {
      seen.push_back(ids[i]);
      continue;
    }
    const auto ID = static_cast<std::uint32_t>(--fresh);
    for (std::size_t k = 0; k < 4; ++k) table[places[i] + k] = static_cast<char>(ID >> (8 * k) & 0xFF);
    ++replaced;
  }
  std::ofstream(to, std::ios::binary) << table;
  return replaced;
}

// The same in a child process: the benchmark's own peak memory is where
// every command it starts begins counting, so it holds no table itself.
std::uint64_t write_with_unique_ids(const std::string& from, const std::string& to) {
  int ends[2];
  if (pipe(ends) != 0) throw Failure("cannot make a pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    try {
      const std::uint64_t replaced = unique_ids_copy(from, to);
      _exit(write(ends[1], &replaced, sizeof replaced) == sizeof replaced ? 0 : 1);
    } catch (const std::exception&) {
      _exit(1);
    }
  }
  close(ends[1]);
  if (child < 0) throw Failure("cannot start a process");
  std::uint64_t replaced = 0;
  const bool got = read(ends[0], &replaced, sizeof replaced) == sizeof replaced;
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Failure("cannot write " + to);
  return replaced;
}

struct SizeResult {
  std::uint64_t strings = 0;
  std::vector<Group> groups;
};

// One form of the listing: its files and the commands that make them.
struct Form {
  std::string name;      // "single-byte" or "Unicode"
  std::string typed;     // the name typed to both programs
  std::string encoding;  // iconv's name for the listing's encoding
  std::string listing, table, unpacked, unpack_input, utf16;
  Command pack, unpack, to_utf16, from_utf16;
};

// `typed` is the name typed to the programs, `base` the files' name made from it.
Form make_form(const std::string& dir, const std::string& name, const std::string& typed,
               const std::string& base, const std::string& encoding) {
  Form form;
  form.name = name;
  form.typed = typed + "\n";
  form.encoding = encoding;
  form.listing = dir + "/pack/" + base + ".txt";
  form.table = dir + "/pack/" + base + ".qln";
  form.unpacked = dir + "/unpack/" + base + ".txt";
  form.unpack_input = dir + "/unpack/" + base + ".qln";
  form.utf16 = dir + "/ref/" + base + ".utf16";
  const std::string ref_out = dir + "/ref/out";
  form.pack = {"qlnpack", {QLNPACK}, dir + "/pack", form.typed, "", form.table, false};
  form.unpack = {"qlnunpack", {QLNUNPACK}, dir + "/unpack", form.typed, "", form.unpacked, false};
  form.to_utf16 = {"iconv " + encoding + " -> UTF-16LE",
                   {"iconv", "-f", encoding, "-t", "UTF-16LE", form.listing},
                   dir,
                   "",
                   ref_out,
                   "",
                   false};
  form.from_utf16 = {"iconv UTF-16LE -> " + encoding,
                     {"iconv", "-f", "UTF-16LE", "-t", encoding, form.utf16},
                     dir,
                     "",
                     ref_out,
                     "",
                     false};
  return form;
}

SizeResult bench_size(const std::string& dir, std::uint64_t strings, int runs) {
  const std::string pack_dir = dir + "/pack", unpack_dir = dir + "/unpack", ref_dir = dir + "/ref",
                    sheet_dir = dir + "/sheet";
  const auto folders = {pack_dir, unpack_dir, ref_dir, sheet_dir};
  for (const auto& folder : folders) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  const std::string ref_out = ref_dir + "/out";
  std::vector<Form> forms = {make_form(dir, "single-byte", "bench", "Bench", "CP1251"),
                             make_form(dir, "Unicode", "uni", "Uni", "UTF-8")};
  std::printf("\n%llu strings; medians of %d runs\n", static_cast<unsigned long long>(strings), runs);
  std::vector<Group> groups;
  for (Form& form : forms) {
    std::vector<std::string> generator_argv = {QLN_MAKE_LISTING, std::to_string(strings), form.listing};
    if (form.name == "Unicode") generator_argv.push_back("unicode");
    const Sample made = run({"generator", generator_argv, dir, "", "", "", false});

    // One round through everything, which also checks what each command made.
    run(form.pack);
    fs::rename(form.table, form.unpack_input);
    run(form.unpack);
    expect_same(form.listing, form.unpacked);
    run(form.to_utf16);
    fs::rename(ref_out, form.utf16);
    run(form.from_utf16);
    expect_same(form.listing, ref_out);
    for (const auto& name : {form.listing, form.unpack_input, form.utf16}) make_durable(name);

    const std::uint64_t listing_bytes = fs::file_size(form.listing),
                        table_bytes = fs::file_size(form.unpack_input);
    std::printf("%s listing %.1f MB, table %.1f MB (generated in %.2f s)\n", form.name.c_str(),
                static_cast<double>(listing_bytes) / 1e6, static_cast<double>(table_bytes) / 1e6,
                made.seconds);

    auto with_sync = [](Command command) {
      command.label += " + fsync";
      command.sync_output = true;
      return command;
    };
    Command cat_table{"cat table > file", {"cat", form.unpack_input}, dir, "", ref_out, "", false};
    groups.push_back(
        {"packing, " + form.name,
         listing_bytes,
         {{form.pack}, {cat_table}, {with_sync(cat_table)}, {form.to_utf16}, {with_sync(form.to_utf16)}},
         form.name == "Unicode" ? 1.3 : 1.2});
    groups.push_back({"unpacking, " + form.name,
                      table_bytes,
                      {{form.unpack},
                       {cat_table},
                       {with_sync(cat_table)},
                       {form.from_utf16},
                       {with_sync(form.from_utf16)}},
                      form.name == "Unicode" ? 1.2 : 1.1});
  }
  // The Unicode listing on one thread, beside which the sheets are judged.
  const Form& unicode = forms.back();
  std::vector<OneThread> one_thread;
  {
    const std::string unpacked = unpack_dir + "/Uni-1.txt", packed = pack_dir + "/Uni-1.qln";
    one_thread.push_back({"unpacking, Unicode, --threads=1",
                          fs::file_size(unicode.unpack_input),
                          {{"qlnunpack --threads=1",
                            {QLNUNPACK, "-q", "--threads=1", "-o", unpacked, unicode.unpack_input},
                            unpack_dir,
                            "",
                            "",
                            unpacked,
                            false}},
                          unicode.listing});
    one_thread.push_back({"packing, Unicode, --threads=1",
                          fs::file_size(unicode.listing),
                          {{"qlnpack --threads=1",
                            {QLNPACK, "-q", "--threads=1", "-o", packed, unicode.listing},
                            pack_dir,
                            "",
                            "",
                            packed,
                            false}},
                          unicode.unpack_input});
  }
  // The sheets, from the Unicode table with unique identifiers.
  const std::string unique_table = sheet_dir + "/Uni.qln";
  const std::uint64_t replaced = write_with_unique_ids(unicode.unpack_input, unique_table);
  std::printf(
      "sheets: the Unicode table with its %llu repeated identifiers made unique, its strings the same\n",
      static_cast<unsigned long long>(replaced));
  std::vector<SheetGroup> sheet_groups;
  std::vector<std::string> sheet_checks;  // pairs: what each timed packing must give, and what it gave
  constexpr std::uint64_t kMostWorkbookRows = 1048575;
  for (const std::string format : {"csv", "tsv", "xlsx", "po"}) {
    if (format == "xlsx" && strings > kMostWorkbookRows) {
      std::printf(
          "sheets: no XLSX at %llu strings, more than the 1,048,575 rows a sheet holds below its header\n",
          static_cast<unsigned long long>(strings));
      continue;
    }
    const std::string written = unpack_dir + "/Uni." + format, sheet = sheet_dir + "/Uni." + format,
                      packed = pack_dir + "/Uni-" + format + ".qln";
    const Command unpack{"qlnunpack --format=" + format,
                         {QLNUNPACK, "-q", "--format=" + format, "-o", written, unique_table},
                         unpack_dir,
                         "",
                         "",
                         written,
                         false};
    const Command pack{
        "qlnpack (" + format + ")", {QLNPACK, "-q", "-o", packed, sheet}, pack_dir, "", "", packed, false};
    run(unpack);
    fs::rename(written, sheet);
    run(pack);
    expect_same(unique_table, packed);
    make_durable(sheet);
    const bool catalog = format == "po";
    const double target = format == "xlsx" ? 4 : catalog ? 2 : 1.5;
    sheet_groups.push_back(
        {"unpacking to " + format, fs::file_size(unique_table), {unpack}, 3, 0, target, catalog});
    sheet_groups.push_back({"packing " + format, fs::file_size(sheet), {pack}, 2, 1, target, catalog});
    sheet_checks.insert(sheet_checks.end(), {unique_table, packed});
  }
  make_durable(unique_table);

  const auto timed = [&](Row& row, bool checked_later) {
    const Sample sample = run(row.command);
    row.seconds.push_back(sample.seconds);
    row.peak_kib = std::max(row.peak_kib, sample.peak_kib);
    if (checked_later) return;
    // Each run starts with the disk at rest, without the writeback of
    // the file the run before made.
    for (const auto& made : {row.command.result, row.command.output}) {
      if (!made.empty()) fs::remove(made);
    }
    sync();
  };
  for (int r = 0; r < runs; ++r) {
    for (Group& group : groups) {
      for (Row& row : group.rows) timed(row, r == runs - 1 && &row == &group.rows[0]);
    }
    for (OneThread& listing : one_thread) timed(listing.row, r == runs - 1);
    for (SheetGroup& group : sheet_groups) timed(group.row, r == runs - 1);
  }
  // The last timed runs of the programs made their files again: check them.
  for (const Form& form : forms) {
    expect_same(form.unpack_input, form.table);
    expect_same(form.listing, form.unpacked);
  }
  for (const OneThread& listing : one_thread) expect_same(listing.expected, listing.row.command.result);
  for (std::size_t i = 0; i < sheet_checks.size(); i += 2) expect_same(sheet_checks[i], sheet_checks[i + 1]);
  for (std::size_t i = 0; i < sheet_groups.size(); i += 2) {
    // What the timed unpacking wrote is what the timed packing read.
    const Command& unpack = sheet_groups[i].row.command;
    expect_same(unpack.result, sheet_dir + "/" + fs::path(unpack.result).filename().string());
  }

  for (const Group& group : groups) print_group(group, strings);
  std::printf("  %-36s %8s %8s %10s\n", "sheets and catalog, beside Unicode", "wall s", "MB/s", "peak RSS");
  for (const OneThread& listing : one_thread) print_one_thread(listing);
  for (const SheetGroup& group : sheet_groups) print_sheet_group(group, groups, one_thread, strings);
  for (const auto& folder : folders) fs::remove_all(folder);
  return {strings, groups};
}

// The processor as /proc/cpuinfo names it, where there is one.
std::string processor() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown processor";
}

std::vector<std::uint64_t> parse_counts(std::string_view text) {
  std::vector<std::uint64_t> counts;
  while (!text.empty()) {
    std::uint64_t count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc{} || count == 0) throw Failure("--strings takes counts like 1000000,10000000");
    counts.push_back(count);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty() && text[0] == ',') text.remove_prefix(1);
  }
  return counts;
}

// How time and memory grow from the first size to each larger one.
void print_scaling(const std::vector<SizeResult>& results) {
  const SizeResult& base = results.front();
  for (std::size_t i = 1; i < results.size(); ++i) {
    const SizeResult& size = results[i];
    const double factor = static_cast<double>(size.strings) / static_cast<double>(base.strings);
    std::printf("\n%.0fx the strings:", factor);
    for (std::size_t g = 0; g < size.groups.size(); ++g) {
      const Row& small = base.groups[g].rows[0];
      const Row& large = size.groups[g].rows[0];
      const double grew = median_seconds(large) / median_seconds(small);
      std::printf("  %s %.1fx the time (at most %.0f: %s), peak RSS %.1f -> %.1f MiB;",
                  small.command.label.c_str(), grew, 1.1 * factor, grew <= 1.1 * factor ? "met" : "MISSED",
                  static_cast<double>(small.peak_kib) / 1024, static_cast<double>(large.peak_kib) / 1024);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> counts = {1000000, 10000000};
  int runs = 5;
  std::string dir = QLN_BENCH_DIR;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (i + 1 == argc) throw Failure("usage: qln_bench [--strings N[,N...]] [--runs R] [--dir DIR]");
      const std::string_view value = argv[++i];
      if (arg == "--strings") counts = parse_counts(value);
      else if (arg == "--runs") runs = std::max(1, std::atoi(argv[i]));
      else if (arg == "--dir") dir = value;
      else throw Failure("unknown option " + std::string(arg));
    }
    dir = fs::absolute(dir).string();
    cpu_set_t allowed;
    const int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    std::printf("%s, %ld cores (%d for these runs, the programs' default --threads); files in %s\n",
                processor().c_str(), sysconf(_SC_NPROCESSORS_ONLN), usable, dir.c_str());
    std::vector<SizeResult> results;
    for (std::uint64_t count : counts) {
      results.push_back(bench_size(dir, count, runs));
      std::fflush(stdout);
    }
    print_scaling(results);
    std::error_code ignored;
    fs::remove(dir, ignored);  // only when it is empty
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qln_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
