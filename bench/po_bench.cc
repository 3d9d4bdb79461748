// The catalog benchmark: makes a table of generated strings, unpacks it into
// a PO catalog and packs the catalog again (checking that the table came
// back byte for byte), and times both beside gettext's msgfmt (the catalog
// to a binary catalog) and msgunfmt (back) on the same catalog. The
// conversions run in this process through the same file code as the
// programs; msgfmt and msgunfmt are started as commands. Each runs in a
// child process of its own, which gives its peak memory.
//
//   qln_po_bench [--strings N] [--runs R] [--dir DIR]
//
// The files go to a folder made in DIR and removed again. The exit status is
// 1 when a conversion came back different or a command failed; the target (a
// tenth of msgfmt's time) is shown as met or missed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/random.h"
#include "format/pack_catalog.h"
#include "format/table_format.h"
#include "format/unpack_catalog.h"
#include "program/pack_file.h"
#include "program/replacement_file.h"
#include "program/unpack_file.h"

namespace {

using qln::bench::Random;

namespace fs = std::filesystem;

// Words of Latin or Cyrillic letters, 1 to 100 units, some texts empty.
std::u16string text(Random& random) {
  std::u16string out;
  const std::size_t size = random.below(10) == 0 ? 0 : 1 + random.below(100);
  const bool cyrillic = random.below(2) == 0;
  while (out.size() < size) {
    const std::uint32_t word = 1 + random.below(9);
    for (std::uint32_t i = 0; i < word; ++i) {
      out.push_back(static_cast<char16_t>(cyrillic ? 0x430 + random.below(32) : 'a' + random.below(26)));
    }
    out += random.below(12) == 0 ? u", " : u" ";
  }
  out.resize(size);
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs `step` in a child process, so that its peak memory is its own.
template <typename Step>
Sample in_child(Step step) {
  // What earlier steps left for the disk to write is not this step's time.
  sync();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      step();
      _exit(0);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "qln_po_bench: %s\n", error.what());
      _exit(1);
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {seconds_since(start), usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

Sample command(const std::string& line) {
  return in_child([&] {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    throw std::runtime_error("cannot start " + line);
  });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t strings = 1000000;
  int runs = 3;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--strings") strings = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    else if (option == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
    else if (option == "--dir") dir = argv[i + 1];
  }
  const fs::path folder = dir / "qln-po-bench";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string table_name = (folder / "menu.qln").string(), catalog_name = (folder / "menu.po").string(),
                    packed_name = (folder / "packed.qln").string();

  {
    Random random{strings};
    qln::ReplacementFile table = qln::create_replacement(table_name, qln::FileMode::binary);
    qln::OutputBuffer out = qln::make_output_buffer(qln::sink_of(table));
    qln::append_table_header(out, static_cast<std::int32_t>(strings));
    for (std::uint32_t i = 0; i < strings; ++i)
      qln::append_string_record(out, static_cast<std::int32_t>(i), text(random));
    qln::flush(out);
    qln::commit(table);
  }

  int status = 0;
  std::vector<double> times[4];
  long peaks[4] = {};
  const char* labels[4] = {"unpack to PO (qlnunpack --format=po)", "pack PO (qlnpack)", "msgfmt -o",
                           "msgunfmt"};
  const bool have_msgfmt = std::system("msgfmt --version > /dev/null 2>&1") == 0;
  const std::string in = "cd '" + folder.string() + "' && ";
  for (int run = 0; run < runs; ++run) {
    const qln::UnpackOptions unpack_options;
    const qln::PackOptions pack_options;
    Sample samples[4];
    samples[0] = in_child([&] {
      qln::ConversionEvents events;
      qln::unpack_catalog_file(table_name, catalog_name, unpack_options, events);
    });
    samples[1] = in_child([&] {
      qln::ConversionEvents events;
      qln::pack_catalog_file(catalog_name, packed_name, pack_options, events);
    });
    if (read_all(packed_name) != read_all(table_name)) {
      std::fprintf(stderr, "qln_po_bench: the table did not come back byte for byte\n");
      status = 1;
    }
    if (have_msgfmt) {
      samples[2] = command(in + "msgfmt -o menu.mo menu.po");
      samples[3] = command(in + "msgunfmt -o unformatted.po menu.mo");
    }
    for (int i = 0; i < (have_msgfmt ? 4 : 2); ++i) {
      if (!samples[i].ok) status = 1;
      times[i].push_back(samples[i].seconds);
      peaks[i] = std::max(peaks[i], samples[i].peak_kib);
    }
  }

  std::printf("catalog of %u strings, %.1f MB; median of %d runs\n", strings,
              static_cast<double>(fs::file_size(catalog_name)) / 1e6, runs);
  for (int i = 0; i < (have_msgfmt ? 4 : 2); ++i) {
    std::printf("  %-40s %8.3f s %8.1f MB peak\n", labels[i], median(times[i]),
                static_cast<double>(peaks[i]) / 1024);
  }
  if (have_msgfmt) {
    const double target = median(times[2]) / 10;
    for (int i = 0; i < 2; ++i) {
      std::printf("  target: %s within a tenth of msgfmt's time (%.3f s): %s\n",
                  i == 0 ? "unpacking" : "packing", target, median(times[i]) <= target ? "met" : "missed");
    }
  } else {
    std::printf("  msgfmt is not installed: no reference figures\n");
  }
  fs::remove_all(folder);
  return status;
}
