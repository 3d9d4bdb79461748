/*
 * Runs the CSV writer into a string and the CSV reader over bytes in memory. Most reader checks go
 * through read_all, which pulls rows until the end and keeps copies to compare; the last test
 * drives the reader itself, to look at its buffers afterwards. Small block sizes make rows run
 * past what has been read, so that the parser has to start a row again with more bytes.
 */
#include "format/csv_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qln {
namespace {

using Rows = std::vector<std::vector<std::u16string>>;

struct Read {
  Rows rows;
  std::vector<std::uint64_t> lines;  // where each row starts
  char separator = 0;
};

// The default of 7 bytes is shorter than many rows in these tests, so the reader often has to
// fetch more in the middle of one.
Read read_all(std::string_view bytes, std::size_t block_size = 7) {
  CsvReader reader = open_csv(memory_source(bytes), block_size);
  Read read;
  while (next_csv_row(reader)) {
    // The fields are views into reader.units, which the next row overwrites, so each is copied
    // into a string of its own.
    read.rows.emplace_back(reader.fields.begin(), reader.fields.end());
    read.lines.push_back(reader.line);
  }
  // Taken after the loop, because the separator stays 0 until a row that is not empty has been
  // met.
  read.separator = reader.separator;
  return read;
}

// The mark comes first, then two bytes per unit: U+0416 becomes 16 04 in little-endian order and
// 04 16 in big-endian. Surrogates are written as they stand, so a text may hold a lone one.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST(CsvWriter, QuotesEveryTextAndOnlyTheHeaderNamesThatNeedIt) {
  std::string bytes;
  OutputBuffer out = make_output_buffer(string_sink(bytes), 16);
  append_csv_mark(out);
  append_csv_field(out, u"ID", ',', false);
  append_csv_separator(out, ',');
  append_csv_field(out, u"a,b", ',', false);
  append_csv_separator(out, ',');
  append_csv_field(out, u"say \"hi\"", ',', false);
  append_csv_row_end(out);
  // The lowest 32-bit value, spelt as a difference because 2147483648 does not fit an int. Its 11
  // characters are the longest a number can take.
  append_csv_number(out, -2147483647 - 1);
  append_csv_separator(out, ',');
  append_csv_field(out, u"", ',', true);
  append_csv_separator(out, ',');
  append_csv_field(out, u"two\r\nlines \"q\" \u0416 \U0001F600, \\}", ',', true);
  append_csv_row_end(out);
  // A tab calls for quotes only where it is the separator. No separator is written between these
  // two fields, so they run together in the expected bytes.
  append_csv_field(out, u"tab\there", '\t', false);
  append_csv_field(out, u"tab\there", ',', false);
  flush(out);
  EXPECT_EQ(bytes,
            "\xEF\xBB\xBFID,\"a,b\",\"say \"\"hi\"\"\"\r\n"
            "-2147483648,\"\",\"two\r\nlines \"\"q\"\" \xD0\x96 \xF0\x9F\x98\x80, \\}\"\r\n"
            "\"tab\there\"tab\there");
}

// The text repeats a group of five units. With chunks of 32768 units, the first would end at index
// 32767, which is 5 * 6553 + 2 and so a high surrogate; the writer then takes one more unit into
// that chunk.
TEST(CsvWriter, LongTextsGoOutInChunksWithPairsKeptWhole) {
  // A surrogate pair across every chunk boundary the writer could choose.
  std::u16string text;
  while (text.size() < 100000) text += u"ab\U0001F600\"";
  std::string bytes;
  OutputBuffer out = make_output_buffer(string_sink(bytes));
  append_csv_field(out, text, ',', true);
  flush(out);
  const Read read = read_all(bytes, 1024);
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0], std::vector<std::u16string>{text});
}

TEST(CsvReader, ReadsWhatSpreadsheetProgramsWrite) {
  struct Case {
    const char* what;
    std::string bytes;
    Rows rows;
    char separator;
  };
  const Rows abc = {{u"a", u"b"}, {u"1", u"2"}};
  // In the case "most often outside quotes" the first line holds three commas, all quoted, against
  // two semicolons outside, so ";" wins. The file with only a mark yields no row and leaves the
  // separator at 0.
  const std::vector<Case> cases = {
      {"mark and CR LF",
       "\xEF\xBB\xBF"
       "a,b\r\n1,2\r\n",
       abc, ','},
      {"no mark, LF", "a,b\n1,2\n", abc, ','},
      {"lone CR", "a,b\r1,2\r", abc, ','},
      {"no last row end", "a,b\r\n1,2", abc, ','},
      {"semicolons", "a;b\r\n1;2\r\n", abc, ';'},
      {"tabs", "a\tb\n1\t2\n", abc, '\t'},
      {"most often outside quotes",
       "\"x,y,z\";b;\"c,d\"\n1;2;3\n",
       {{u"x,y,z", u"b", u"c,d"}, {u"1", u"2", u"3"}},
       ';'},
      {"trailing empty rows", "a,b\n1,2\n\n\r\n", {{u"a", u"b"}, {u"1", u"2"}, {u""}, {u""}}, ','},
      {"empty lines before the header", "\n\r\na;b\n", {{u""}, {u""}, {u"a", u"b"}}, ';'},
      {"quotes, doubled quotes, breaks",
       "ID,Text\r\n7,\"say \"\"hi\"\"\r\nnext\rline\nend\"\r\n8,\"\"\r\n9,\"a,b\"",
       {{u"ID", u"Text"}, {u"7", u"say \"hi\"\r\nnext\rline\nend"}, {u"8", u""}, {u"9", u"a,b"}},
       ','},
      {"quote inside an unquoted field", "a,b\nx\"y,2\n", {{u"a", u"b"}, {u"x\"y", u"2"}}, ','},
      {"empty fields", ",\n,,\n", {{u"", u""}, {u"", u"", u""}}, ','},
      {"UTF-8", "\xD0\x96,\xF0\x9F\x98\x80\n", {{u"\u0416", u"\U0001F600"}}, ','},
      {"UTF-16 LE",
       utf16(u"a\tb\r\n\u0416\t\"x\ty\"\r\n", false),
       {{u"a", u"b"}, {u"\u0416", u"x\ty"}},
       '\t'},
      {"UTF-16 BE, a lone surrogate",
       utf16(u"a,\xD800\n", true),
       {{u"a", std::u16string(1, u'\xD800')}},
       ','},
      {"only a mark", "\xEF\xBB\xBF", {}, 0},
  };
  for (const Case& c : cases) {
    // The result must not depend on where a block ends. With blocks of one byte, a CR can be the
    // last byte read, and the parser must ask for more before it knows whether an LF belongs to
    // it.
    for (std::size_t block_size : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block_size));
      const Read read = read_all(c.bytes, block_size);
      EXPECT_EQ(read.rows, c.rows);
      EXPECT_EQ(read.separator, c.separator);
    }
  }
}

TEST(CsvReader, NamesTheLineWhereEachRowStarts) {
  const Read read = read_all("a,b\r\n1,\"x\r\ny\ry\n\"\n\n2,z\r3,w");
  EXPECT_EQ(read.lines, (std::vector<std::uint64_t>{1, 2, 6, 7, 8}));
}

TEST(CsvReader, RefusesWhatIsNoCsvAtItsLine) {
  struct Case {
    std::string bytes;
    std::uint64_t line;
    std::string message;
  };
  // An unclosed quote is reported at the line where it opens, but text after a closing quote at
  // the line where that text stands. Columns restart at each line break, even inside quotes: the
  // bad byte after "y" is at column 2.
  const std::vector<Case> cases = {
      {"a,b\n1,\"open\nstill\n", 2, "a quote that is never closed"},
      {"a,b\n1,\"closed\" and more\n", 2, "text after a closing quote"},
      {"a,b\n1,\"two\nlines\"x\n", 3, "text after a closing quote"},
      {"a,b\n1,\"x\ny\xC3(\"\n", 3,
       "the line is not UTF-8 (from Excel, save as CSV UTF-8): a UTF-8 sequence is cut off before its end, "
       "at column 2"},
      {"a,b\n\xFF\n", 2,
       "the line is not UTF-8 (from Excel, save as CSV UTF-8): a byte that cannot start a UTF-8 sequence, at "
       "column 1"},
      {"a,b\n\xED\xA0\x80\n", 2,
       "the line is not UTF-8 (from Excel, save as CSV UTF-8): a UTF-8 sequence for a surrogate code point, "
       "at column 1"},
      {utf16(u"a,b\n", false) + "x", 2, "the UTF-16 file ends in the middle of a code unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    try {
      read_all(c.bytes);
      // Reached only when the whole input was read without an exception, which would otherwise let
      // the case pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.line, c.line);
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// The longest row takes 31 bytes, so a block of 64 can hold any row whole, while the input comes
// to more than 600,000 bytes. Buffers that grew with the input would break the limits below.
TEST(CsvReader, HoldsOneRowAtATime) {
  std::string bytes = "ID,Text\r\n";
  for (int i = 0; i < 20000; ++i) bytes += std::to_string(i) + ",\"some text, \"\"quoted\"\"\"\r\n";
  CsvReader reader = open_csv(memory_source(bytes), 64);
  std::size_t rows = 0;
  while (next_csv_row(reader)) ++rows;
  // The 20000 numbered rows and the header.
  EXPECT_EQ(rows, 20001u);
  EXPECT_LE(reader.in.data.size(), 64u);
  EXPECT_LE(reader.units.size(), 256u);
}

}  // namespace
}  // namespace qln
