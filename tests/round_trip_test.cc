// Tables and listings that go through both programs and come back unchanged.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "format/byte_stream.h"
#include "format/listing_format.h"
#include "format/pack.h"
#include "format/table_format.h"
#include "format/unpack.h"
#include "fuzz/fuzz_targets.h"
#include "packer/qlnpack.h"
#include "tests/console_runs.h"
#include "tests/fixtures.h"
#include "tests/test_files.h"
#include "unpacker/qlnunpack.h"

namespace qln {
namespace {

using namespace qln::testing;

// Every listing byte that survives the trip: all but the zero byte, which
// ends a text, the "}" that closes it and the line feed that ends its line.
std::string round_trippable_bytes() {
  std::string bytes;
  for (int b = 1; b < 256; ++b) {
    if (b != '}' && b != '\n') bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

std::int32_t random_id(std::mt19937& random) {
  const std::int32_t edges[] = {0, 1, -1, 2147483647, -2147483647 - 1, 10, -10};
  if (random() % 4 == 0) return edges[random() % std::size(edges)];
  return static_cast<std::int32_t>(random());
}

// A table as the packer writes it, and the listing the unpacker writes for it.
std::pair<std::string, std::string> generate(std::uint32_t seed, int count) {
  std::mt19937 random(seed);
  const std::string alphabet = round_trippable_bytes();
  std::string table, listing;
  OutputBuffer table_out = make_output_buffer(string_sink(table));
  OutputBuffer listing_out = make_output_buffer(string_sink(listing));
  append_table_header(table_out, count);
  append_listing_head(listing_out);
  for (int i = 0; i < count; ++i) {
    std::int32_t ID = random_id(random);
    std::string text;
    std::size_t size = random() % 5 == 0 ? 0 : random() % 120;
    for (std::size_t k = 0; k < size; ++k) text.push_back(alphabet[random() % alphabet.size()]);
    append_string_record(table_out, ID, single_byte_units(text));
    if (text.empty()) {
      append_empty_entry(listing_out, ID);
    } else {
      append_entry_start(listing_out, ID);
      append(listing_out, text);
      append_entry_end(listing_out);
    }
  }
  append_closing_marker(listing_out);
  flush(table_out);
  flush(listing_out);
  return {table, listing};
}

TEST(RoundTrip, EveryRoundTrippableByteSurvivesInMemory) {
  std::string listing = kListingHead + "^ID = -5 {" + round_trippable_bytes() + "}\n@\n";
  EXPECT_EQ(unpack_table(pack_listing(listing)), listing);
}

TEST(RoundTrip, GeneratedTablesAndListingsComeBackInMemory) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    auto [table, listing] = generate(seed, 200);
    EXPECT_EQ(pack_listing(listing), table) << seed;
    UnpackReport report;
    EXPECT_EQ(unpack_table(table, &report), listing) << seed;
    EXPECT_TRUE(fuzzing::is_clean(report)) << seed;
  }
}

TEST(RoundTrip, ThroughBothProgramsInBothDirections) {
  TempDir dir;
  auto [table, listing] = generate(77, 3000);
  const std::string name = dir.path("strings") + "\n";

  write_file(dir.path("strings.qln"), table);
  ProgramRun unpacked = run_program(run_qlnunpack, name);
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  // The generated identifiers repeat, which is warned of and kept.
  EXPECT_EQ(unpacked.err.rfind("qlnunpack: warning: " + dir.path("strings.qln") + ": ", 0), 0u)
      << unpacked.err;
  EXPECT_NE(unpacked.err.find(" identifiers appear more than once: "), std::string::npos) << unpacked.err;
  EXPECT_EQ(unpacked.err.find('\n'), unpacked.err.size() - 1) << unpacked.err;
  EXPECT_EQ(read_file(dir.path("strings.txt")), native_lines(listing));
  std::filesystem::remove(dir.path("strings.qln"));
  ProgramRun packed = run_program(run_qlnpack, name);
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(read_file(dir.path("strings.qln")), table);

  write_file(dir.path("strings.txt"), listing);
  ASSERT_EQ(run_program(run_qlnpack, name).status, 0);
  EXPECT_EQ(read_file(dir.path("strings.qln")), table);
  ASSERT_EQ(run_program(run_qlnunpack, name).status, 0);
  EXPECT_EQ(read_file(dir.path("strings.txt")), native_lines(listing));
}

}  // namespace
}  // namespace qln
