/*
 * Turns small tables built in memory into CSV, TSV and XLSX sheets and checks the bytes, the
 * messages and the way back. A table goes through unpack_to_sheet, or write_sheet where the sink
 * itself is watched, and the SheetReport it fills is read through sheet_cannot_hold and
 * table_messages. Round trips hand the sheet on to the packers and compare the packed table with
 * the one expected. Sheets that must fail are expected to be empty while their report still covers
 * the whole table.
 */
#include "format/unpack_sheet.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "format/pack_sheet.h"
#include "format/table_format.h"
#include "format/xlsx_format.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using testing::from_hex;
using testing::table_of;
using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;

// Tests that loop over these share one expectation for the three formats, apart from the cell
// length and row limits, which bind the workbook alone.
constexpr SheetFormat kFormats[] = {SheetFormat::csv, SheetFormat::tsv, SheetFormat::xlsx};

// CSV and TSV go through the same call without a word on which it is, so a round trip also shows
// that the packer tells the separator from the sheet itself.
std::string pack(const std::string& sheet, SheetFormat format, SheetCounts* counts = nullptr) {
  return format == SheetFormat::xlsx ? pack_xlsx_sheet(sheet, {}, counts) : pack_csv_sheet(sheet, counts);
}

TEST(UnpackSheet, WritesARowPerRecordReadyToTranslate) {
  // The identifiers are out of numeric order on purpose: the rows must come as 12, -1, 3, in table
  // order and unsorted.
  const std::string table =
      table_of({{12, u"Hello, \"you\""}, {-1, u""}, {3, u"\u041F\u0440\u0438\u0432\u0435\u0442"}});
  // The sheet opens with the UTF-8 mark and ends its rows with CR LF. Texts are quoted even when
  // empty, with inner quotes doubled, while identifiers stand bare.
  EXPECT_EQ(unpack_to_sheet(table, SheetFormat::csv),
            "\xEF\xBB\xBFID,Source,Translation\r\n"
            "12,\"Hello, \"\"you\"\"\",\"\"\r\n"
            "-1,\"\",\"\"\r\n"
            "3,\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\",\"\"\r\n");
  // The comma no longer separates anything here, yet the text is still quoted, since quoting does
  // not depend on what a text holds.
  EXPECT_EQ(unpack_to_sheet(table, SheetFormat::tsv),
            "\xEF\xBB\xBFID\tSource\tTranslation\r\n"
            "12\t\"Hello, \"\"you\"\"\"\t\"\"\r\n"
            "-1\t\"\"\t\"\"\r\n"
            "3\t\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"\t\"\"\r\n");
  SheetReport report;
  // A workbook is a compressed package, so its bytes are not compared; the report and the round
  // trips below judge it instead.
  EXPECT_FALSE(unpack_to_sheet(table, SheetFormat::xlsx, &report).empty());
  EXPECT_EQ(report.rows, 3);
  EXPECT_FALSE(sheet_cannot_hold(report));
  EXPECT_EQ(table_messages(report).warnings.size(), 0u);
}

// Texts of every kind that a sheet holds.
Strings awkward_strings() {
  // U+0001 to U+001F, 31 units. Zero is left out because a sheet refuses it, which a later test
  // covers.
  std::u16string controls;
  for (char16_t unit = 1; unit < 0x20; ++unit) controls.push_back(unit);
  return {
      {1, u"Open"},
      {2, u""},
      {-2147483647 - 1, u"a,b;c\td \"quoted\" \"\""},
      {2147483647, u"\r\nline\rbreaks\n\n"},
      {5, controls + u"\x7F\u0080\u009F\uFFFE\uFFFF\uFEFF"},
      {6, u"_x0041_ _x1234_x5678_ _x1234\r __x0041__ &amp; <b>"},
      {7, u"  spaces around  "},
      {8, u"\U0001F600 \u4E2D\u6587 e\u0301"},
      {9, u"=SUM(1,2)"},
      {10, u"007"},
      {11, u"\x0004 which a catalog cannot hold"},
      {12, std::u16string(kLongestCellText, u'x')},
      {13, u"\""},
      {14, u" "},
  };
}

TEST(UnpackSheet, EveryTextASheetHoldsPacksBackByteForByte) {
  const std::string table = table_of(awkward_strings());
  for (SheetFormat format : kFormats) {
    SCOPED_TRACE(static_cast<int>(format));
    SheetReport report;
    const std::string sheet = unpack_to_sheet(table, format, &report);
    // The first error is read only when the assertion fails, and then the report has one to show.
    ASSERT_FALSE(sheet_cannot_hold(report)) << table_messages(report).errors[0];
    SheetCounts counts;
    EXPECT_EQ(pack(sheet, format, &counts), table);
    // The Translation column is empty, so each string counts as untranslated and the packer falls
    // back to Source. That is why the packed table can equal the original.
    EXPECT_EQ(counts.translated, 0u);
    EXPECT_EQ(counts.untranslated, awkward_strings().size());
  }
}

TEST(UnpackSheet, RefusesTextsASheetCannotHoldAndNamesThemAll) {
  Strings strings = {{1, u"fine"}};
  // Seven identifiers, 10 to 16: two more than a message names, so the text must end in "and 2
  // more". The length 3 is given because a literal alone would stop at its zero.
  for (std::int32_t ID = 10; ID < 17; ++ID) strings.emplace_back(ID, std::u16string(u"a\0b", 3));
  strings.emplace_back(20, std::u16string(1, u'\xD800'));
  // One unit over the cell limit. Only the workbook minds, which gives it four errors where CSV
  // and TSV have three.
  strings.emplace_back(21, std::u16string(kLongestCellText + 1, u'x'));
  // Repeats the identifier of the first record, whose text is fine, so the duplicate is a problem
  // of its own.
  strings.emplace_back(1, u"again");
  for (SheetFormat format : kFormats) {
    SheetReport report;
    EXPECT_EQ(unpack_to_sheet(table_of(strings), format, &report), "");
    const bool workbook = format == SheetFormat::xlsx;
    const std::vector<std::string> errors = table_messages(report).errors;
    ASSERT_EQ(errors.size(), workbook ? 4u : 3u);
    EXPECT_EQ(errors[0],
              "a zero code unit before the end of the text, in 7 strings (ID 10, 11, 12, 13, 14 and 2 more); "
              "a sheet cannot hold them");
    EXPECT_EQ(
        errors[1],
        "a lone surrogate code unit, which is no character, in 1 string (ID 20); a sheet cannot hold them");
    if (workbook) {
      EXPECT_EQ(
          errors[2],
          "more than 32767 characters, the most a cell holds, in 1 string (ID 21); a sheet cannot hold them");
    }
    // Duplicates are reported after the problems of the texts, so this message is last at index 2
    // or 3 alike.
    EXPECT_EQ(
        errors.back(),
        "1 identifier that more than one record carries (ID 1); a sheet cannot hold them, as its rows are "
        "found by them");
  }
}

TEST(UnpackSheet, NothingReachesTheSinkOfASheetThatFails) {
  // The bad record comes first and 50000 good ones follow. If writing went on after the failure,
  // their texts would fill the output buffer and reach the sink.
  Strings strings = {{-5, std::u16string(u"\0", 1) + u"x"}};
  for (std::int32_t ID = 0; ID < 50000; ++ID) strings.emplace_back(ID, u"some text to fill the output");
  const std::string table = table_of(strings);
  for (SheetFormat format : kFormats) {
    TableReader reader = open_table(make_input_buffer(memory_source(table)));
    std::size_t written = 0;
    const SheetReport report =
        write_sheet(reader, nullptr, format, [&](std::string_view bytes) { written += bytes.size(); });
    EXPECT_EQ(table_messages(report).errors.size(), 1u);
    // The rows are counted to the end of the table even though the sheet was given up at its first
    // record.
    EXPECT_EQ(report.rows, 50001);
    EXPECT_EQ(written, 0u);
  }
}

TEST(UnpackSheet, WarnsAboutRecordsNotInThePackersForm) {
  // After the header, which counts two records, record 7 holds "AB" with no zero after it, and
  // record 8 has length 1 and holds just a zero. The last byte, FF, lies beyond both.
  const std::string table = "QUILLANE" + from_hex("00 00 80 3F 02 00 00 00") +
                            from_hex("07 00 00 00 00 02 00 00 00 41 00 42 00") +  // no closing zero
                            from_hex("08 00 00 00 00 01 00 00 00 00 00") + from_hex("FF");
  SheetReport report;
  const std::string sheet = unpack_to_sheet(table, SheetFormat::csv, &report);
  EXPECT_EQ(sheet, "\xEF\xBB\xBFID,Source,Translation\r\n7,\"AB\",\"\"\r\n8,\"\",\"\"\r\n");
  const std::vector<std::string> warnings = table_messages(report).warnings;
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "no single zero code unit closing the text, as the packer writes it, in 2 strings (ID 7, 8); "
            "packing the sheet again will change them");
  EXPECT_EQ(warnings[1], "1 byte follows the records, which the header counts as 2; that count may be wrong");
}

TEST(UnpackSheet, PairsATranslationWithItsSourceByIdentifier) {
  const std::string source = table_of({{1, u"Open"}, {2, u"Close"}, {3, u"Quit"}});
  // Identifiers 3 and 1 are in reverse of the source's order, 2 is absent, and 9 and 8 are unknown
  // to the source. So matching by position would fail here.
  const std::string translation = table_of({{3, u"Vyjti"}, {9, u"Staroe"}, {1, u"Otkryt"}, {8, u""}});
  const std::string_view source_bytes = source;
  SheetReport report;
  // The source's order rules the first three rows; 9 and 8 follow in the translation's own order,
  // not sorted.
  EXPECT_EQ(unpack_to_sheet(translation, SheetFormat::csv, &report, &source_bytes),
            "\xEF\xBB\xBFID,Source,Translation\r\n"
            "1,\"Open\",\"Otkryt\"\r\n"
            "2,\"Close\",\"\"\r\n"
            "3,\"Quit\",\"Vyjti\"\r\n"
            "9,\"\",\"Staroe\"\r\n"
            "8,\"\",\"\"\r\n");
  EXPECT_EQ(report.rows, 5);
  const std::vector<std::string> warnings = table_messages(report).warnings;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(
      warnings[0],
      "identifiers that the source table lacks, in 2 strings (ID 9, 8); they are kept as rows after the "
      "others, with an empty Source");
  // Packed, each format gives the translation in the source's order, the
  // original where there is none.
  for (SheetFormat format : kFormats) {
    SheetCounts counts;
    EXPECT_EQ(pack(unpack_to_sheet(translation, format, nullptr, &source_bytes), format, &counts),
              table_of({{1, u"Otkryt"}, {2, u"Close"}, {3, u"Vyjti"}, {9, u"Staroe"}, {8, u""}}));
    // Identifiers 1, 3 and 9 have a translation. 2 has none and takes "Close" from its source, and
    // 8 is empty on both sides, which makes two untranslated.
    EXPECT_EQ(counts.translated, 3u);
    EXPECT_EQ(counts.untranslated, 2u);
  }
}

TEST(UnpackSheet, PairingChecksBothTables) {
  // The source repeats identifier 2 and the translation holds a lone low surrogate, so each table
  // has one problem of its own kind.
  const std::string source = table_of({{1, u"a\x0004"}, {2, u"b"}, {2, u"c"}});
  const std::string translation = table_of({{1, u"x"}, {5, std::u16string(1, u'\xDC00')}});
  const std::string_view source_bytes = source;
  SheetReport report;
  EXPECT_EQ(unpack_to_sheet(translation, SheetFormat::xlsx, &report, &source_bytes), "");
  EXPECT_EQ(report.table.lone_surrogate.first_ids, std::vector<std::int32_t>{5});
  EXPECT_EQ(report.source.duplicates.count, 1u);
  // One error, not two: the source's duplicate must stay out of the messages about the
  // translation.
  EXPECT_EQ(table_messages(report).errors.size(), 1u);
  EXPECT_EQ(messages_of(report.source, UnpackedInto::sheet).errors,
            std::vector<std::string>{"1 identifier that more than one record carries (ID 2); a sheet cannot "
                                     "hold them, as its rows are found by them"});
}

TEST(UnpackSheet, AWorkbookHoldsNoMoreRecordsThanASheetHasRowsBelowItsHeader) {
  // As many records as a sheet has rows, which is one too many once the header takes the first
  // row.
  Strings strings(kSheetRows, {0, u""});
  // Distinct identifiers keep the duplicate error out, so that the row limit is the only message.
  for (std::size_t i = 0; i < strings.size(); ++i) strings[i].first = static_cast<std::int32_t>(i);
  const std::string table = table_of(strings);
  SheetReport report;
  EXPECT_EQ(unpack_to_sheet(table, SheetFormat::xlsx, &report), "");
  EXPECT_EQ(
      table_messages(report).errors,
      std::vector<std::string>{"more than 1048575 records, the most a sheet holds below its header row"});
  // With 1048575 records and the header the sheet is exactly full, and that must still work.
  strings.pop_back();
  EXPECT_FALSE(unpack_to_sheet(table_of(strings), SheetFormat::xlsx, &report).empty());
  // The report was passed in with the earlier failure in it, so this also shows that each call
  // replaces what it held.
  EXPECT_FALSE(sheet_cannot_hold(report));
}

}  // namespace
}  // namespace qln
