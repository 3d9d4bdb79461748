// The sheets checked against the programs and libraries that are the
// reference for what a sheet means: Python's csv module, openpyxl and
// LibreOffice Calc run headless read what qlnunpack writes and write it
// again, and what they write qlnpack packs back to the same table. Skipped
// where a tool is not installed, and under Wine, which runs no Linux program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "format/encoding.h"
#include "format/pack_sheet.h"
#include "format/table_format.h"
#include "format/unpack_sheet.h"
#include "packer/qlnpack.h"
#include "tests/console_runs.h"
#include "tests/test_files.h"
#include "unpacker/qlnunpack.h"

namespace qln {
namespace {

using testing::read_file;
using testing::table_of;
using testing::TempDir;
using testing::tool_runs;
using testing::ToolRun;
using testing::write_file;
using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;

// Debian's python3-openpyxl is for Debian's own Python.
constexpr const char* kPython = "/usr/bin/python3";

bool have_python() {
  static const bool found = tool_runs(std::string(kPython) + " -c 'import csv'");
  return found;
}
bool have_openpyxl() {
  static const bool found = tool_runs(std::string(kPython) + " -c 'import openpyxl'");
  return found;
}
bool have_libreoffice() {
  static const bool found = tool_runs("soffice --version");
  return found;
}

// Runs a command in `dir`: "" where it succeeds, else the failure's message
// with its output.
std::string run(const TempDir& dir, const std::string& command) {
  const ToolRun result = testing::run_tool(dir, command);
  return result.status == 0 ? "" : "\"" + command + "\" failed: " + result.out + result.err;
}

std::string python_tools(const std::string& arguments) {
  return std::string(kPython) + " '" + QLN_SHEET_TOOLS + "' " + arguments;
}

// LibreOffice with a profile of its own, so that runs side by side do not
// share one.
std::string libreoffice(const TempDir& dir, const std::string& arguments) {
  return "soffice -env:UserInstallation=file://" + dir.path("profile") + " --headless " + arguments;
}

const char* extension(SheetFormat format) {
  return format == SheetFormat::csv ? "csv" : format == SheetFormat::tsv ? "tsv" : "xlsx";
}

// Texts of every kind, those that the tools treat specially too.
Strings every_kind() {
  std::u16string controls;
  for (char16_t unit = 1; unit < 0x20; ++unit) {
    if (unit != u'\r') controls.push_back(unit);
  }
  return {
      {1, u"Open"},
      {2, u""},
      {-2147483647 - 1, u"a,b;c\td \"quoted\" \"\""},
      {2147483647, u"\nline\nbreaks\n\n"},
      {5, controls + u"\x7F\u0080\u009F\uFFFE\uFFFF\uFEFF"},
      {6, u"_x0041_ __x0041__ &amp; <b> _x12 _x12345"},
      {7, u"  spaces  around  "},
      {8, u"\U0001F600 \u4E2D\u6587 e\u0301 \u041F\u0440\u0438\u0432\u0435\u0442"},
      {9, u"=SUM(1,2)"},
      {10, u"007"},
      {11, u"1e5"},
      {12, u"3/4"},
      {13, u"TRUE"},
      {14, u"\x0004 which a catalog cannot hold"},
      {15, u"\""},
      {16, u" "},
      {18, std::u16string(32767, u'x')},
  };
}

// Besides those, what LibreOffice changes: a carriage return, which it
// reads as a line feed in a CSV and in a workbook's cell that also holds a
// line feed; runs of escapes that overlap, and runs that the next escape
// completes, whose underscore its writer does not escape (so that
// "_x1234_x5678_" reads back with U+5678 in it).
Strings beyond_libreoffice() {
  Strings strings = every_kind();
  strings.emplace_back(20, u"\r\nline\rbreaks");
  strings.emplace_back(21, u"a\rb");
  strings.emplace_back(22, u"_x1234_x5678_ _x1234\r _x1234\x01");
  return strings;
}

// The same table translated: the translation of each text is the text
// read backwards, its surrogate pairs kept.
std::string translated(Strings strings) {
  for (auto& [ID, text] : strings) {
    std::reverse(text.begin(), text.end());
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (is_low_surrogate(text[i]) && is_high_surrogate(text[i + 1])) std::swap(text[i], text[i + 1]);
    }
  }
  return table_of(strings);
}

// Tables compared record by record, so that a failure names the first
// record that differs instead of showing both tables.
::testing::AssertionResult same_table(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  if (got.size() < kHeaderSize || got.compare(0, 8, kSignature) != 0) {
    return ::testing::AssertionFailure() << "no table: " << got.substr(0, 300);
  }
  TableReader a = open_table(make_input_buffer(memory_source(got)));
  TableReader b = open_table(make_input_buffer(memory_source(expected)));
  TableRecord x, y;
  for (;;) {
    const bool more_a = next_record(a, x);
    std::u16string units(x.units);
    const bool more_b = next_record(b, y);
    if (!more_a || !more_b)
      return ::testing::AssertionFailure() << "the tables hold different numbers of records";
    if (x.ID != y.ID || units != y.units) {
      std::string shown;
      for (char16_t unit : units.substr(0, 60))
        shown += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
      return ::testing::AssertionFailure() << "record " << y.index << " (ID " << y.ID << ") differs: ID "
                                           << x.ID << ", " << units.size() << " units \"" << shown << "\"";
    }
  }
}

class SheetTools : public ::testing::Test {
 protected:
  // Has qlnunpack write the sheet of `table` (paired with `source` when
  // given), `command` turn it into another file, and qlnpack pack that
  // file; returns the table it packs, or what went wrong.
  std::string through(const std::string& table, SheetFormat format, const std::string& command,
                      const std::string& result, const std::string* source = nullptr) {
    const std::string name = extension(format);
    write_file(dir.path("table.qln"), table);
    std::vector<std::string> unpack = {"-q", "--format=" + name, "-o", dir.path("in." + name)};
    if (source != nullptr) {
      write_file(dir.path("source.qln"), *source);
      unpack.push_back("--source=" + dir.path("source.qln"));
    }
    unpack.push_back(dir.path("table.qln"));
    testing::ProgramRun run = testing::run_program(run_qlnunpack, "", unpack);
    if (run.status != 0) return run.err;
    const std::string failure = qln::run(dir, command);
    if (!failure.empty()) return failure;
    // The CSV reader tells the separator from the header row, whatever the
    // name ("Unicode Text" that LibreOffice saves ends in .txt).
    run = testing::run_program(run_qlnpack, "",
                               {"-q", format == SheetFormat::xlsx ? "--format=xlsx" : "--format=csv", "-o",
                                dir.path("back.qln"), dir.path(result)});
    if (run.status != 0) return run.err;
    return read_file(dir.path("back.qln"));
  }

  TempDir dir;
};

TEST_F(SheetTools, PythonsCsvModuleReadsAndWritesEveryText) {
  if (!have_python()) GTEST_SKIP() << kPython << " is not installed";
  const std::string table = table_of(beyond_libreoffice());
  const std::string translation = translated(beyond_libreoffice());
  for (SheetFormat format : {SheetFormat::csv, SheetFormat::tsv}) {
    const std::string name = extension(format);
    EXPECT_TRUE(
        same_table(through(table, format, python_tools(name + " in." + name + " out"), "out"), table));
    EXPECT_TRUE(
        same_table(through(translation, format, python_tools(name + " in." + name + " out"), "out", &table),
                   translation));
  }
}

TEST_F(SheetTools, OpenpyxlLoadsAndSavesEveryText) {
  if (!have_openpyxl()) GTEST_SKIP() << "openpyxl is not installed for " << kPython;
  const std::string table = table_of(beyond_libreoffice());
  EXPECT_TRUE(same_table(through(table, SheetFormat::xlsx, python_tools("xlsx in.xlsx out.xlsx"), "out.xlsx"),
                         table));
  const std::string translation = translated(beyond_libreoffice());
  EXPECT_TRUE(same_table(
      through(translation, SheetFormat::xlsx, python_tools("xlsx in.xlsx out.xlsx"), "out.xlsx", &table),
      translation));
}

TEST_F(SheetTools, AWorkbookThatOpenpyxlMakesPacksFromTheSheetNamed) {
  if (!have_openpyxl()) GTEST_SKIP() << "openpyxl is not installed for " << kPython;
  ASSERT_EQ(run(dir, python_tools("make-xlsx made.xlsx")), "");
  const testing::ProgramRun packed =
      testing::run_program(run_qlnpack, "", {"--sheet=Strings", dir.path("made.xlsx")});
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.err, "qlnpack: " + dir.path("made.xlsx") + ": 2 translated rows, 2 untranslated rows.\n");
  EXPECT_TRUE(same_table(read_file(dir.path("made.qln")),
                         table_of({{3, u"Vyjti"},
                                   {1, u"Open"},
                                   {-2,
                                    u"\u0422\u043E\u043B\u044C\u043A\u043E "
                                    u"\u043F\u0435\u0440\u0435\u0432\u043E\u0434 \U0001F600"},
                                   {-1, u"Wraps to -1"}})));
  // Its first sheet holds no identifier column, and says where it looked.
  const testing::ProgramRun first = testing::run_program(run_qlnpack, "", {dir.path("made.xlsx")});
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err.rfind("qlnpack: " + dir.path("made.xlsx") + ": 'Read me'!A1: ", 0), 0u) << first.err;
}

// Sheets that Python's csv module and openpyxl cut down, as tools that
// drop the rows of empty texts do, pack against their original into the
// complete table: the missing identifiers named, their texts the
// original's, and a placeholder lost named by the CSV's line and by the
// workbook's cell, its sheet's name quoted.
TEST_F(SheetTools, SheetsThatToolsCutPackIntoTheCompleteTable) {
  if (!have_python()) GTEST_SKIP() << kPython << " is not installed";
  const std::string original =
      table_of({{1, u"Open %s"}, {2, u""}, {3, u"Close"}, {4, u""}, {5, u"{0} left"}, {6, u"<b>Save</b>"}});
  write_file(dir.path("en.qln"), original);
  const std::string complete = table_of({{1, u"\u00abOpen \u00bb"},
                                         {2, u""},
                                         {3, u"\u00abClose\u00bb"},
                                         {4, u""},
                                         {5, u"\u00ab{0} left\u00bb"},
                                         {6, u"\u00ab<b>Save</b>\u00bb"}});
  const std::string en = dir.path("en.qln");
  for (const char* format : {"csv", "xlsx"}) {
    SCOPED_TRACE(format);
    const std::string name = format;
    if (name == "xlsx" && !have_openpyxl()) continue;
    testing::ProgramRun run =
        testing::run_program(run_qlnunpack, "", {"-q", "--format=" + name, "-o", dir.path("in." + name), en});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(qln::run(dir, python_tools("cut " + name + " in." + name + " fr." + name)), "");
    const std::string fr = dir.path("fr." + name);
    run = testing::run_program(run_qlnpack, "", {"--source=" + en, fr});
    ASSERT_EQ(run.status, 0) << run.err;
    // The CSV's rows come reversed, ID 1 last.
    const std::string place = name == "csv" ? ":5:" : ": 'FR strings'!C2:";
    EXPECT_EQ(run.err, "qlnpack: warning: " + fr + place +
                           " ID 1: the translation lacks %s of its original\n" + "qlnpack: warning: " + fr +
                           ": lacks 2 strings (ID 2, 4) of " + en +
                           ", which a tool may have dropped; the table has their texts from " + en + "\n" +
                           "qlnpack: " + fr + ": 4 translated, 0 untranslated, 2 missing\n");
    EXPECT_TRUE(same_table(read_file(dir.path("fr.qln")), complete));
  }
}

TEST_F(SheetTools, LibreOfficeOpensAndSavesEveryTextItKeeps) {
  if (!have_libreoffice()) GTEST_SKIP() << "LibreOffice is not installed";
  const std::string table = table_of(every_kind());
  // A workbook as it is.
  EXPECT_TRUE(same_table(through(table, SheetFormat::xlsx,
                                 libreoffice(dir, "--convert-to xlsx --outdir out in.xlsx"), "out/in.xlsx"),
                         table));
  // A CSV imported as the manual says (UTF-8, comma-separated, every
  // column of the type Text, formulas not evaluated), and saved with
  // every text quoted.
  EXPECT_TRUE(same_table(
      through(table, SheetFormat::csv,
              libreoffice(dir,
                          "--infilter=CSV:44,34,76,1,1/2/2/2/3/2,0,true,false,false,false,false,0,false "
                          "--convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,true' "
                          "--outdir out in.csv"),
              "out/in.csv"),
      table));
  // A TSV saved as UTF-16 "Unicode Text", Excel's tab-separated form.
  const std::string translation = translated(every_kind());
  EXPECT_TRUE(same_table(
      through(translation, SheetFormat::tsv,
              libreoffice(dir,
                          "--infilter=CSV:9,34,76,1,1/1/2/2/3/2,0,true,false "
                          "--convert-to 'txt:Text - txt - csv (StarCalc):9,34,65535,1,,0,false,true,true' "
                          "--outdir out in.tsv"),
              "out/in.txt", &table),
      translation));
}

}  // namespace
}  // namespace qln
