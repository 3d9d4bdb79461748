/*
 * Builds tables byte by byte, damaged ones included, and checks the listing they unpack to, in
 * single-byte or Unicode form. The helpers write header, count and records as told, without
 * checking that they agree, so a test can claim a length or count that the bytes do not bear out.
 * unpack_table is judged by its listing, by the UnpackReport it fills or by the TableError it
 * throws. write_listing is called directly where it matters whether the input can be reopened or
 * the output restarted. The last test measures how the time grows with the table.
 */
#include "format/unpack.h"

#include <gtest/gtest.h>

#include <functional>
#include "format/listing_format.h"
#include "format/table_format.h"

#include "tests/fixtures.h"
#include "tests/linear_time.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using namespace qln::testing;

// The first 12 of the header's 16 bytes. The record count is missing so that table_of can add one,
// or a test can cut the header short.
const std::string kListingHeader = "QUILLANE" + from_hex("00 00 80 3F");

std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  put_le32(bytes.data(), value);
  return bytes;
}

// Stores the low byte of each unit first, as the table does: 0x0410 becomes the bytes 10 04.
std::string units(std::initializer_list<std::uint16_t> list) {
  std::string bytes;
  for (auto unit : list) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// A record is a head of 9 bytes, identifier, one zero byte and length, followed by its units. The
// length is passed apart from the units so that a test can make them disagree.
std::string record(std::int32_t ID, std::int32_t length, std::string code_units) {
  return le32(static_cast<std::uint32_t>(ID)) + '\0' + le32(static_cast<std::uint32_t>(length)) + code_units;
}

// The count is written as given, even when it is negative or differs from the number of records
// that follow.
std::string table_of(std::int32_t Number, std::string records) {
  return kListingHeader + le32(static_cast<std::uint32_t>(Number)) + records;
}

TEST(UnpackTable, WritesOneEntryLinePerRecord) {
  struct Case {
    std::string table;
    std::string listing;
  };
  // Among the edge cases: a count of -3 reads as no records even though one follows, length 0 is
  // marked as empty while a lone zero unit is not, and units after the first zero are dropped, so
  // 'a', 0, 'b', 0 gives {a}.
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
  // The encoding is given, so a unit without a byte of its own turns into "?" instead of making
  // the listing Unicode.
  for (const auto& c : cases)
    EXPECT_EQ(unpack_table(c.table, nullptr, ListingEncoding::single_byte), c.listing);
}

TEST(UnpackTable, ReportsWhatWillNotPackBack) {
  UnpackReport report;
  // One flaw per record, so that each list below can be traced to its cause: 1 and 6 hold units
  // without their own byte, 2 holds a brace and a line break, 3 has a unit after its first zero, 4
  // lacks the closing zero and 5 is nothing but one.
  unpack_table(table_of(6, record(1, 2, units({0x0401, 0})) + record(2, 3, units({'}', '\n', 0})) +
                               record(3, 3, units({'a', 0, 0})) + record(4, 1, units({'z'})) +
                               record(5, 1, units({0})) + record(6, 2, units({0x00E9, 0}))) +
                   "xyz",
               &report, ListingEncoding::single_byte);
  EXPECT_EQ(report.without_own_byte.first_ids, std::vector<std::int32_t>({1, 6}));
  EXPECT_EQ(report.unlistable_byte.first_ids, std::vector<std::int32_t>({2}));
  EXPECT_EQ(report.cut_at_zero.first_ids, std::vector<std::int32_t>({3}));
  EXPECT_EQ(report.not_packer_form.first_ids, std::vector<std::int32_t>({4, 5}));
  EXPECT_EQ(report.trailing_bytes, 3u);
}

TEST(UnpackTable, LongTextsAreCheckedAcrossTheirWholeLength) {
  // Longer than the blocks in which units are read: what matters lies far in.
  std::vector<std::uint16_t> far_unit(70000, 'a');
  // With the closing zero in the last place the text is 69999 units: 65000 letters, this unit,
  // then 4998 more, which is what the expected listing adds up to.
  far_unit[65000] = 0x0100;
  far_unit.back() = 0;
  std::vector<std::uint16_t> far_zero(70000, 'b');
  // Ends the text after 40000 units, so the remaining 29999 must neither be listed nor checked.
  far_zero[40000] = 0;
  far_zero[50000] = '}';  // after the end of the text: no part of it
  far_zero.back() = 0;
  auto record_of = [](std::int32_t ID, const std::vector<std::uint16_t>& list) {
    std::string bytes;
    for (auto unit : list) bytes += units({unit});
    return record(ID, static_cast<std::int32_t>(list.size()), bytes);
  };
  UnpackReport report;
  std::string listing = unpack_table(table_of(2, record_of(1, far_unit) + record_of(2, far_zero)), &report,
                                     ListingEncoding::single_byte);
  EXPECT_EQ(report.without_own_byte.first_ids, std::vector<std::int32_t>({1}));
  EXPECT_EQ(report.cut_at_zero.first_ids, std::vector<std::int32_t>({2}));
  // The brace at 50000 would be counted here if checking went on past the end of the text.
  EXPECT_EQ(report.unlistable_byte.count, 0u);
  EXPECT_EQ(listing, kListingHead + "^ID = 1 {" + std::string(65000, 'a') + "?" + std::string(4998, 'a') +
                         "}\n^ID = 2 {" + std::string(40000, 'b') + "}\n@\n");
}

TEST(UnpackTable, NamesFirstFewAffectedStringsAndCountsTheRest) {
  std::string records;
  // Eight strings with the same flaw are more than a report names, so the count and the list of
  // identifiers must part ways.
  for (int id = 1; id <= 8; ++id) records += record(id, 2, units({0x0100, 0}));
  UnpackReport report;
  unpack_table(table_of(8, records), &report, ListingEncoding::single_byte);
  EXPECT_EQ(report.without_own_byte.count, 8u);
  EXPECT_EQ(report.without_own_byte.first_ids.size(), kNamedIds);
}

TEST(UnpackTable, DamagedTablesAreErrorsNamingTheRecordAndOffset) {
  // Offsets count from the start of the file: the first record begins at 16, after the header, and
  // a second one after an empty record at 16 + 9 = 25. The first case has 12 bytes and one more,
  // hence 13. The largest possible length and count must end in the same plain error as a small
  // overrun.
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
      // Reached only when nothing was thrown, which would mean that a damaged table passed as
      // good.
      ADD_FAILURE() << message;
    } catch (const TableError& error) {
      // Only the start of the message is compared, so the expected texts may stop short of its
      // full wording.
      EXPECT_EQ(std::string(error.what()).substr(0, message.size()), message);
    }
  }
}

// The form without strings in it: mark, converter line, head line and a closing "@". The expected
// listings add their entries after it.
const std::string kUnicodeHead = std::string(kUtf8Mark) + "#Converter " + std::string(kVersion) + "\n" +
                                 std::string(kUnicodeHeadLine) + "\n@\n";

TEST(UnpackTable, WritesSingleByteWhenItCarriesEveryStringAndUnicodeOtherwise) {
  struct Case {
    std::string table;
    std::string listing;
    std::vector<std::int32_t> beyond;  // strings the single-byte form cannot carry
    bool reads_as_utf8;
    bool refused = false;  // mostly UTF-8 in single-byte form
  };
  // Two things turn a listing Unicode: a string that single bytes cannot carry, or single bytes
  // that would read as UTF-8. In the second case no string is at fault, so the list of identifiers
  // stays empty and a flag tells the reason.
  const Case cases[] = {
      {table_of(2, record(1, 3, units({'H', 0x0410, 0})) + record(2, 1, units({0}))),
       kListingHead + "^ID = 1 {H\xC0}\n^ID = 2 {}\n@\n",
       {},
       false},
      // The last record decides, after the others went out single-byte.
      {table_of(3, record(1, 2, units({'a', 0})) + record(2, 0, "") + record(3, 3, units({'a', 0, 0}))),
       kUnicodeHead + "^ID = 1 {a}\n^ID = 2 {}\t//empty\n^ID = 3 {a\\0}\n@\n",
       {3},
       false},
      {table_of(2, record(1, 2, units({0x00E9, 0})) + record(2, 3, units({'}', '\n', 0}))),
       kUnicodeHead + "^ID = 1 {\xC3\xA9}\n^ID = 2 {\\}\\n}\n@\n",
       {1, 2},
       false},
      // U+0420 U+00B0 is "\xD0\xB0" single-byte: UTF-8 for U+0430, so a packer
      // telling forms apart would misread it.
      {table_of(1, record(5, 3, units({0x0420, 0x00B0, 0}))),
       kUnicodeHead + "^ID = 5 {\xD0\xA0\xC2\xB0}\n@\n",
       {},
       true},
      // Units that are no UTF-8 in single-byte form keep it single-byte, as
      // long as they are as many bytes as those that are.
      {table_of(2, record(5, 3, units({0x0420, 0x00B0, 0})) + record(6, 3, units({0x0410, 0x0430, 0}))),
       kListingHead + "^ID = 5 {\xD0\xB0}\n^ID = 6 {\xC0\xE0}\n@\n",
       {},
       false},
      // Fewer, and the packer would refuse the single-byte listing.
      {table_of(2, record(5, 3, units({0x0420, 0x00B0, 0})) + record(6, 2, units({0x0410, 0}))),
       kUnicodeHead + "^ID = 5 {\xD0\xA0\xC2\xB0}\n^ID = 6 {\xD0\x90}\n@\n",
       {},
       false,
       true},
  };
  for (const auto& c : cases) {
    UnpackReport report;
    EXPECT_EQ(unpack_table(c.table, &report), c.listing);
    // The mark at the start of the listing is what tells the forms apart, so the report must agree
    // with it.
    EXPECT_EQ(report.form, c.listing.starts_with(kUtf8Mark) ? ListingForm::utf8 : ListingForm::single_byte);
    EXPECT_EQ(report.beyond_single_byte.first_ids, c.beyond);
    EXPECT_EQ(report.single_byte_reads_as_utf8, c.reads_as_utf8);
    EXPECT_EQ(report.single_byte_refused, c.refused);
    // When the form is detected, strings that do not fit single bytes are counted as
    // beyond_single_byte and not under the losses of a single-byte listing, since nothing is lost.
    EXPECT_EQ(report.without_own_byte.count + report.unlistable_byte.count + report.cut_at_zero.count, 0u);
    // The same whichever way the output is made.
    std::string listing;
    // Each call starts a fresh reader at the first byte, as the reader already in use has moved on
    // and cannot go back.
    const ReopenTable reopen = [&c] { return open_table(make_input_buffer(memory_source(c.table))); };
    TableReader reader = reopen();
    RewritableSink no_restart = string_rewritable(listing);
    // Without restart, output that has gone out cannot be taken back, so the right form has to be
    // reached by way of reopen alone.
    no_restart.restart = nullptr;
    write_listing(reader, no_restart, ListingEncoding::detect, reopen);
    EXPECT_EQ(listing, c.listing);
  }
}

TEST(UnpackTable, TheEncodingGivenDecidesTheForm) {
  // Plain ASCII, which detection would leave single-byte, so a Unicode listing here can only come
  // from the encoding given.
  const std::string table = table_of(1, record(1, 2, units({'a', 0})));
  EXPECT_EQ(unpack_table(table, nullptr, ListingEncoding::utf8), kUnicodeHead + "^ID = 1 {a}\n@\n");
  EXPECT_EQ(
      unpack_table(table_of(1, record(1, 2, units({0x00E9, 0}))), nullptr, ListingEncoding::single_byte),
      kListingHead + "^ID = 1 {\xE9}\n@\n");
}

TEST(UnpackTable, ATableReadOnceCannotTurnUnicodeHalfWay) {
  // The first string fits either form and the second needs Unicode, so the need shows only after
  // reading has begun.
  const std::string table = table_of(2, record(1, 2, units({'a', 0})) + record(2, 2, units({0x0100, 0})));
  TableReader reader = open_table(make_input_buffer(memory_source(table)));
  std::string listing;
  // The empty last argument means that the table cannot be opened again, and detection then has no
  // way to start over in the other form.
  EXPECT_THROW(write_listing(reader, string_rewritable(listing), ListingEncoding::detect, {}), TableError);
  // The failed call has used up its reader and may have left text in the listing, so both are
  // renewed before the second try.
  reader = open_table(make_input_buffer(memory_source(table)));
  listing.clear();
  // With the form fixed from the start one reading is enough, and no reopening is asked for.
  write_listing(reader, string_rewritable(listing), ListingEncoding::utf8, {});
  EXPECT_EQ(listing, kUnicodeHead + "^ID = 1 {a}\n^ID = 2 {\xC4\x80}\n@\n");
}

TEST(UnpackTable, ReportsBlAndHeadVThatPackingWouldChange) {
  UnpackReport report;
  // The four bytes after the mark differ from those in kListingHeader, and the first record
  // carries 7 where the second has 0. So one header flag and one identifier are expected.
  const std::string table = "QUILLANE" + from_hex("00 00 00 40 02 00 00 00") + le32(1) + '\x07' + le32(0) +
                            le32(2) + '\0' + le32(0);
  for (ListingEncoding encoding :
       {ListingEncoding::detect, ListingEncoding::utf8, ListingEncoding::single_byte}) {
    unpack_table(table, &report, encoding);
    EXPECT_TRUE(report.other_head_v);
    EXPECT_EQ(report.other_bl.first_ids, std::vector<std::int32_t>({1}));
  }
  // The same report goes in again with its flag still set, and a plain header must clear it.
  unpack_table(table_of(0, ""), &report);
  EXPECT_FALSE(report.other_head_v);
}

TEST(UnpackTable, TakesTimeLinearInTheTableWhateverItHolds) {
  using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;
  // Makes count strings with the same text and the same identifier; `last`, when given, replaces
  // the final one, so that a need for Unicode shows only at the very end.
  const auto strings = [](std::size_t count, std::u16string_view text, std::u16string_view last = u"") {
    Strings made(count, {1, std::u16string(text)});
    if (!last.empty()) made.back().second = last;
    // Qualified because this file has a table_of of its own, which takes a count and raw records.
    return testing::table_of(made);
  };
  // U+0420 U+00B0 is UTF-8 in single-byte form, and U+0410 U+0430 is not.
  const std::pair<const char*, std::function<std::string(std::size_t)>> inputs[] = {
      {"single-byte strings",
       [&](std::size_t n) { return strings(n, u"\u041D\u0430\u0447\u0430\u0442\u044C \u00BB"); }},
      {"strings that look like UTF-8",
       [&](std::size_t n) { return strings(n, u"\u0420\u00B0\u0410\u0430\u0420\u00B0"); }},
      {"a last string that needs a Unicode listing",
       [&](std::size_t n) { return strings(n, u"abc", u"\u0100"); }},
      {"a long string of escapes",
       [&](std::size_t n) { return strings(1, std::u16string(20 * n, u'\x01')); }},
      {"a long string of lone surrogates",
       [&](std::size_t n) { return strings(1, std::u16string(20 * n, u'\xD800')); }},
  };
  for (const auto& [what, make] : inputs) {
    // Each input is made at growing sizes and only unpacking is passed as the work to time. A scan
    // that began again for each string or escape would show as faster than linear growth.
    const testing::Growth growth = testing::time_growth(
        make, [](std::string_view table) { unpack_table(table); }, 100, std::size_t{1} << 14);
    EXPECT_TRUE(growth.linear()) << testing::describe(growth, what);
  }
}

}  // namespace
}  // namespace qln
