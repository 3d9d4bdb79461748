// Workbooks in Office Open XML's spreadsheet form (XLSX).
//   - Written as a package of one sheet that spreadsheet programs open as
//     it is: the header row frozen and in bold, the identifiers number
//     cells, every text an inline string cell (nothing in it is evaluated or
//     turned into a number) in columns formatted as text, so that what a
//     translator types there stays text too. The sheet streams into the
//     package as it is written: inline strings need no table of all texts.
//   - Read from the workbooks that spreadsheet programs and libraries write:
//     the first sheet or the one named, its texts as shared strings (held
//     whole, as the sheet may use any of them anywhere), inline strings,
//     rich-text runs or a formula's string value, numbers as they are stored.
//     The package's parts are found through its relationships, in any order.
//
// Texts pass XML's own escapes, and the format's _xHHHH_ escape for the
// characters XML cannot hold (CR too, which XML would turn into LF); an
// underscore that would start such a sequence in the written cell is
// itself escaped, as _x005F_, so that every text reads back as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_stream.h"
#include "format/random_access.h"
#include "format/sheet.h"
#include "format/xml_reader.h"
#include "format/zip_reader.h"
#include "format/zip_writer.h"

namespace qln {

// What a cell holds at most, in UTF-16 code units, and the rows of a sheet.
inline constexpr std::size_t kLongestCellText = 32767;
inline constexpr std::uint64_t kSheetRows = 1048576;
inline constexpr std::string_view kSheetName = "Sheet1";

// What is wrong with a workbook, and where: a cell ("Sheet1!A17"), a part
// of the package ("xl/worksheets/sheet1.xml"), or nothing for the whole.
struct WorkbookError : std::runtime_error {
  WorkbookError(std::string place, const std::string& message)
      : std::runtime_error(message), place(std::move(place)) {}
  std::string place;
};

// Writing. Texts hold no zero unit and no lone surrogate (the caller checks
// them, and their length, first).
struct XlsxWriter {
  std::unique_ptr<ZipWriter> zip;
  OutputBuffer sheet;     // the sheet's XML, deflated into the package as it fills
  std::uint64_t row = 0;  // the last row written, the header's being 1
};

// Writes the parts before the sheet, the sheet's head and the header row.
// `threads` deflate the sheet (0: as start_zip takes them), which changes
// none of the workbook's bytes.
XlsxWriter start_xlsx(ByteSink sink, unsigned threads = 0);
void append_xlsx_row(XlsxWriter& writer, std::int32_t ID, std::u16string_view source,
                     std::u16string_view translation);
void finish_xlsx(XlsxWriter& writer);

// The text of a cell in the sheet's XML: characters XML cannot hold (and
// CR) as _xHHHH_, the underscores that would start such a sequence as
// _x005F_; then XML's escapes for "&", "<" and ">". For the tests.
std::string xlsx_cell_xml(std::u16string_view text);

// Undoes the _xHHHH_ escapes of a text in place, as spreadsheet programs
// read them; returns the text's new length.
std::size_t undo_xstring_escapes(char16_t* units, std::size_t size);

// Reading.

// The texts of the shared-strings part, in chunks so that holding them
// never copies what is held, with an index of 12 bytes a text.
struct SharedStrings {
  static constexpr std::size_t kChunkUnits = std::size_t{1} << 16;
  struct Place {
    std::uint32_t chunk;
    std::uint32_t offset;
    std::uint32_t size;
  };
  std::vector<std::unique_ptr<char16_t[]>> chunks;
  std::vector<std::size_t> chunk_sizes;
  std::size_t used = 0;  // in the last chunk
  std::vector<std::unique_ptr<Place[]>> places;
  std::size_t count = 0;
};

std::u16string_view shared_string(const SharedStrings& strings, std::size_t index);

struct XlsxReader {
  ZipArchive zip;
  std::string sheet_name;  // as the workbook names it
  std::string sheet_part;  // the package's name of its part
  SharedStrings strings;
  XmlReader sheet;
  bool sheet_ended = false;
  // After the header row, only the cells of these columns are read.
  std::vector<std::size_t> wanted;
  // The current row: its number and its cells (in rising columns), whose
  // texts stay valid until the next call of next_xlsx_row.
  std::uint64_t row = 0;
  std::vector<SheetCell> cells;
  std::u16string units;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // of inline texts in units
  std::string text;                                        // a cell's value being read
};

// Opens the first sheet, or the one of that name. Throws WorkbookError.
// `inflate_ahead` as ZipArchive takes it.
XlsxReader open_xlsx(RandomAccessSource workbook, std::string_view sheet_name = {},
                     bool inflate_ahead = true);

// Reads the next row that has cells. Returns false at the sheet's end.
// Throws WorkbookError.
bool next_xlsx_row(XlsxReader& reader);

// "Sheet1!B17", the sheet's name quoted as a formula quotes it where needed.
std::string cell_place(const XlsxReader& reader, std::size_t column, std::uint64_t row);

// "A" for column 0, "AB" for column 27.
std::string column_letters(std::size_t column);

}  // namespace qln
