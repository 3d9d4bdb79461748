// Sheets as comma- or tab-separated values (CSV, TSV): RFC 4180 as
// spreadsheet programs really write and read it.
//   - Written as UTF-8 after a byte-order mark (without one Excel reads a
//     CSV in the ANSI code page), rows ended by CR LF. A text field is put
//     in quotes, inner quotes doubled and line breaks kept inside them; a
//     number or a header name only where it holds a separator, a quote, CR
//     or LF.
//   - Read as UTF-8 with or without the mark, or as UTF-16 LE or BE after
//     theirs (Excel's "Unicode Text"); the separator (",", ";" or a tab) is
//     told from the header row; rows end in CR LF, LF or a lone CR; quoted
//     fields hold doubled quotes and line breaks; a missing last row end is
//     fine. Fields are given as UTF-16 code units.
//
// The reader holds one row at a time, so memory stays bounded by the
// longest row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_stream.h"
#include "format/input_error.h"

namespace qln {

inline constexpr char kCsvSeparator = ',';
inline constexpr char kTsvSeparator = '\t';

// Writing. The texts hold no zero unit and no lone surrogate, which a UTF-8
// file cannot carry (the caller checks them first).
void append_csv_mark(OutputBuffer& out);  // the UTF-8 byte-order mark
// With `always_quoted`, in quotes whatever it holds.
void append_csv_field(OutputBuffer& out, std::u16string_view text, char separator, bool always_quoted);
void append_csv_number(OutputBuffer& out, std::int32_t value);
inline void append_csv_separator(OutputBuffer& out, char separator) {
  *room(out, 1) = separator;
  ++out.used;
}
void append_csv_row_end(OutputBuffer& out);  // CR LF

// Reading.
enum class CsvEncoding { utf8, utf16le, utf16be };

struct CsvReader {
  InputBuffer in;
  CsvEncoding encoding = CsvEncoding::utf8;
  char separator = 0;  // told from the first row that is not empty
  std::uint64_t next_line = 1;
  // The current row: the line it starts on and its fields, which stay valid
  // until the next call of next_csv_row.
  std::uint64_t line = 0;
  std::vector<std::u16string_view> fields;
  std::u16string units;  // the fields' units, back to back
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};

CsvReader open_csv(ByteSource source, std::size_t block_size = kBlockSize);

// Reads the next row; an empty line is a row of one empty field. Returns
// false at the end. Throws InputError, at its line, for a quote that is
// never closed, text after a closing quote and bytes that are not UTF-8.
bool next_csv_row(CsvReader& reader);

}  // namespace qln
