/*
 * Runs line reading and buffered output over in-memory strings with blocks of a few bytes, so that
 * short inputs cross block boundaries.
 */
#include "format/byte_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qln {
namespace {

std::vector<std::string> lines_of(std::string_view input, std::size_t block_size) {
  InputBuffer in = make_input_buffer(memory_source(input), block_size);
  std::vector<std::string> lines;
  std::string_view line;
  while (next_line(in, line)) lines.emplace_back(line);
  return lines;
}

TEST(NextLine, SplitsOnLineFeedsAndDropsTheCarriageReturnBeforeThem) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(lines_of("a\nb\n", 4), (Lines{"a", "b"}));
  // The first read ends between the second CR and its LF, so the pair is joined only after a
  // refill.
  EXPECT_EQ(lines_of("a\r\n\r\nb", 4), (Lines{"a", "", "b"}));
  EXPECT_EQ(lines_of("a\rb\r\r\n", 4), (Lines{"a\rb\r"}));
  EXPECT_EQ(lines_of("", 4), Lines{});
  EXPECT_EQ(lines_of("\n", 4), Lines{""});
}

TEST(NextLine, LinesLongerThanTheBlockGrowTheBuffer) {
  std::string long_line(1000, 'x');
  // The buffer doubles from 7 bytes to 1792 before the line feed fits.
  auto lines = lines_of("ab\n" + long_line + "\ncd", 7);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], long_line);
  EXPECT_EQ(lines[2], "cd");
}

TEST(OutputBuffer, PassesEverythingOnInOrder) {
  std::string sink;
  OutputBuffer out = make_output_buffer(string_sink(sink), 4);
  append(out, "abc");
  append(out, "defghij");
  // "ij" is still held, leaving two bytes free, so this flushes first.
  char* p = room(out, 3);
  p[0] = 'k';
  out.used += 1;
  flush(out);
  EXPECT_EQ(sink, "abcdefghijk");
}

}  // namespace
}  // namespace qln
