/*
 * Checks reads over a ten-byte string at offsets inside, at and past its end, and ranges drained
 * through small buffers.
 */
#include "format/random_access.h"

#include <gtest/gtest.h>

#include <string>

namespace qln {
namespace {

std::string read_all(ByteSource source, std::size_t capacity) {
  std::string bytes(capacity, '\0');
  std::string all;
  while (const std::size_t got = source(bytes.data(), capacity)) all.append(bytes, 0, got);
  return all;
}

TEST(RandomAccess, ReadsAtAnyOffsetAndARangeStopsAtItsEndOrTheInputs) {
  const std::string bytes = "0123456789";
  const RandomAccessSource input = memory_random_access(bytes);
  EXPECT_EQ(input.size, 10u);
  char buffer[4];
  EXPECT_EQ(input.read_at(8, buffer, 4), 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(input.read_at(10, buffer, 4), 0u);
  EXPECT_EQ(input.read_at(99, buffer, 4), 0u);
  // Five bytes through a buffer of three take reads of 3 and 2, then a 0 that ends the loop in
  // read_all.
  EXPECT_EQ(read_all(range_source(input, 2, 5), 3), "23456");
  EXPECT_EQ(read_all(range_source(input, 7, 100), 2), "789");
  EXPECT_EQ(read_all(range_source(input, 12, 3), 2), "");
}

}  // namespace
}  // namespace qln
