/*
 * Turns small tables built in memory into catalog text and compares the entries, and the findings
 * gathered in the report, with spelled-out text. The cases start with one table written as PO and
 * POT, go on to texts and identifiers that stop a catalog and to records not in the packer's form,
 * and end with a translation paired with its source. One of them packs the paired catalog again,
 * which ties the unpacker to pack_catalog.
 */
#include "format/unpack_catalog.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "format/pack_catalog.h"
#include "format/table_format.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using testing::from_hex;
using testing::table_of;
using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;

// The entries after the header.
std::string entries_of(const std::string& catalog) {
  // The header ends at the first blank line. Starting one past `end` drops the newline of the
  // header's last line and keeps that of the blank line, so each expected entry begins with a
  // newline. A text without a blank line, such as that of a refused catalog, gives an empty
  // string.
  const std::size_t end = catalog.find("\n\n");
  return end == std::string::npos ? "" : catalog.substr(end + 1);
}

// The order 12, -1, 3 is the table's and not a sorted one, the empty text still gets an entry, and
// the Cyrillic text must come out as UTF-8 bytes.
TEST(UnpackCatalog, WritesOneEntryPerRecordInTableOrder) {
  const std::string table =
      table_of({{12, u"Hello"}, {-1, u""}, {3, u"\u041F\u0440\u0438\u0432\u0435\u0442"}});
  CatalogReport report;
  EXPECT_EQ(entries_of(unpack_to_catalog(table, CatalogKind::po, &report)),
            "\n#: ID:12\nmsgctxt \"12\"\nmsgid \"Hello\"\nmsgstr \"Hello\"\n"
            "\n#: ID:-1\nmsgctxt \"-1\"\nmsgid \"\"\nmsgstr \"\"\n"
            "\n#: ID:3\nmsgctxt \"3\"\nmsgid \"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"\n"
            "msgstr \"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"\n");
  EXPECT_EQ(report.entries, 3);
  const ReportMessages messages = messages_of(report.table, UnpackedInto::catalog);
  EXPECT_TRUE(messages.errors.empty());
  EXPECT_TRUE(messages.warnings.empty());
  EXPECT_EQ(
      entries_of(unpack_to_catalog(table, CatalogKind::pot)),
      "\n#: ID:12\nmsgctxt \"12\"\nmsgid \"Hello\"\nmsgstr \"\"\n"
      "\n#: ID:-1\nmsgctxt \"-1\"\nmsgid \"\"\nmsgstr \"\"\n"
      "\n#: ID:3\nmsgctxt \"3\"\nmsgid \"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"\nmsgstr \"\"\n");
}

TEST(UnpackCatalog, RefusesTextsACatalogCannotHoldAndNamesThemAll) {
  Strings strings = {{1, u"fine"}};
  // Seven records of one kind, two more than a message names, to test both the list and the "2
  // more". The length 3 is given because a string made from the bare literal would stop at the
  // zero unit and hold only "a".
  for (std::int32_t ID = 10; ID < 17; ++ID) strings.emplace_back(ID, std::u16string(u"a\0b", 3));
  strings.emplace_back(20, std::u16string(1, u'\xD800'));
  // Split in two because a hex escape takes in every hex digit after it: in one piece, \x0004b
  // would be the single unit U+004B.
  strings.emplace_back(21,
                       u"a\x0004"
                       u"b");
  strings.emplace_back(1, u"again");
  CatalogReport report;
  EXPECT_EQ(unpack_to_catalog(table_of(strings), CatalogKind::po, &report), "");
  EXPECT_EQ(report.table.zero_unit.count, 7u);
  EXPECT_EQ(report.table.zero_unit.first_ids, (std::vector<std::int32_t>{10, 11, 12, 13, 14}));
  const std::vector<std::string> errors = messages_of(report.table, UnpackedInto::catalog).errors;
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0],
            "a zero code unit before the end of the text, in 7 strings (ID 10, 11, 12, 13, 14 and 2 more); "
            "a catalog cannot hold them");
  EXPECT_EQ(errors[1],
            "a lone surrogate code unit, which is no character, in 1 string (ID 20); "
            "a catalog cannot hold them");
  EXPECT_EQ(errors[2],
            "U+0004, which gettext keeps to separate msgctxt from msgid, in 1 string (ID 21); "
            "a catalog cannot hold them");
  EXPECT_EQ(errors[3], "1 identifier that more than one record carries (ID 1); a catalog cannot hold them");
}

TEST(UnpackCatalog, NothingReachesTheSinkOfACatalogThatFails) {
  // A bad text first, then far more than one output block of good ones.
  Strings strings = {{-5, std::u16string(u"\0", 1) + u"x"}};
  for (std::int32_t ID = 0; ID < 100000; ++ID) strings.emplace_back(ID, u"some text to fill the output");
  const std::string table = table_of(strings);
  // Calls write_catalog itself, since the text that unpack_to_catalog returns could not show bytes
  // that reached the sink and were dropped later.
  TableReader reader = open_table(make_input_buffer(memory_source(table)));
  std::size_t written = 0;
  const CatalogReport report = write_catalog(reader, nullptr, CatalogKind::po,
                                             [&](std::string_view bytes) { written += bytes.size(); });
  EXPECT_EQ(report.table.zero_unit.count, 1u);
  EXPECT_TRUE(catalog_cannot_hold(report));
  // Records are still counted after the failure: 1 bad and 100000 good ones make 100001, though
  // the sink got no byte.
  EXPECT_EQ(report.entries, 100001);
  EXPECT_EQ(written, 0u);
}

// Neither record stops the catalog. ID 7 lacks the closing zero and keeps its whole text, AB; ID 8
// is nothing but a zero unit. Both are warnings, since packing would give them the usual form.
TEST(UnpackCatalog, WarnsAboutRecordsNotInThePackersForm) {
  const std::string table = "QUILLANE" + from_hex("00 00 80 3F 02 00 00 00") +
                            from_hex("07 00 00 00 00 02 00 00 00 41 00 42 00") +  // no closing zero
                            from_hex("08 00 00 00 00 01 00 00 00 00 00") +
                            from_hex("FF");  // a lone zero unit
  CatalogReport report;
  const std::string catalog = unpack_to_catalog(table, CatalogKind::po, &report);
  EXPECT_NE(catalog.find("msgctxt \"7\"\nmsgid \"AB\"\n"), std::string::npos);
  EXPECT_EQ(report.table.not_packer_form.count, 2u);
  const std::vector<std::string> warnings = messages_of(report.table, UnpackedInto::catalog).warnings;
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "no single zero code unit closing the text, as the packer writes it, in 2 strings (ID 7, 8); "
            "packing the catalog again will change them");
  EXPECT_EQ(warnings[1], "1 byte follows the records, which the header counts as 2; that count may be wrong");
}

// ID 2 has no translation and gets an empty msgstr. IDs 9 and 8 are unknown to the source and
// follow in the translation's order, not sorted.
TEST(UnpackCatalog, PairsATranslationWithItsSourceByIdentifier) {
  const std::string source = table_of({{1, u"Open"}, {2, u"Close"}, {3, u"Quit"}});
  const std::string translation = table_of({{3, u"Vyjti"}, {9, u"Staroe"}, {1, u"Otkryt"}, {8, u""}});
  const std::string_view source_bytes = source;
  CatalogReport report;
  const std::string catalog = unpack_to_catalog(translation, CatalogKind::po, &report, &source_bytes);
  // The source's order and its texts as msgid; what only the translation
  // has comes last, obsolete.
  EXPECT_EQ(entries_of(catalog),
            "\n#: ID:1\nmsgctxt \"1\"\nmsgid \"Open\"\nmsgstr \"Otkryt\"\n"
            "\n#: ID:2\nmsgctxt \"2\"\nmsgid \"Close\"\nmsgstr \"\"\n"
            "\n#: ID:3\nmsgctxt \"3\"\nmsgid \"Quit\"\nmsgstr \"Vyjti\"\n"
            "\n#: ID:9\n#~ msgctxt \"9\"\n#~ msgid \"Staroe\"\n#~ msgstr \"Staroe\"\n"
            "\n#: ID:8\n#~ msgctxt \"8\"\n#~ msgid \"\"\n#~ msgstr \"\"\n");
  // Five entries are written, but the two obsolete ones do not count as live.
  EXPECT_EQ(report.entries, 3);
  const std::vector<std::string> warnings = messages_of(report.table, UnpackedInto::catalog).warnings;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(
      warnings[0],
      "identifiers that the source table lacks, in 2 strings (ID 9, 8); they are kept as obsolete entries "
      "(#~)");
  // Packed, it gives the translation in the source's order, the original
  // where there is no translation.
  EXPECT_EQ(pack_catalog(catalog, false), table_of({{1, u"Otkryt"}, {2, u"Close"}, {3, u"Vyjti"}}));
}

// Each table has problems of its own: the source has U+0004 in ID 1 and ID 2 twice, the
// translation a lone low surrogate in ID 5.
TEST(UnpackCatalog, PairingChecksBothTables) {
  const std::string source = table_of({{1, u"a\x0004"}, {2, u"b"}, {2, u"c"}});
  const std::string translation = table_of({{1, u"x"}, {5, std::u16string(1, u'\xDC00')}});
  const std::string_view source_bytes = source;
  CatalogReport report;
  EXPECT_EQ(unpack_to_catalog(translation, CatalogKind::po, &report, &source_bytes), "");
  // Each table's problems apart, so that each message names its table.
  EXPECT_EQ(report.source.context_separator.first_ids, std::vector<std::int32_t>{1});
  EXPECT_EQ(report.table.lone_surrogate.first_ids, std::vector<std::int32_t>{5});
  ASSERT_EQ(report.source.duplicates.first.size(), 1u);
  EXPECT_EQ(report.source.duplicates.first[0].ID, 2);
  // A finding noted in the wrong table's report would make this sum more than zero.
  EXPECT_EQ(report.table.context_separator.count + report.table.duplicates.count +
                report.source.lone_surrogate.count,
            0u);
}

}  // namespace
}  // namespace qln
