// The sheets' benchmark: makes a table of generated strings (texts like the
// Unicode listing's of the main benchmark, with identifiers that do not
// repeat, as a sheet needs), and times each conversion both ways beside the
// Unicode listing's on the same table: table to listing and back, to CSV,
// TSV and XLSX and back, each checked to give the table back byte for byte.
// The conversions run in this process through the format code, each in a
// child process of its own, which gives its peak memory, with file input and
// output as the programs do it (blocks, and an fsync of what is written).
//
//   qln_sheet_bench [--strings N] [--runs R] [--dir DIR] [--keep yes]
//
// The files go to a folder made in DIR and removed again, unless kept with
// --keep for a closer look. The exit status is 1 when a conversion failed or came back different;
// the targets (CSV and TSV within 1.5 times the listing's time, XLSX within
// 4 times; 16 MiB of peak memory, beyond the shared strings when a workbook
// is read) are shown as met or missed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/random.h"
#include "format/listing_format.h"
#include "format/pack.h"
#include "format/pack_sheet.h"
#include "format/table_format.h"
#include "format/unpack.h"
#include "format/unpack_sheet.h"

namespace {

namespace fs = std::filesystem;
using qln::bench::Random;

// Words in one or two scripts, 1 to 100 units, some texts empty, now and
// then a character beyond U+FFFF or one that a listing escapes.
std::u16string text(Random& random) {
  static constexpr char16_t kAccented[] = {0xE4, 0xE9, 0xDF, 0xF1, 0xF6, 0xE7, 0xE8, 0xFC, 0xC9, 0x142};
  static constexpr char16_t kEscaped[] = {u'\\', u'}', u'\n', u'\t'};
  std::u16string out;
  if (random.below(20) == 0) return out;
  const std::size_t size = random.below(4) == 0 ? 1 + random.below(20) : 1 + random.below(100);
  const std::uint32_t script = random.below(4);  // Latin, Cyrillic, Greek or mixed
  while (out.size() < size) {
    const std::uint32_t word = 1 + random.below(9);
    const std::uint32_t kind = script == 3 ? random.below(3) : script;
    for (std::uint32_t i = 0; i < word && out.size() < size; ++i) {
      const std::uint32_t pick = random.below(100);
      if (pick == 0) {
        out += u"\U0001F600";
      } else if (pick == 1) {
        out += kEscaped[random.below(4)];
      } else if (kind == 0) {
        out += pick < 20 ? kAccented[random.below(10)] : static_cast<char16_t>(u'a' + random.below(26));
      } else {
        out += static_cast<char16_t>(kind == 1 ? 0x430 + random.below(32) : 0x3B1 + random.below(25));
      }
    }
    out += u' ';
  }
  out.resize(size);
  if (qln::is_high_surrogate(out.back())) out.pop_back();
  return out;
}

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int open_or_fail(const std::string& name, int flags) {
  const int fd = open(name.c_str(), flags, 0644);
  if (fd < 0) throw Failure("cannot open " + name);
  return fd;
}

qln::ByteSource file_source(int fd) {
  return [fd](char* buffer, std::size_t capacity) {
    const ssize_t got = read(fd, buffer, capacity);
    if (got < 0) throw Failure("cannot read");
    return static_cast<std::size_t>(got);
  };
}

qln::RandomAccessSource file_random_access(int fd) {
  struct stat about {};
  fstat(fd, &about);
  return {static_cast<std::uint64_t>(about.st_size),
          [fd](std::uint64_t offset, char* buffer, std::size_t capacity) {
            const ssize_t got = pread(fd, buffer, capacity, static_cast<off_t>(offset));
            if (got < 0) throw Failure("cannot read");
            return static_cast<std::size_t>(got);
          }};
}

qln::RewritableSink file_sink(int fd) {
  qln::RewritableSink sink;
  sink.write = [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = write(fd, bytes.data(), bytes.size());
      if (put <= 0) throw Failure("cannot write");
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  };
  sink.patch = [fd](std::uint64_t offset, std::string_view bytes) {
    if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(bytes.size())) {
      throw Failure("cannot write");
    }
  };
  return sink;
}

std::string read_all(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Converts `input` into `output` in a child process; the clock covers the
// conversion and the fsync of its output.
Sample convert(const std::string& input, const std::string& output,
               const std::function<void(int in, qln::RewritableSink out)>& step) {
  sync();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      const int in = open_or_fail(input, O_RDONLY);
      const int out = open_or_fail(output, O_WRONLY | O_CREAT | O_TRUNC);
      step(in, file_sink(out));
      if (fsync(out) != 0) throw Failure("cannot sync " + output);
      close(out);
      close(in);
      _exit(0);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "qln_sheet_bench: %s: %s\n", output.c_str(), error.what());
      _exit(1);
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Conversion {
  std::string label;
  std::string input, output;
  std::function<void(int, qln::RewritableSink)> step;
  std::string expected;  // the file the output must equal, or ""
  std::vector<double> seconds = {};
  long peak_kib = 0;
};

void unpack_sheet_step(qln::SheetFormat format, int in, qln::RewritableSink out) {
  qln::TableReader table = qln::open_table(qln::make_input_buffer(file_source(in)));
  const qln::SheetReport report = qln::write_sheet(table, nullptr, format, out.write);
  if (qln::sheet_cannot_hold(report)) throw Failure(qln::table_messages(report).errors.front());
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t strings = 1000000;
  int runs = 3;
  fs::path dir = fs::temp_directory_path();
  bool keep = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--strings") strings = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    else if (option == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
    else if (option == "--dir") dir = argv[i + 1];
    else if (option == "--keep") keep = std::string(argv[i + 1]) == "yes";
  }
  const fs::path folder = dir / "qln-sheet-bench";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto in_folder = [&](const char* name) { return (folder / name).string(); };
  const std::string table = in_folder("strings.qln"), listing = in_folder("strings.txt");
  {
    Random random{strings};
    std::string bytes;
    qln::OutputBuffer out = qln::make_output_buffer(qln::string_sink(bytes));
    qln::append_table_header(out, static_cast<std::int32_t>(strings));
    std::uint32_t ID = 0;
    for (std::uint32_t i = 0; i < strings; ++i) {
      ID += 1 + random.below(16);
      qln::append_string_record(out, static_cast<std::int32_t>(ID), text(random));
    }
    qln::flush(out);
    std::ofstream(table, std::ios::binary) << bytes;
  }

  using qln::SheetFormat;
  std::vector<Conversion> conversions;
  conversions.push_back({"unpack to the Unicode listing", table, listing,
                         [](int in, qln::RewritableSink out) {
                           qln::TableReader reader = qln::open_table(qln::make_input_buffer(file_source(in)));
                           qln::write_listing(reader, out, qln::ListingEncoding::utf8, {});
                         },
                         ""});
  conversions.push_back({"pack the Unicode listing", listing, in_folder("from_listing.qln"),
                         [](int in, qln::RewritableSink out) {
                           qln::pack({file_source(in), {}}, qln::ListingEncoding::utf8, out);
                         },
                         table});
  for (const auto& [each_format, name] :
       {std::pair{SheetFormat::csv, "csv"}, std::pair{SheetFormat::tsv, "tsv"},
        std::pair{SheetFormat::xlsx, "xlsx"}}) {
    const SheetFormat format = each_format;  // a lambda captures a variable, not a binding
    const std::string sheet = in_folder((std::string("strings.") + name).c_str());
    conversions.push_back({std::string("unpack to ") + name, table, sheet,
                           [format](int in, qln::RewritableSink out) { unpack_sheet_step(format, in, out); },
                           ""});
    conversions.push_back({std::string("pack ") + name, sheet,
                           in_folder((std::string("from_") + name + ".qln").c_str()),
                           [format](int in, qln::RewritableSink out) {
                             if (format == SheetFormat::xlsx) {
                               qln::pack_xlsx(file_random_access(in), {}, out);
                             } else {
                               qln::pack_csv(file_source(in), out);
                             }
                           },
                           table});
  }

  int status = 0;
  for (int run = 0; run < runs; ++run) {
    for (Conversion& conversion : conversions) {
      const Sample sample = convert(conversion.input, conversion.output, conversion.step);
      if (!sample.ok) status = 1;
      conversion.seconds.push_back(sample.seconds);
      conversion.peak_kib = std::max(conversion.peak_kib, sample.peak_kib);
      if (run == 0 && !conversion.expected.empty() &&
          read_all(conversion.output) != read_all(conversion.expected)) {
        std::fprintf(stderr, "qln_sheet_bench: %s did not give the table back byte for byte\n",
                     conversion.label.c_str());
        status = 1;
      }
    }
  }

  std::printf("%u strings, table %.1f MB; medians of %d runs\n", strings,
              static_cast<double>(fs::file_size(table)) / 1e6, runs);
  const double listing_times[2] = {median(conversions[0].seconds), median(conversions[1].seconds)};
  for (std::size_t i = 0; i < conversions.size(); ++i) {
    const Conversion& conversion = conversions[i];
    const double seconds = median(conversion.seconds);
    const double ratio = seconds / listing_times[i % 2];
    const double peak_mib = static_cast<double>(conversion.peak_kib) / 1024;
    std::printf("  %-32s %8.3f s %6.2fx the listing's %7.1f MiB peak, output %.1f MB",
                conversion.label.c_str(), seconds, ratio, peak_mib,
                static_cast<double>(fs::file_size(conversion.output)) / 1e6);
    if (i >= 2) {
      const bool workbook = conversion.label.find("xlsx") != std::string::npos;
      const double target = workbook ? 4 : 1.5;
      std::printf("  time %s", ratio <= target ? "met" : "MISSED");
      if (!(workbook && i % 2 == 1)) std::printf(", memory %s", peak_mib <= 16 ? "met" : "MISSED");
    }
    std::printf("\n");
  }
  if (!keep) fs::remove_all(folder);
  return status;
}
