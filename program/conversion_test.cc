#include "program/conversion.h"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "program/replacement_file.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;

// What runs beside the flush (the search for duplicated identifiers) may
// still fail the run: until it has ended nothing is in place, so that its
// failure leaves the earlier file as it was and no other, at one thread or
// several.
TEST(WhileMakingDurable, WorkThatFailsStopsTheCommit) {
  for (const unsigned count : {1u, 2u}) {
    SCOPED_TRACE(count);
    Threads threads;
    threads.count = count;
    TempDir dir;
    const std::string name = dir.path("out.qln");
    write_file(name, "OLD");
    bool ran = false;
    try {
      ReplacementFile output = create_replacement(name, FileMode::binary);
      sink_of(output)("NEW");
      const std::exception_ptr unflushed = while_making_durable(threads, output, [&] {
        ran = true;
        holding(name, "one of its lines", [] { throw std::bad_alloc(); });
      });
      ADD_FAILURE() << "the work's failure was not rethrown";
      if (!unflushed) commit(output);
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), name + ": not enough memory to hold one of its lines");
    }
    EXPECT_TRUE(ran);
    EXPECT_EQ(read_file(name), "OLD");
    EXPECT_EQ(dir.listing(), "out.qln");
  }
}

TEST(WhileMakingDurable, WorkThatEndsLeavesTheCommitToFollow) {
  for (const unsigned count : {1u, 2u}) {
    SCOPED_TRACE(count);
    Threads threads;
    threads.count = count;
    TempDir dir;
    const std::string name = dir.path("out.qln");
    write_file(name, "OLD");
    {
      ReplacementFile output = create_replacement(name, FileMode::binary);
      sink_of(output)("NEW");
      bool ran = false;
      EXPECT_FALSE(while_making_durable(threads, output, [&] { ran = true; }));
      EXPECT_TRUE(ran);
      EXPECT_EQ(read_file(name), "OLD");
      commit(output);
    }
    EXPECT_EQ(read_file(name), "NEW");
    EXPECT_EQ(dir.listing(), "out.qln");
  }
}

}  // namespace
}  // namespace qln
