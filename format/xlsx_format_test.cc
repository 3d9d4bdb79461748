/*
 * Checks the XLSX writer and reader in memory: the escapes of cell texts, the sheet's exact XML,
 * reading back what was written, reading packages built by hand, and the place and message of
 * errors. Helpers turn parts or rows into a package's bytes, then turn a package back into rows
 * that compare as plain values. The hand-built packages share the constant parts below, and the
 * error tests swap one part of a good set for a broken one. Texts are copied out of the reader
 * before its next row is read, as its cells do not keep them longer.
 */
#include "format/xlsx_format.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "format/encoding.h"
#include "format/zip_writer.h"

namespace qln {
namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Entries are written in the order of `parts`, so a test decides where in the package each part
// stands.
std::string package_of(const Parts& parts) {
  std::string bytes;
  ZipWriter zip = start_zip(string_sink(bytes));
  for (const auto& [name, content] : parts) add_zip_entry(zip, name, content);
  finish_zip(zip);
  return bytes;
}

// A cell's text as a reader of the sheet's XML gets it back.
std::u16string read_back(std::u16string_view text) {
  // The reader refuses text outside a root element, so the cell's XML gets an element around it.
  const std::string xml = "<t>" + xlsx_cell_xml(text) + "</t>";
  XmlReader reader = open_xml(memory_source(xml));
  std::string bytes;
  while (next_xml(reader) != XmlEvent::done) {
    if (reader.event == XmlEvent::text) append_current_text(reader, bytes);
  }
  // UTF-16 never needs more units than UTF-8 has bytes (a four-byte sequence gives two units), so
  // the byte count plus the decoder's own extra room is enough.
  std::u16string units(bytes.size() + kDecodeRoom, u'\0');
  Utf8Scan scan;
  // XML's entities are already undone here and the _xHHHH_ escapes come last, the reverse of the
  // writer's order. Undoing them only shortens the text, seven units to one, so it works in place
  // and the string is cut to the length returned.
  units.resize(undo_xstring_escapes(units.data(), decode_utf8(bytes, units.data(), false, scan)));
  return units;
}

TEST(XlsxCellText, EscapesWhatXmlCannotHoldAndTheUnderscoresThatWouldStartAnEscape) {
  struct Case {
    std::u16string text;
    std::string xml;
  };
  // In "_x1234" before a CR, the CR goes out as "_x000D_". Left alone, the text's own underscore
  // would make "_x1234_x000D_", which reads as U+1234 followed by "x000D_"; so that underscore is
  // escaped although the source text has no complete run. Before "&" nothing completes the run,
  // and the underscore stays.
  const std::vector<Case> cases = {
      {u"plain \u0416 \U0001F600", "plain \xD0\x96 \xF0\x9F\x98\x80"},
      {u"a & <b> \"c\"", "a &amp; &lt;b&gt; \"c\""},
      {u"tab\tline\nreturn\r", "tab\tline\nreturn_x000D_"},
      {u"\x01\x1F\uFFFE\uFFFF", "_x0001__x001F__xFFFE__xFFFF_"},
      {u"_x0041_", "_x005F_x0041_"},
      {u"_X0041_ _xabcd_", "_x005F_X0041_ _x005F_xabcd_"},
      {u"_x004_ _x12G4_ _y0041_ _x0041", "_x004_ _x12G4_ _y0041_ _x0041"},
      // Runs that overlap: the seventh unit of one is the first of the next.
      {u"_x1234_x5678_", "_x005F_x1234_x005F_x5678_"},
      // Runs that the next escape completes, as it starts with an underscore.
      {u"_x1234\r", "_x005F_x1234_x000D_"},
      {u"_x1234\x01", "_x005F_x1234_x0001_"},
      {u"__x1234__", "__x005F_x1234__"},
      // What follows as an entity is "&", no underscore.
      {u"_x1234&", "_x1234&amp;"},
  };
  // The first check pins the exact XML, which also catches escapes that are needless but harmless;
  // the second proves that the text survives the round trip.
  for (const Case& c : cases) {
    EXPECT_EQ(xlsx_cell_xml(c.text), c.xml);
    EXPECT_EQ(read_back(c.text), c.text);
  }
  // Every pair of the units that matter, before and after a run.
  const std::u16string pieces[] = {u"_",    u"x", u"X", u"0",    u"F",      u"\r",
                                   u"\x02", u"&", u"a", u"_x00", u"_x000D_"};
  // Eleven pieces in three places make 1331 texts. With b = "0" and c = "F" the middle becomes the
  // full run "_x000F_"; with b or c a CR, an escape made by the writer lands inside an unfinished
  // run.
  for (const auto& a : pieces) {
    for (const auto& b : pieces) {
      for (const auto& c : pieces) {
        const std::u16string text = a + u"_x00" + b + c + u"_" + a;
        ASSERT_EQ(read_back(text), text);
      }
    }
  }
  // Long texts go out in chunks; an underscore at a chunk's end still sees
  // the units after it.
  std::u16string long_text;
  while (long_text.size() < 100000) long_text += u"ab_x1234_\r\U0001F600";
  // The piece is 12 units long, so 8334 copies make 100008 units. As 12 is no power of two, the
  // piece's parts fall at shifting positions against chunks whose size is one.
  EXPECT_EQ(read_back(long_text), long_text);
}

TEST(XlsxCellText, EscapesAreReadAsSpreadsheetProgramsReadThem) {
  const auto undone = [](std::u16string text) {
    text.resize(undo_xstring_escapes(text.data(), text.size()));
    return text;
  };
  // Hex digits count in either case. The escape gives "_", and the "_x0041_" that this completes
  // is not undone again: one pass, no second look at its own result.
  EXPECT_EQ(undone(u"_x005f_x0041_"), u"_x0041_");
  EXPECT_EQ(undone(u"a_x000D_b_x000d_"), u"a\rb\r");
  // A capital X starts no escape for the reader, though the writer escapes the underscore before
  // one all the same; both still give the text back.
  EXPECT_EQ(undone(u"_X0041_"), u"_X0041_");
  EXPECT_EQ(undone(u"_x0041"), u"_x0041");
  // An escape stands for one UTF-16 unit, so a character beyond U+FFFF takes two: D83D and DE00
  // side by side are U+1F600.
  EXPECT_EQ(undone(u"_xD83D__xDE00_"), u"\U0001F600");
}

// Rows go in as (ID, source, translation), below the header row that start_xlsx writes; the first
// one given is therefore row 2 of the sheet.
std::string written_workbook(
    const std::vector<std::tuple<std::int32_t, std::u16string, std::u16string>>& rows) {
  std::string bytes;
  XlsxWriter writer = start_xlsx(string_sink(bytes));
  for (const auto& [ID, source, translation] : rows) append_xlsx_row(writer, ID, source, translation);
  // The package is complete only after this call, so `bytes` must not be read before it.
  finish_xlsx(writer);
  return bytes;
}

// A row as plain values: its number in the sheet, and for its cells the column counted from 0,
// whether it is a number, and the text. It owns its texts, so rows can be gathered and compared
// after the reader has moved on.
struct ReadRow {
  std::uint64_t row;
  std::vector<std::tuple<std::size_t, bool, std::u16string>> cells;
  bool operator==(const ReadRow&) const = default;
};

// Without a sheet name the first sheet is read. Errors of opening and of reading rows both come
// out of this one call, which the error tests rely on.
std::vector<ReadRow> rows_of(std::string_view workbook, std::string_view sheet = {}) {
  XlsxReader reader = open_xlsx(memory_random_access(workbook), sheet);
  std::vector<ReadRow> rows;
  while (next_xlsx_row(reader)) {
    ReadRow row{reader.row, {}};
    for (const SheetCell& cell : reader.cells) row.cells.emplace_back(cell.column, cell.number, cell.text);
    rows.push_back(row);
  }
  return rows;
}

// The entry must exist, as the result of the search is used unchecked. One fill asks for 1 MiB,
// far more than the sheets of these tests hold; a longer entry could come back cut.
std::string entry_of(std::string_view package, std::string_view name) {
  const ZipArchive zip = open_zip(memory_random_access(package));
  InputBuffer in = make_input_buffer(zip_entry_source(zip, *find_zip_entry(zip, name)));
  fill(in, 1 << 20);
  return std::string(unread(in), available(in));
}

TEST(XlsxWriter, WritesOneSheetOfNumberAndInlineStringCells) {
  const std::string workbook =
      written_workbook({{12, u"Open", u""}, {-1, u"", u"x"}, {7, u" spaced  out ", u"a & b_x0041_\r"}});
  const std::string sheet = entry_of(workbook, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
            std::string::npos);
  // The row closes right after B2: an empty translation writes no C2 at all. "Open" also shows
  // that a text without outer spaces goes without xml:space.
  EXPECT_NE(
      sheet.find("<row r=\"2\"><c r=\"A2\"><v>12</v></c><c r=\"B2\" s=\"2\" t=\"inlineStr\"><is><t>Open</t>"
                 "</is></c></row>"),
      std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"B4\" s=\"2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> spaced  out </t>"),
            std::string::npos);
  // Two underscores meet here: the first ends the text's own "_x0041_", whose opening one became
  // "_x005F_", and the second starts the escape of the CR.
  EXPECT_NE(sheet.find("<t xml:space=\"preserve\">a &amp; b_x005F_x0041__x000D_</t>"), std::string::npos);
  // Empty texts come back as missing cells, not as empty ones: row 2 has no column 2 and row 3 no
  // column 1. Numbers come back as their digits, with the flag set.
  const std::vector<ReadRow> expected = {
      {1, {{0, false, u"ID"}, {1, false, u"Source"}, {2, false, u"Translation"}}},
      {2, {{0, true, u"12"}, {1, false, u"Open"}}},
      {3, {{0, true, u"-1"}, {2, false, u"x"}}},
      {4, {{0, true, u"7"}, {1, false, u" spaced  out "}, {2, false, u"a & b_x0041_\r"}}},
  };
  EXPECT_EQ(rows_of(workbook), expected);
}

// Holds no types, and the error tests leave the part out entirely: the reader finds its parts
// without it.
const std::string kTypes = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
// The target starts with "/", so it counts from the package's root and not from the folder of the
// part that names it.
const std::string kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"/xl/workbook.xml\"/></Relationships>";
// "Notes" stands first although its sheetId and its relationship number are the higher ones, so a
// reader that went by either would take the wrong sheet as the first.
const std::string kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"Notes\" sheetId=\"2\" r:id=\"rId3\"/><sheet name=\"Strings FR\" sheetId=\"1\" "
    "r:id=\"rId1\"/>"
    "</sheets></workbook>";
// Three forms of target: one relative to xl/, which becomes xl/worksheets/sheet1.xml; one from the
// root with a ".." to resolve, which becomes xl/worksheets/notes.xml; and an external link that is
// no part of the package. The ids are out of order, so only looking them up works.
const std::string kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"/xl/worksheets/../worksheets/notes.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "<Relationship Id=\"rId9\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
    "Target=\"http://example.com/\" TargetMode=\"External\"/></Relationships>";
// Rich-text runs, a phonetic run that is no part of the text, an escape,
// a text of its own.
const std::string kSharedStrings =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"4\" uniqueCount=\"4\">"
    "<si><t>ID</t></si><si><t>Translation</t></si>"
    "<si><r><rPr><b/><sz val=\"11\"/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> and "
    "plain_x000D_</t></r>"
    "<rPh sb=\"0\" eb=\"1\"><t>phonetic</t></rPh><phoneticPr fontId=\"1\"/></si>"
    "<si><t>42</t></si></sst>";
// Elements carry a prefix, so they must be matched by local name. Row 2 is absent, row 4 has no
// cells, and the last row and its cells carry no references: the row follows row 4 and is 5, and
// its cells take columns A to D, the empty one using up B.
const std::string kSheet =
    "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:dimension "
    "ref=\"A1:D5\"/>"
    "<x:sheetData>"
    "<x:row r=\"1\" spans=\"1:4\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"C1\" "
    "t=\"s\"><x:v>1</x:v></x:c>"
    "<x:c r=\"D1\" t=\"inlineStr\"><x:is><x:t>Notes</x:t></x:is></x:c></x:row>"
    "<x:row r=\"3\"><x:c r=\"A3\" s=\"4\"><x:v>7</x:v></x:c><x:c r=\"C3\" t=\"s\"><x:v>2</x:v></x:c></x:row>"
    "<x:row r=\"4\" ht=\"20\" customHeight=\"1\"/>"
    "<x:row><x:c t=\"s\"><x:v>3</x:v></x:c><x:c/><x:c t=\"str\"><x:f>A5&amp;\"!\"</x:f><x:v>42!</x:v></x:c>"
    "<x:c t=\"b\"><x:v>1</x:v></x:c></x:row>"
    "</x:sheetData><x:pageMargins left=\"0.7\"/></x:worksheet>";
// One inline text in two runs, to be joined without anything between them, in a sheet that starts
// at neither row 1 nor column A.
const std::string kNotes =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
    "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>"
    "</sheetData></worksheet>";

TEST(XlsxReader, ReadsWorkbooksAsOtherWritersMakeThem) {
  // The shared strings after the sheets, as Excel writes them.
  const std::string workbook = package_of({{"[Content_Types].xml", kTypes},
                                           {"_rels/.rels", kRootRels},
                                           {"xl/workbook.xml", kWorkbook},
                                           {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                                           {"xl/worksheets/sheet1.xml", kSheet},
                                           {"xl/worksheets/notes.xml", kNotes},
                                           {"xl/sharedStrings.xml", kSharedStrings}});
  const std::vector<ReadRow> first = {{2, {{1, false, u"inline"}}}};
  EXPECT_EQ(rows_of(workbook), first);
  // Row 4 has no cells and is passed over. "42" is a text although it is all digits, as it comes
  // from the shared strings; the formula gives its stored value and the boolean 1 reads as "TRUE".
  const std::vector<ReadRow> named = {
      {1, {{0, false, u"ID"}, {2, false, u"Translation"}, {3, false, u"Notes"}}},
      {3, {{0, true, u"7"}, {2, false, u"Bold and plain\r"}}},
      {5, {{0, false, u"42"}, {2, false, u"42!"}, {3, false, u"TRUE"}}},
  };
  EXPECT_EQ(rows_of(workbook, "Strings FR"), named);
  // Sheet names match without regard to case.
  EXPECT_EQ(rows_of(workbook, "strings fr"), named);

  XlsxReader reader = open_xlsx(memory_random_access(workbook), "Strings FR");
  // The space in the name calls for quotes. Columns count from 0, rows from 1: column 2 is C.
  EXPECT_EQ(cell_place(reader, 2, 17), "'Strings FR'!C17");
  // The place is made from the reader's sheet_name, so setting it is enough to try a name that
  // needs no quotes. Column 27 is one past AA, which is 26.
  reader.sheet_name = "Sheet1";
  EXPECT_EQ(cell_place(reader, 27, 1048576), "Sheet1!AB1048576");
}

TEST(XlsxReader, NamesWhatIsWrongAndWhere) {
  // Gives the error's place and message, or two empty strings when nothing is thrown, so an error
  // that fails to appear shows up as a mismatch. Other exception types pass through and fail the
  // test.
  const auto error_of = [](const Parts& parts,
                           std::string_view sheet = {}) -> std::pair<std::string, std::string> {
    try {
      rows_of(package_of(parts), sheet);
    } catch (const WorkbookError& error) {
      return {error.place, error.what()};
    }
    return {};
  };
  const Parts good = {{"_rels/.rels", kRootRels},
                      {"xl/workbook.xml", kWorkbook},
                      {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                      {"xl/worksheets/sheet1.xml", kSheet},
                      {"xl/worksheets/notes.xml", kNotes},
                      {"xl/sharedStrings.xml", kSharedStrings}};
  // The tests replace the part of "Notes", the first sheet, which is the one read when no name is
  // given. A name that matches no part would leave the good package unchanged.
  const auto replaced = [&](const std::string& name, const std::string& content) {
    Parts parts = good;
    for (auto& part : parts) {
      if (part.first == name) part.second = content;
    }
    return parts;
  };
  EXPECT_EQ(error_of({{"_rels/.rels", kRootRels}}),
            (std::pair<std::string, std::string>{"", "the workbook has no part xl/workbook.xml"}));
  EXPECT_EQ(error_of(good, "Sheet9"),
            (std::pair<std::string, std::string>{"",
                                                 "the workbook has no sheet named \"Sheet9\" (it has Notes, "
                                                 "Strings FR)"}));
  const std::string sheet_head = "<worksheet><sheetData>";
  // Four shared strings have the indexes 0 to 3, so 4 is the first one out of range. The cell has
  // no reference, and its place is counted: A1.
  EXPECT_EQ(error_of(replaced("xl/worksheets/notes.xml",
                              sheet_head + "<row><c t=\"s\"><v>4</v></c></row></sheetData></worksheet>")),
            (std::pair<std::string, std::string>{"Notes!A1", "the cell names shared string 4, of 4"}));
  EXPECT_EQ(error_of(replaced("xl/worksheets/notes.xml",
                              sheet_head + "<row r=\"3\"/><row r=\"2\"/></sheetData></worksheet>")),
            (std::pair<std::string, std::string>{"xl/worksheets/notes.xml", "row 2 comes after row 3"}));
  EXPECT_EQ(error_of(replaced("xl/worksheets/notes.xml",
                              sheet_head + "<row><c r=\"B1\"/><c r=\"A1\"/></row></sheetData></worksheet>")),
            (std::pair<std::string, std::string>{"Notes!A1", "the cell comes after a cell to its right"}));
  // No column can be read from "1A", so there is no cell to name and the place is the part.
  EXPECT_EQ(error_of(replaced("xl/worksheets/notes.xml",
                              sheet_head + "<row><c r=\"1A\"/></row></sheetData></worksheet>")),
            (std::pair<std::string, std::string>{"xl/worksheets/notes.xml",
                                                 "a cell reference \"1A\" names no column"}));
  // The head is 22 bytes and the row 26, so the input ends at byte 48, with <sheetData> the
  // innermost element still open.
  EXPECT_EQ(error_of(replaced("xl/worksheets/notes.xml", sheet_head + "<row><c><v>1</v></c></row>")),
            (std::pair<std::string, std::string>{"xl/worksheets/notes.xml",
                                                 "the XML ends inside <sheetData>, at byte 48"}));
  // C3 opens a two-byte sequence, but "(" is no continuation byte.
  EXPECT_EQ(
      error_of(replaced(
          "xl/worksheets/notes.xml",
          sheet_head + "<row><c t=\"inlineStr\"><is><t>\xC3(</t></is></c></row></sheetData></worksheet>")),
      (std::pair<std::string, std::string>{
          "xl/worksheets/notes.xml",
          "a text that is not UTF-8: a UTF-8 sequence is cut off before its end"}));
  // With no _rels/.rels, the workbook is still found at xl/workbook.xml: the complaint is about
  // its sheets, not about a missing part.
  EXPECT_EQ(error_of({{"xl/workbook.xml", "<workbook/>"}}),
            (std::pair<std::string, std::string>{"", "the workbook has no sheet"}));
  // The bytes begin like a zip entry but lack the record that ends a container. The failure must
  // come from opening, before any row is asked for, and as a WorkbookError.
  try {
    open_xlsx(memory_random_access("PK\x03\x04 and then no more than some text"));
    ADD_FAILURE();
  } catch (const WorkbookError& error) {
    EXPECT_EQ(error.what(),
              std::string("the file is no zip container (it has no end record); an XLSX workbook is one"));
  }
}

}  // namespace
}  // namespace qln
