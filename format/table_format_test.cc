#include "format/table_format.h"

#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using testing::from_hex;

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

  EXPECT_EQ(record_bytes(12, "Hello"),
            from_hex("0C 00 00 00 00 06 00 00 00 48 00 65 00 6C 00 6C 00 6F 00 00 00"));
  EXPECT_EQ(record_bytes(-1, "x"), from_hex("FF FF FF FF 00 02 00 00 00 78 00 00 00"));
  EXPECT_EQ(record_bytes(7, "\xC0\xFF\xBF"), from_hex("07 00 00 00 00 04 00 00 00 10 04 4F 04 BF 00 00 00"));
}

TEST(TableWriter, LongTextsSpanManyBlocks) {
  std::string text(100000, '\xE0');
  std::string bytes = record_bytes(3, text);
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
  EXPECT_EQ(check_signature("QX"), SignatureCheck::differs);
}

}  // namespace
}  // namespace qln
