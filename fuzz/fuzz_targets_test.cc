// Replays the committed corpus, and every input that ever found a bug,
// through the fuzz targets, so that every build checks them, with or without
// libFuzzer.
#include "fuzz/fuzz_targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qln::fuzzing {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void replay(const std::string& target_name, void (*target)(std::string_view)) {
  const std::filesystem::path root = QLN_FUZZ_DIR;
  std::size_t replayed = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    const std::filesystem::path folder = root / kind / target_name;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      try {
        target(read_bytes(entry.path()));
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
      ++replayed;
    }
  }
  // Guards against a moved folder turning the replay into no test at all.
  EXPECT_GT(replayed, 0u) << "no inputs under " << (root / "corpus" / target_name);
}

TEST(FuzzCorpus, ListingsPackOrFailCleanly) { replay("listing", fuzz_listing); }
TEST(FuzzCorpus, TablesUnpackOrFailCleanly) { replay("table", fuzz_table); }
TEST(FuzzCorpus, RoundTripsComeBackUnchanged) { replay("round_trip", fuzz_round_trip); }
TEST(FuzzCorpus, CommandLinesParseOrFailCleanly) { replay("command_line", fuzz_command_line); }
TEST(FuzzCorpus, CatalogsPackOrFailCleanly) { replay("po", fuzz_po); }
TEST(FuzzCorpus, CatalogRoundTripsComeBackUnchanged) { replay("po_round_trip", fuzz_po_round_trip); }
TEST(FuzzCorpus, CsvSheetsPackOrFailCleanly) { replay("csv", fuzz_csv); }
TEST(FuzzCorpus, WorkbooksPackOrFailCleanly) { replay("xlsx", fuzz_xlsx); }
TEST(FuzzCorpus, SheetRoundTripsComeBackUnchanged) { replay("sheet_round_trip", fuzz_sheet_round_trip); }

}  // namespace
}  // namespace qln::fuzzing
