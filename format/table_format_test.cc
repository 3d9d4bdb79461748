/*
 * Pins the string table's byte layout, its signature check and the reader's running time. The
 * writer tests append through an output buffer into a string and compare bytes, so each must flush
 * before it looks at the result. The reader test builds tables of growing size, valid and damaged,
 * feeds them through a source that limits each read, and expects the time to grow linearly.
 */
#include "format/table_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures.h"
#include "tests/linear_time.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using testing::from_hex;

// The 64-byte buffer is far smaller than a long record, so such a record has to pass through the
// sink in pieces. The flush delivers what is still buffered.
std::string record_bytes(std::int32_t ID, std::string_view text) {
  std::string bytes;
  OutputBuffer out = make_output_buffer(string_sink(bytes), 64);
  append_string_record(out, ID, testing::single_byte_units(text));
  flush(out);
  return bytes;
}

TEST(TableWriter, HeaderAndRecordsAreLaidOutByteForByte) {
  std::string table;
  OutputBuffer out = make_output_buffer(string_sink(table));
  append_table_header(out, 2);
  append_string_record(out, 1, u"Hi");
  append_string_record(out, 2, u"");
  flush(out);
  EXPECT_EQ(table, testing::kExampleTable);

  // The count includes the closing zero unit: five letters give 6.
  EXPECT_EQ(record_bytes(12, "Hello"),
            from_hex("0C 00 00 00 00 06 00 00 00 48 00 65 00 6C 00 6C 00 6F 00 00 00"));
  EXPECT_EQ(record_bytes(-1, "x"), from_hex("FF FF FF FF 00 02 00 00 00 78 00 00 00"));
  EXPECT_EQ(record_bytes(7, "\xC0\xFF\xBF"), from_hex("07 00 00 00 00 04 00 00 00 10 04 4F 04 BF 00 00 00"));
}

// At no more than 32 * 1024 units a chunk, 100001 units need at least four chunks.
TEST(TableWriter, LongTextsSpanManyBlocks) {
  std::string text(100000, '\xE0');
  std::string bytes = record_bytes(3, text);
  // 9 bytes of record head and 2 for the closing zero unit make the 11.
  ASSERT_EQ(bytes.size(), 11 + 2 * text.size());
  EXPECT_EQ(get_le32(bytes.data() + kLengthOffset), text.size() + 1);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), from_hex("30 04 00 00"));
}

TEST(Signature, OnlyTheEightExactBytesMatch) {
  EXPECT_EQ(check_signature("QUILLANE"), SignatureCheck::matches);
  EXPECT_EQ(check_signature("QUILLANE and more"), SignatureCheck::matches);
  EXPECT_EQ(check_signature("QUILLANF"), SignatureCheck::differs);
  EXPECT_EQ(check_signature("quillane"), SignatureCheck::differs);
  EXPECT_EQ(check_signature("QUILLAN"), SignatureCheck::too_short);
  EXPECT_EQ(check_signature(""), SignatureCheck::too_short);
  // Too short means that the bytes so far agree; here the second one already differs, so the
  // length no longer matters.
  EXPECT_EQ(check_signature("QX"), SignatureCheck::differs);
}

// The table as the unpacker reads it, from a source that gives at most
// `most` bytes a read.
std::uint64_t read_every_record(std::string_view table, std::size_t most) {
  // The lambda is mutable because its own view of the table shrinks with each read; at the end it
  // returns 0.
  ByteSource source = [table, most](char* buffer, std::size_t capacity) mutable {
    const std::size_t count = std::min({capacity, most, table.size()});
    std::memcpy(buffer, table.data(), count);
    table.remove_prefix(count);
    return count;
  };
  std::uint64_t units = 0;
  try {
    TableReader reader = open_table(make_input_buffer(std::move(source)));
    TableRecord record;
    while (next_record(reader, record)) units += record.units.size();
    // Drains the input, so that bytes after the last record are part of the measured work too.
    units += count_trailing_bytes(reader);
  } catch (const TableError&) {
  }
  return units;
}

TEST(TableReader, TakesTimeLinearInItsInputWhateverItHolds) {
  using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;
  const auto strings = [](std::size_t count, const auto& text_of) {
    Strings made;
    for (std::size_t i = 0; i < count; ++i) made.emplace_back(static_cast<std::int32_t>(i), text_of(i));
    return testing::table_of(made);
  };
  // Tables of up to about 15 MB: beyond, memory that the system hands out
  // anew for each run weighs more than the reading.
  constexpr std::size_t kLargest = std::size_t{1} << 14;
  const std::pair<const char*, std::function<std::string(std::size_t)>> inputs[] = {
      {"empty records", [&](std::size_t n) { return strings(10 * n, [](std::size_t) { return u""; }); }},
      {"records of many lengths",
       [&](std::size_t n) { return strings(n, [](std::size_t i) { return std::u16string(i % 97, u'a'); }); }},
      {"a long record",
       [&](std::size_t n) { return strings(1, [n](std::size_t) { return std::u16string(40 * n, u'a'); }); }},
      {"bytes after the records",
       [](std::size_t n) { return testing::kEmptyTable + std::string(40 * n, 'x'); }},
      {"a length beyond the bytes",
       [](std::size_t n) {
         // Keeps the signature and the float, then claims one record of 0x7FFFFFFF units with only
         // 40 * n bytes behind it. The TableError this raises is caught in read_every_record.
         return testing::kEmptyTable.substr(0, 12) +
                testing::from_hex("01 00 00 00 07 00 00 00 00 FF FF FF 7F") + std::string(40 * n, 'x');
       }},
  };
  for (const auto& [what, make] : inputs) {
    // The odd 61 makes reads end inside record heads and code units; the other size leaves the
    // buffer's capacity as the limit.
    for (std::size_t most : {std::size_t{1} << 30, std::size_t{61}}) {
      const testing::Growth growth = testing::time_growth(
          make, [most](std::string_view table) { read_every_record(table, most); }, 100, kLargest);
      EXPECT_TRUE(growth.linear()) << testing::describe(growth, what) << ", " << most << " bytes a read";
    }
  }
}

}  // namespace
}  // namespace qln
