// Tables and listings that go through both programs and come back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;

// Texts of every code unit that a sheet holds: all but the zero unit, with
// surrogates only in pairs; most of them the ones that quoting, the XML
// escapes and the _xHHHH_ escape handle, and now and then one as long as a
// cell holds. The identifiers do not repeat, as a sheet's rows need.
Strings sheet_strings(std::mt19937& random, int count) {
  const std::u16string common =
      u",;\t\"\r\n _x_X0123456789AaFf&<>'=+-@ \u00E9\u0416\u4E2D\uFEFF\uFFFE\uFFFF\u0004\u0001\u001F\u007F";
  Strings strings;
  std::set<std::int32_t> seen;
  while (strings.size() < static_cast<std::size_t>(count)) {
    const std::int32_t ID = random_id(random);
    if (!seen.insert(ID).second) continue;
    std::u16string text;
    const std::size_t size = random() % 50 == 0 ? 32767 : random() % 5 == 0 ? 0 : random() % 60;
    while (text.size() < size) {
      const auto pick = random() % 10;
      if (pick < 6) {
        text.push_back(common[random() % common.size()]);
      } else if (pick < 9) {
        text.push_back(static_cast<char16_t>(1 + random() % 0xD7FF));
      } else if (text.size() + 2 <= size) {
        text.push_back(static_cast<char16_t>(0xD800 + random() % 0x400));
        text.push_back(static_cast<char16_t>(0xDC00 + random() % 0x400));
      } else {
        text.push_back(static_cast<char16_t>(0xE000 + random() % 0x2000));
      }
    }
    strings.emplace_back(ID, text);
  }
  return strings;
}

// Each sheet unpacked by qlnunpack and packed by qlnpack gives the table
// back byte for byte; paired with its source, the translation in the
// source's order, the source's text where a row has no translation.
TEST(RoundTrip, SheetsThroughBothProgramsInEachFormat) {
  TempDir dir;
  std::mt19937 random(2024);
  const Strings source = sheet_strings(random, 1500);
  Strings translation, expected;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const auto& [ID, text] = source[i];
    // Within the most a cell holds.
    if (i % 5 != 0)
      translation.emplace_back(ID, i % 7 == 0 ? u"" : text.size() > 30000 ? u"long" : u"\u00BB " + text);
    const bool translated = i % 5 != 0 && !translation.back().second.empty();
    expected.emplace_back(ID, translated ? translation.back().second : text);
  }
  std::shuffle(translation.begin(), translation.end(), random);
  for (const auto& row : sheet_strings(random, 40)) {
    if (std::none_of(source.begin(), source.end(), [&](const auto& s) { return s.first == row.first; })) {
      translation.push_back(row);
      expected.push_back(row);
    }
  }
  const std::string table = table_of(source);
  write_file(dir.path("t.qln"), table);
  write_file(dir.path("fr.qln"), table_of(translation));
  for (const std::string format : {"csv", "tsv", "xlsx"}) {
    SCOPED_TRACE(format);
    const std::string sheet = dir.path("t." + format);
    ProgramRun run = run_program(run_qlnunpack, "", {"-q", "--format=" + format, dir.path("t.qln")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::filesystem::remove(dir.path("t.qln"));
    run = run_program(run_qlnpack, "", {"-q", sheet});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir.path("t.qln")), table);

    run = run_program(
        run_qlnunpack, "",
        {"-q", "--format=" + format, "--source=" + dir.path("t.qln"), "-o", sheet, dir.path("fr.qln")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The random texts and their translations differ in placeholders, tags
    // and white space every way, which the checks have tests of their own
    // for: only the length check is asked for, which runs only with
    // --max-length, so that none runs here.
    run = run_program(run_qlnpack, "", {"--checks=length", sheet, "-o", dir.path("back.qln")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir.path("back.qln")), table_of(expected));
    // A row is translated where its Translation cell is not empty.
    const auto translated = static_cast<std::size_t>(std::count_if(
        translation.begin(), translation.end(), [](const auto& row) { return !row.second.empty(); }));
    EXPECT_EQ(run.err, "qlnpack: " + sheet + ": " + std::to_string(translated) + " translated rows, " +
                           std::to_string(expected.size() - translated) + " untranslated rows.\n");
    // Packed against the source again, the sheet gives the same table: its
    // rows are in the source's order already, an empty Translation takes
    // the source's text, which is its Source, and the rows only in the
    // translation come last.
    std::filesystem::remove(dir.path("back.qln"));
    run = run_program(
        run_qlnpack, "",
        {"-q", "--checks=length", "--source=" + dir.path("t.qln"), sheet, "-o", dir.path("back.qln")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir.path("back.qln")), table_of(expected));
  }
}

}  // namespace
}  // namespace qln
