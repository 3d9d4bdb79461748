#include "format/po_line_break.h"

#include <gtest/gtest.h>

#include <string>

#include "format/byte_stream.h"
#include "format/po_format.h"

namespace qln {
namespace {

// The msgid lines of one entry as the catalog writer writes them.
std::string entry_text(std::u16string_view text, bool obsolete = false) {
  std::string catalog;
  OutputBuffer out = make_output_buffer(string_sink(catalog));
  append_catalog_entry(out, 1, text, u"", obsolete);
  flush(out);
  const std::size_t start = catalog.find("msgid");
  return catalog.substr(start, catalog.find(obsolete ? "#~ msgstr" : "msgstr") - start);
}

TEST(PoLineBreak, TheWriterSplitsLinesAsMsgcatDoes) {
  // Each case was checked against msgcat's output.
  EXPECT_EQ(entry_text(u"a\n"), "msgid \"a\\n\"\n");
  EXPECT_EQ(entry_text(u"a\nb\n"), "msgid \"\"\n\"a\\n\"\n\"b\\n\"\n");
  EXPECT_EQ(entry_text(u"\n\nabc"), "msgid \"\"\n\"\\n\"\n\"\\n\"\n\"abc\"\n");
  EXPECT_EQ(entry_text(u"Tab\there, \"quoted\" \\"), "msgid \"Tab\\there, \\\"quoted\\\" \\\\\"\n");
  const std::u16string fits(61, u'a');
  EXPECT_EQ(entry_text(fits + u" bbbbbbbbb"), "msgid \"" + std::string(61, 'a') + " bbbbbbbbb\"\n");
  EXPECT_EQ(entry_text(fits + u"a bbbbbbbbb"), "msgid \"\"\n\"" + std::string(62, 'a') + " bbbbbbbbb\"\n");
  EXPECT_EQ(entry_text(std::u16string(68, u'a') + u" bbbbbbbbb"),
            "msgid \"\"\n\"" + std::string(68, 'a') + " \"\n\"bbbbbbbbb\"\n");
  // Without a chance to break, a long line stays whole.
  EXPECT_EQ(entry_text(std::u16string(100, u'x')), "msgid \"" + std::string(100, 'x') + "\"\n");
  EXPECT_EQ(
      entry_text(u"ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab " + std::u16string(30, u'"')),
      "msgid \"\"\n\"ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab \"\n\"" +
          [] {
            std::string s;
            for (int i = 0; i < 30; ++i) s += "\\\"";
            return s;
          }() +
          "\"\n");
  EXPECT_EQ(entry_text(std::u16string(40, u'a') + u"-" + std::u16string(40, u'c')),
            "msgid \"\"\n\"" + std::string(40, 'a') + "-\"\n\"" + std::string(40, 'c') + "\"\n");
  // Ideographs take two columns, and a line may break between any two.
  std::u16string wide(50, u'\u4E2D');
  std::string wide_line;
  for (int i = 0; i < 38; ++i) wide_line += "\xE4\xB8\xAD";
  std::string wide_rest;
  for (int i = 0; i < 12; ++i) wide_rest += "\xE4\xB8\xAD";
  EXPECT_EQ(entry_text(wide), "msgid \"\"\n\"" + wide_line + "\"\n\"" + wide_rest + "\"\n");
  EXPECT_EQ(
      entry_text(u"one two three four five six seven eight nine ten eleven twelve thirteen fourteen", true),
      "msgid \"\"\n#~ \"one two three four five six seven eight nine ten eleven twelve thirteen \"\n"
      "#~ \"fourteen\"\n");
}

TEST(PoLineBreak, CountsColumnsAsMsgcatDoes) {
  struct Case {
    std::u16string text;
    std::vector<int> widths;
  };
  // An escape takes two columns, an ideograph two, a nonspacing mark and a
  // format character none, a spacing mark one.
  const Case cases[] = {
      {u"a\n", {1, 2}}, {u"\u4E2D", {2}}, {u"a\u0301", {1, 0}},
      {u"\u200B", {0}}, {u"\u0CBF", {1}}, {u"\U0001F600", {2}},
  };
  for (const Case& test : cases) {
    std::vector<int> widths;
    for (const Cell& cell : cells_of(test.text)) widths.push_back(cell.width);
    EXPECT_EQ(widths, test.widths) << testing::PrintToString(test.text);
  }
}

TEST(PoLineBreak, PlainTextsBreakAsTheirCellsDo) {
  // The short way for plain texts must agree with the general one.
  const std::u16string texts[] = {
      u"one two three four five six seven eight nine ten eleven twelve thirteen fourteen",
      std::u16string(40, u'a') + u"-" + std::u16string(40, u'c'),
      u"(see: 12.5%, $3) and then [more], {x} ... 'quoted' / \u0416\u0436 words to the end of the line",
  };
  for (const std::u16string& text : texts) {
    std::size_t utf8_size = 0;
    ASSERT_TRUE(is_plain(text, utf8_size));
    const std::vector<Cell> cells = cells_of(text);
    for (std::size_t first_column : {7u, 12u, 40u}) {
      EXPECT_EQ(plain_line_starts(text, first_column, 1),
                cell_line_starts(cells, 0, cells.size(), first_column, 1))
          << testing::PrintToString(text) << " from column " << first_column;
    }
  }
}

}  // namespace
}  // namespace qln
