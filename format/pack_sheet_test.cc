/*
 * Packs small in-memory CSV texts and workbooks and compares the whole table with one built by
 * table_of, so record order, text and count are held at once. Sheets that must fail are checked by
 * the place and exact message of the error: a line for CSV, a cell for a workbook. Workbooks are
 * zipped on the spot from row XML, which lets a case choose row numbers and leave cells out. The
 * last test collects the checks' findings through a callback and expects packing and holding for a
 * pairing to tell the same ones.
 */
#include "format/pack_sheet.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "format/input_error.h"
#include "format/xlsx_format.h"
#include "format/zip_writer.h"
#include "tests/test_files.h"

namespace qln {
namespace {

using testing::table_of;

TEST(PackSheet, GivesARecordPerRowTheTranslationWhereThereIsOne) {
  // Rows 3 and -4 carry a translation; row 1 has none and falls back to its Source, "Open"; row 2
  // has neither and stays an empty record. The line break inside -4 must survive as \r\n.
  const std::string expected = table_of({{3, u"Vyjti"}, {1, u"Open"}, {2, u""}, {-4, u"x\r\ny"}});
  const std::vector<std::string> sheets = {
      // As the unpacker writes it.
      "\xEF\xBB\xBFID,Source,Translation\r\n3,\"Quit\",\"Vyjti\"\r\n1,\"Open\",\"\"\r\n2,\"\",\"\"\r\n"
      "-4,\"\",\"x\r\ny\"\r\n",
      // As a spreadsheet program saves it: semicolons, no quotes where none
      // are needed, other columns, blank rows, another order of columns.
      "Notes;target;key;original\n;Vyjti;3;Quit\nnote;;1;Open\n;;;\n\n;;2;\n;\"x\r\ny\";-4;\n\n",
      // Tabs, other names, no last row end.
      "id\tsource\ttranslation\n3\tQuit\tVyjti\n1\tOpen\t\n2\t\t\n-4\tz\t\"x\r\ny\"",
  };
  for (const std::string& sheet : sheets) {
    SCOPED_TRACE(sheet);
    SheetCounts counts;
    EXPECT_EQ(pack_csv_sheet(sheet, &counts), expected);
    // Translated are 3 and -4, untranslated 1 and 2. The blank rows of the second sheet must raise
    // neither count.
    EXPECT_EQ(counts.translated, 2u);
    EXPECT_EQ(counts.untranslated, 2u);
  }
  // A header alone is a valid sheet, and the Translation column may be absent.
  EXPECT_EQ(pack_csv_sheet("ID,Source\r\n"), table_of({}));
}

TEST(PackSheet, NamesTheLineWhereTheRowThatIsWrongStarts) {
  struct Case {
    std::string sheet;
    std::uint64_t line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", 1, "the sheet has no header row"},
      {"\r\n\r\n", 3, "the sheet has no header row"},
      {"\nNumber,Text\n1,a\n", 2, "the header row has no identifier column (ID, id or key)"},
      {"ID,Source\n1,\"a\nb\"\nx,c\n", 4, "the identifier \"x\" is not a number"},
      {"ID,Source\n1,a\n,b\n", 3, "the row has no identifier"},
      {"ID,Source\n4294967296,a\n", 2, "identifier is above 4294967295"},
      {"ID,Source\n5,a\n6,\"b\nc\"\n7,d\n5,e\n6,f\n", 6,
       "the identifier 5 is already in line 2; a sheet's rows are found by their identifiers (1 more "
       "identifier "
       "repeats)"},
      {"ID,Source\n1,\"open\n", 2, "a quote that is never closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet);
    try {
      pack_csv_sheet(c.sheet);
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.line, c.line);
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// A workbook of one sheet whose rows are given as the sheet's XML.
std::string workbook_of(const std::string& rows) {
  std::string bytes;
  ZipWriter zip = start_zip(string_sink(bytes));
  add_zip_entry(
      zip, "xl/workbook.xml",
      "<workbook xmlns:r=\"r\"><sheets><sheet name=\"FR strings\" r:id=\"rId1\"/></sheets></workbook>");
  // The target is relative to the folder of workbook.xml, so "sheet.xml" leads to the entry
  // xl/sheet.xml; rId1 must match the id the workbook gives its sheet.
  add_zip_entry(
      zip, "xl/_rels/workbook.xml.rels",
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"sheet.xml\"/></Relationships>");
  add_zip_entry(zip, "xl/sheet.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>");
  // A ZIP ends with its central directory, so the bytes can be read as a workbook only after this
  // call.
  finish_zip(zip);
  return bytes;
}

std::string inline_cell(const std::string& reference, const std::string& text) {
  // The text goes into the XML unescaped, so a caller must not pass a bare & or <. Inline strings
  // spare the workbook a shared strings part.
  return "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

TEST(PackSheet, ReadsAWorkbooksFirstSheetOrTheOneNamed) {
  const std::string header = "<row r=\"1\">" + inline_cell("B1", "Key") + inline_cell("C1", "Source") +
                             inline_cell("D1", "Target") + "</row>";
  // Identifiers come both as a number (B2) and as text (B5), the columns start at B, and rows 3
  // and 4 are missing. Row 2 has no Target cell and so gives its Source.
  const std::string workbook =
      workbook_of(header + "<row r=\"2\"><c r=\"B2\"><v>3</v></c>" + inline_cell("C2", "Quit") +
                  "</row><row r=\"5\">" + inline_cell("B5", "1") + inline_cell("D5", "Otkryt") + "</row>");
  SheetCounts counts;
  EXPECT_EQ(pack_xlsx_sheet(workbook, "", &counts), table_of({{3, u"Quit"}, {1, u"Otkryt"}}));
  EXPECT_EQ(counts.translated, 1u);
  EXPECT_EQ(pack_xlsx_sheet(workbook, "FR strings"), table_of({{3, u"Quit"}, {1, u"Otkryt"}}));
}

TEST(PackSheet, NamesTheCellThatIsWrong) {
  const std::string header =
      "<row r=\"2\">" + inline_cell("A2", "ID") + inline_cell("B2", "Source") + "</row>";
  struct Case {
    std::string rows;
    std::string place, message;
  };
  // A missing identifier is placed at A4 although that cell does not exist, since the column comes
  // from the header. A repeat is placed at its second row, A9, while the message names the first,
  // row 4.
  const std::vector<Case> cases = {
      {"", "'FR strings'!A1", "the sheet has no header row"},
      {"<row r=\"3\">" + inline_cell("C3", "Source") + "</row>", "'FR strings'!C3",
       "the header row has no identifier column (ID, id or key)"},
      {header + "<row r=\"17\">" + inline_cell("A17", "seven") + "</row>", "'FR strings'!A17",
       "the identifier \"seven\" is not a number"},
      {header + "<row r=\"4\"><c r=\"A4\"><v>1.5</v></c></row>", "'FR strings'!A4",
       "the identifier 1.5 is not a whole number"},
      {header + "<row r=\"4\">" + inline_cell("B4", "text") + "</row>", "'FR strings'!A4",
       "the row has no identifier"},
      {header + "<row r=\"4\"><c r=\"A4\"><v>7</v></c></row><row r=\"9\"><c r=\"A9\"><v>7</v></c></row>",
       "'FR strings'!A9",
       "the identifier 7 is already in row 4; a sheet's rows are found by their identifiers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    try {
      pack_xlsx_sheet(workbook_of(c.rows));
      ADD_FAILURE() << "no error";
    } catch (const WorkbookError& error) {
      EXPECT_EQ(error.place, c.place);
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// The findings of the checks, each as "PLACE: ID N: message".
struct Told {
  std::vector<std::string> lines;
  EntryChecks checks;

  Told() {
    checks.options.max_length = 8;
    // The callback holds this object's address, so a copied or moved Told would still append to
    // the lines of the one it came from.
    checks.found = [this](const EntryPlace& place, std::int32_t ID, const std::vector<Finding>& findings) {
      for (const Finding& finding : findings) {
        // CSV findings come without a cell and are told by line; a workbook's carry the cell.
        lines.push_back((place.cell.empty() ? std::to_string(place.line) : place.cell) + ": ID " +
                        std::to_string(ID) + ": " + finding.message);
      }
    };
  }
};

// A row's Translation is checked against its Source, as a catalog's msgstr
// against its msgid; a row without a translation only for its length.
TEST(PackSheet, ChecksEachTranslationAgainstItsSource) {
  // One finding per row: "Ouvrir" fits in 8 but drops %s, row 2 has its 13-unit Source measured
  // for want of a translation, and "<b>Sauver</b>" is 13 units with its tags counted.
  const std::string csv =
      "ID,Source,Translation\n1,Open %s,Ouvrir\n2,A long source,\n3,<b>Save</b>,<b>Sauver</b>\n";
  Told told;
  std::string table;
  pack_csv(memory_source(csv), string_rewritable(table), &told.checks);
  // Findings neither stop the packing nor alter the table.
  EXPECT_EQ(table, pack_csv_sheet(csv));
  const std::vector<std::string> expected = {
      "2: ID 1: the translation lacks %s of its original",
      "3: ID 2: the text is 13 code units long, over the maximum of 8",
      "4: ID 3: the translation is 13 code units long, over the maximum of 8",
  };
  EXPECT_EQ(told.lines, expected);

  // So too when it is held for a pairing, which leaves the rows untranslated
  // to the original's text.
  told.lines.clear();
  HeldTranslation held = hold_csv(memory_source(csv), &told.checks);
  EXPECT_EQ(told.lines, expected);
  // The original's order is kept: 2 takes "Newer" and not the sheet's own Source, and 3, which the
  // original lacks, comes last.
  EXPECT_EQ(pair_with_original(held, table_of({{2, u"Newer"}, {1, u"Open %s"}})),
            table_of({{2, u"Newer"}, {1, u"Ouvrir"}, {3, u"<b>Sauver</b>"}}));

  // A workbook names the cell of the translation.
  const std::string header = "<row r=\"1\">" + inline_cell("A1", "ID") + inline_cell("B1", "Source") +
                             inline_cell("C1", "Translation") + "</row>";
  // "fichiers" is exactly 8 units, at the maximum and not over it, so the lost %d is the only
  // finding.
  const std::string workbook =
      workbook_of(header + "<row r=\"7\"><c r=\"A7\"><v>1</v></c>" + inline_cell("B7", "%d files") +
                  inline_cell("C7", "fichiers") + "</row>");
  told.lines.clear();
  pack_xlsx(memory_random_access(workbook), "", discarding_sink(), &told.checks);
  EXPECT_EQ(told.lines,
            std::vector<std::string>{"'FR strings'!C7: ID 1: the translation lacks %d of its original"});
  told.lines.clear();
  held = hold_xlsx(memory_random_access(workbook), "", &told.checks);
  EXPECT_EQ(told.lines,
            std::vector<std::string>{"'FR strings'!C7: ID 1: the translation lacks %d of its original"});
}

}  // namespace
}  // namespace qln
