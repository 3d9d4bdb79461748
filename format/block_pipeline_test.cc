#include "format/block_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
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

// Reads `blocks` blocks of one byte each, their index as the byte.
ReadBlock one_byte_blocks(std::uint64_t blocks) {
  return [blocks, read = std::uint64_t{0}](BlockBytes& bytes) mutable {
    if (read == blocks) return false;
    *block_room(bytes, 1, 1) = static_cast<char>(read++);
    bytes.size = 1;
    return true;
  };
}

void run_blocks(PipelineRun& run, unsigned threads, std::size_t room, std::uint64_t blocks,
                std::size_t (*held)(std::uint64_t index), std::uint64_t failing = UINT64_MAX) {
  std::atomic<std::uint64_t> converted{0};
  Threads given{threads, {}, kBlockBytes, room};
  BlockPipeline<Counted> pipeline(
      given, one_byte_blocks(blocks),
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

// What the writing thread wrote, block by block, and what the run threw.
struct WrittenRun {
  std::vector<std::uint64_t> written;
  std::string error;
};

constexpr std::uint64_t kNever = UINT64_MAX;

// Writes each block behind the caller, the write of block `write_fails`
// failing; the conversion of block `convert_fails` fails, and the caller
// itself gives up at block `caller_fails`, leaving what it handed over.
WrittenRun write_blocks(unsigned threads, std::uint64_t blocks, std::uint64_t write_fails,
                        std::uint64_t convert_fails, std::uint64_t caller_fails = kNever) {
  WrittenRun run;
  Threads given{threads, {}, kBlockBytes, 5 * 3 * kBlockBytes};
  try {
    BlockPipeline<Counted> pipeline(
        given, one_byte_blocks(blocks),
        [&](std::uint64_t index, std::string_view, Counted& result) {
          if (index == convert_fails) throw std::runtime_error("block " + std::to_string(index));
          result.index = index;
          result.held = 3 * kBlockBytes;
        },
        [](const Counted& result) { return result.held; });
    pipeline.start();
    while (Block<Counted>* block = pipeline.next()) {
      const std::uint64_t index = block->result.index;
      if (index == caller_fails) throw std::runtime_error("the caller at " + std::to_string(index));
      pipeline.write_behind([&run, &result = block->result, write_fails] {
        if (result.index == write_fails) throw std::runtime_error("write " + std::to_string(result.index));
        run.written.push_back(result.index);
      });
    }
    pipeline.stop();
  } catch (const std::runtime_error& error) {
    run.error = error.what();
  }
  return run;
}

// The writing thread writes every block in order, and a write that fails is
// what the caller is told even where a later block failed too, as writing
// on the caller's own thread would have met it first; nothing is written
// after it. A caller that gives up leaves the writes it handed over in
// order, at most.
TEST(BlockPipeline, WritesBehindTheCallerInOrderAndTellsAFailedWriteFirst) {
  struct Case {
    const char* what;
    std::uint64_t write_fails, convert_fails;
    const char* error;
    std::uint64_t written;
  };
  const Case cases[] = {
      {"every write", kNever, kNever, "", 200},
      {"a write fails", 60, kNever, "write 60", 60},
      {"a write fails before a block does", 60, 61, "write 60", 60},
      {"a write fails long before a block does", 60, 150, "write 60", 60},
      {"a block fails", kNever, 60, "block 60", 60},
      {"a block fails before a write would", 120, 60, "block 60", 60},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 2u, 4u, 9u}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      const WrittenRun run = write_blocks(threads, 200, c.write_fails, c.convert_fails);
      EXPECT_EQ(run.error, c.error);
      ASSERT_EQ(run.written.size(), c.written);
      for (std::uint64_t i = 0; i < run.written.size(); ++i) ASSERT_EQ(run.written[i], i);
    }
  }
  for (const unsigned threads : {1u, 4u, 9u}) {
    SCOPED_TRACE("the caller gives up, threads " + std::to_string(threads));
    const WrittenRun run = write_blocks(threads, 200, kNever, kNever, 100);
    EXPECT_EQ(run.error, "the caller at 100");
    ASSERT_LE(run.written.size(), 100u);
    for (std::uint64_t i = 0; i < run.written.size(); ++i) ASSERT_EQ(run.written[i], i);
  }
}

// A read that fails part-way, as when memory runs out as a block grows or a
// read is cancelled, leaves every byte it had read kept for whoever reads
// on: the bytes kept before, those read since, none twice.
TEST(ReadToCut, WhatWasReadStaysKeptWhenTheReadFails) {
  struct Case {
    const char* what;
    void (*fail)();
  };
  const Case cases[] = {
      {"a cancelled read", [] { throw ReadCancelled(); }},
      {"memory that ran out", [] { throw std::bad_alloc(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockBytes kept, block;
    std::memcpy(block_room(kept, 5, 8), "abc\nd", 5);
    kept.size = 5;
    try {
      read_to_cut(kept, block, 8, [&] {
        std::memcpy(block_room(block, 3, 8), "ef\n", 3);
        block.size += 3;
        c.fail();
        return std::size_t{0};
      });
      ADD_FAILURE() << "no failure";
    } catch (...) {
    }
    EXPECT_EQ(bytes_of(kept), "abc\ndef\n");
    EXPECT_EQ(block.size, 0u);
    // The next read starts from them and keeps what is past its cut.
    EXPECT_EQ(read_to_cut(kept, block, 8, [] { return std::size_t{4}; }), 4u);
    EXPECT_EQ(bytes_of(block), "abc\n");
    EXPECT_EQ(bytes_of(kept), "def\n");
  }
}

// Memory that runs out in a read on any thread is rethrown to the taker in
// the input's order, and a pipeline given up while blocks are read ahead
// (its taker's stack unwinding) ends without stopping the process.
TEST(BlockPipeline, MemoryThatRunsOutReachesTheTakerAndAGivenUpPipelineEnds) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    for (const bool given_up : {false, true}) {
      std::uint64_t read = 0, taken = 0;
      try {
        BlockPipeline<Counted> pipeline(
            Threads{threads, {}, kBlockBytes, std::size_t{1} << 20},
            [&](BlockBytes& bytes) {
              if (read == 30) throw std::bad_alloc();
              *block_room(bytes, 1, 1) = static_cast<char>(read++);
              bytes.size = 1;
              return true;
            },
            [](std::uint64_t index, std::string_view, Counted& result) { result.index = index; },
            [](const Counted&) { return std::size_t{3 * kBlockBytes}; });
        pipeline.start();
        while (Block<Counted>* block = pipeline.next()) {
          EXPECT_EQ(block->result.index, taken++);
          if (given_up && taken == 5) throw std::runtime_error("given up");
        }
        ADD_FAILURE() << "no failure";
      } catch (const std::bad_alloc&) {
        EXPECT_FALSE(given_up);
        EXPECT_EQ(taken, 30u);
      } catch (const std::runtime_error& error) {
        EXPECT_TRUE(given_up);
        EXPECT_STREQ(error.what(), "given up");
      }
    }
  }
}

}  // namespace
}  // namespace qln
