// Replays the committed corpus, and every input that ever found a bug,
// through the fuzz targets, so that every build checks them, with or without
// libFuzzer.
#include "fuzz/fuzz_targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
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

struct Target {
  const char* name;
  void (*run)(std::string_view bytes);
};

// Every target that fuzz/CMakeLists.txt lists, with its function.
constexpr Target kTargets[] = {
#define QLN_FUZZ_TARGET(name) {#name, fuzz_##name},
#include "fuzz/target_list.inc"
#undef QLN_FUZZ_TARGET
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, ReplaysWithoutAFault) { replay(GetParam().name, GetParam().run); }

INSTANTIATE_TEST_SUITE_P(EveryTarget, FuzzCorpus, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qln::fuzzing
