#include "format/block_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qln {
namespace {

// Blocks of one byte each, their index as the byte, whose results hold as
// much memory as `held` says for their index: by default three times the
// block size given, as the pipeline takes a block not yet measured to hold.
struct Counted {
  std::uint64_t index = 0;
  std::size_t held = 0;
};

struct PipelineRun {
  std::vector<std::uint64_t> taken;
  std::uint64_t most_ahead = 0;  // blocks converted beyond the one taken
};

constexpr std::size_t kBlockBytes = 400;

void run_blocks(PipelineRun& run, unsigned threads, std::size_t room, std::uint64_t blocks,
                std::size_t (*held)(std::uint64_t index), std::uint64_t failing = UINT64_MAX) {
  std::uint64_t read = 0;
  std::atomic<std::uint64_t> converted{0};
  Threads given{threads, {}, kBlockBytes, room};
  BlockPipeline<Counted> pipeline(
      given,
      [&](BlockBytes& bytes) {
        if (read == blocks) return false;
        *block_room(bytes, 1, 1) = static_cast<char>(read++);
        bytes.size = 1;
        return true;
      },
      [&](std::uint64_t index, std::string_view bytes, Counted& result) {
        if (index == failing) throw std::runtime_error("block " + std::to_string(index));
        EXPECT_EQ(bytes, std::string(1, static_cast<char>(index)));
        result.index = index;
        result.held = held(index);
        converted.fetch_add(1);
      },
      [](const Counted& result) { return result.held; });
  pipeline.start();
  while (Block<Counted>* block = pipeline.next()) {
    run.taken.push_back(block->result.index);
    run.most_ahead = std::max(run.most_ahead, converted.load() - run.taken.size());
  }
  pipeline.stop();
}

std::size_t evenly(std::uint64_t) { return 3 * kBlockBytes; }
// A few blocks, as for long lines, hold far more than the others.
std::size_t now_and_then_large(std::uint64_t index) { return index % 17 == 5 ? 50000 : 3 * kBlockBytes; }

TEST(BlockPipeline, GivesEveryBlockInOrderWithinTheRoomItIsGiven) {
  struct Case {
    const char* what;
    std::size_t room;
    std::size_t (*held)(std::uint64_t);
    std::uint64_t most_ahead;  // at most, on any number of threads
  };
  const Case cases[] = {
      {"room for five blocks", 5 * 3 * kBlockBytes, evenly, 4},
      {"room for one block", 3 * kBlockBytes, evenly, 0},
      {"room for none", 1, evenly, 0},
      {"blocks that now and then grow past the room", 5 * 3 * kBlockBytes, now_and_then_large, 4},
      {"room for all", std::size_t{1} << 30, now_and_then_large, kMostThreads * 2},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 2u, 4u, 9u}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      PipelineRun run;
      run_blocks(run, threads, c.room, 200, c.held);
      ASSERT_EQ(run.taken.size(), 200u);
      for (std::uint64_t i = 0; i < run.taken.size(); ++i) ASSERT_EQ(run.taken[i], i);
      EXPECT_LE(run.most_ahead, c.most_ahead);
    }
  }
}

TEST(BlockPipeline, RethrowsTheFirstFailureInOrderOnceTheBlocksBeforeItAreTaken) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    PipelineRun run;
    try {
      run_blocks(run, threads, 5 * 3 * kBlockBytes, 100, evenly, 41);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "block 41");
    }
    ASSERT_EQ(run.taken.size(), 41u);
    for (std::uint64_t i = 0; i < run.taken.size(); ++i) ASSERT_EQ(run.taken[i], i);
  }
}

}  // namespace
}  // namespace qln
