/*
 * Feeds byte strings built in memory to unpack_table and compares the listing text, the optional
 * report and the TableError messages with expected values. Tables are assembled from the inside
 * out: units makes the text, record puts its head before it, and table_of adds the 16-byte header.
 * The builders check nothing, so a test can state counts and lengths that disagree with the bytes
 * that follow.
 */
#include "unpacker/unpack.h"

#include <gtest/gtest.h>

#include "common/table_format.h"
#include "tests/fixtures.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;

// Twelve bytes; the record count that table_of appends fills the header to 16, so the first record
// starts at offset 16.
const std::string kListingHeader = "QUILLANE" + from_hex("00 00 80 3F");

std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  put_le32(bytes.data(), value);
  return bytes;
}

// Writes each unit low byte first and adds no closing zero, so a case that wants one must list it.
std::string units(std::initializer_list<std::uint16_t> list) {
  std::string bytes;
  for (auto unit : list) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Nine bytes come before the text: ID, one zero byte, length. The length counts units, not bytes,
// and is taken as given. The separator must be the character '\0', since the string literal "\0"
// would append nothing.
std::string record(std::int32_t ID, std::int32_t length, std::string code_units) {
  return le32(static_cast<std::uint32_t>(ID)) + '\0' + le32(static_cast<std::uint32_t>(length)) + code_units;
}

std::string table_of(std::int32_t Number, std::string records) {
  return kListingHeader + le32(static_cast<std::uint32_t>(Number)) + records;
}

TEST(UnpackTable, WritesOneEntryLinePerRecord) {
  struct Case {
    std::string table;
    std::string listing;
  };
  // A zero or negative count yields no entries, even when a record follows. Text stops at the
  // first zero unit or, without one, at the stated length. Only length 0 gets the //empty mark; a
  // lone zero unit gives plain {}.
  const Case cases[] = {
      {kExampleTable, kExampleListing},
      {table_of(0, ""), kListingHead + "@\n"},
      {table_of(-3, record(1, 0, "")), kListingHead + "@\n"},
      {table_of(1, record(4, 1, units({0}))), kListingHead + "^ID = 4 {}\n@\n"},
      {table_of(1, record(5, 2, units({'a', 'b'}))), kListingHead + "^ID = 5 {ab}\n@\n"},
      {table_of(1, record(6, 4, units({'a', 0, 'b', 0}))), kListingHead + "^ID = 6 {a}\n@\n"},
      {table_of(1, record(7, 3, units({'a', 0x8000, 0}))), kListingHead + "^ID = 7 {a}\n@\n"},
      {table_of(1, record(-9, 3, units({0x0410, 0x0100, 0}))), kListingHead + "^ID = -9 {\xC0?}\n@\n"},
      // head_v and bl play no part, and bytes after the last record are not records.
      {"QUILLANE" + from_hex("12 34 56 78 01 00 00 00 02 00 00 00 FF 00 00 00 00") + "junk",
       kListingHead + "^ID = 2 {}\t//empty\n@\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unpack_table(c.table), c.listing);
}

TEST(UnpackTable, ReportsWhatWillNotPackBack) {
  UnpackReport report;
  // Record 2 holds two unlistable characters, yet its ID is expected once. Record 3 has a zero
  // before its last unit, record 4 lacks the closing zero, and record 5 spends a unit on an empty
  // text.
  unpack_table(table_of(6, record(1, 2, units({0x0401, 0})) + record(2, 3, units({'}', '\n', 0})) +
                               record(3, 3, units({'a', 0, 0})) + record(4, 1, units({'z'})) +
                               record(5, 1, units({0})) + record(6, 2, units({0x00E9, 0}))) +
                   "xyz",
               &report);
  EXPECT_EQ(report.without_own_byte.first_ids, std::vector<std::int32_t>({1, 6}));
  EXPECT_EQ(report.unlistable_byte.first_ids, std::vector<std::int32_t>({2}));
  EXPECT_EQ(report.cut_at_zero.first_ids, std::vector<std::int32_t>({3}));
  EXPECT_EQ(report.not_packer_form.first_ids, std::vector<std::int32_t>({4, 5}));
  EXPECT_EQ(report.trailing_bytes, 3u);
}

TEST(UnpackTable, LongTextsAreCheckedAcrossTheirWholeLength) {
  // Longer than the blocks in which units are read: what matters lies far in.
  std::vector<std::uint16_t> far_unit(70000, 'a');
  far_unit[65000] = 0x0100;
  far_unit.back() = 0;
  std::vector<std::uint16_t> far_zero(70000, 'b');
  far_zero[40000] = 0;
  far_zero[50000] = '}';  // after the end of the text: no part of it
  far_zero.back() = 0;
  auto record_of = [](std::int32_t ID, const std::vector<std::uint16_t>& list) {
    std::string bytes;
    for (auto unit : list) bytes += units({unit});
    return record(ID, static_cast<std::int32_t>(list.size()), bytes);
  };
  UnpackReport report;
  std::string listing = unpack_table(table_of(2, record_of(1, far_unit) + record_of(2, far_zero)), &report);
  EXPECT_EQ(report.without_own_byte.first_ids, std::vector<std::int32_t>({1}));
  EXPECT_EQ(report.cut_at_zero.first_ids, std::vector<std::int32_t>({2}));
  EXPECT_EQ(report.unlistable_byte.count, 0u);
  // The closing zero is not listed, so 65000 + 1 + 4998 makes 69999 characters from 70000 units.
  EXPECT_EQ(listing, kListingHead + "^ID = 1 {" + std::string(65000, 'a') + "?" + std::string(4998, 'a') +
                         "}\n^ID = 2 {" + std::string(40000, 'b') + "}\n@\n");
}

TEST(UnpackTable, NamesFirstFewAffectedStringsAndCountsTheRest) {
  std::string records;
  for (int id = 1; id <= 8; ++id) records += record(id, 2, units({0x0100, 0}));
  UnpackReport report;
  unpack_table(table_of(8, records), &report);
  EXPECT_EQ(report.without_own_byte.count, 8u);
  EXPECT_EQ(report.without_own_byte.first_ids.size(), kNamedIds);
}

TEST(UnpackTable, DamagedTablesAreErrorsNamingTheRecordAndOffset) {
  // Offsets name the start of the failing record: one empty record takes 9 bytes, so the second
  // begins at 16 + 9 = 25. A length of 0x7FFFFFFF means nearly 4 GiB of text, beyond 32-bit signed
  // arithmetic.
  const std::pair<std::string, std::string> cases[] = {
      {kListingHeader + "\x01", "the file ends inside the 16-byte header (it has 13 bytes)"},
      {table_of(2, record(1, 0, "")), "record 2 of 2 at offset 25: the file ends inside"},
      {table_of(1, record(1, 0, "").substr(0, 5)), "record 1 of 1 at offset 16: the file ends"},
      {table_of(1, record(1, 3, units({'a', 0}))), "record 1 of 1 at offset 16: the file ends inside"},
      {table_of(1, record(1, -1, "")), "record 1 of 1 at offset 16: negative length -1"},
      {table_of(1, record(1, 0x7FFFFFFF, "")), "record 1 of 1 at offset 16: the file ends inside"},
      {table_of(0x7FFFFFFF, record(1, 0, "")), "record 2 of 2147483647 at offset 25"},
  };
  for (const auto& [table, message] : cases) {
    try {
      unpack_table(table);
      ADD_FAILURE() << message;
    } catch (const TableError& error) {
      // Only the start of the message is compared, so the expected strings may stop early.
      EXPECT_EQ(std::string(error.what()).substr(0, message.size()), message);
    }
  }
}

}  // namespace
}  // namespace qln
