// The layout that every sheet shares, whatever its file format (CSV, TSV,
// XLSX): a header row, then one row per record, with the columns ID, Source
// and Translation. Columns are found by their header, case-insensitively and
// in any order, also under the names other tools give them (id, key; source,
// original; target, translation); other columns are the translator's own
// (notes, a length limit, a status) and are passed over.
//
// A row gives its record the text of its Translation cell where that is not
// empty, and else that of its Source cell, as an untranslated catalog entry
// keeps its original. Its identifier is read by the listing's rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qln {

inline constexpr std::u16string_view kIdHeader = u"ID";
inline constexpr std::u16string_view kSourceHeader = u"Source";
inline constexpr std::u16string_view kTranslationHeader = u"Translation";

enum class SheetFormat { csv, tsv, xlsx };

// What is wrong with a row, and in which of its columns (counted from 0),
// without the row's place, which each format names in its own way.
struct SheetRowError : std::runtime_error {
  SheetRowError(std::size_t column, const std::string& message)
      : std::runtime_error(message), column(column) {}
  std::size_t column;
};

struct SheetCell {
  std::size_t column = 0;  // counted from 0
  bool number = false;     // a number cell of a workbook, its text the number as stored
  std::u16string_view text;
};

inline constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

struct SheetColumns {
  std::size_t id = kNoColumn;
  std::size_t source = kNoColumn;
  std::size_t translation = kNoColumn;
};

// Finds the columns in the header row's cells (rising columns). Throws
// SheetRowError for a header without an identifier column or without a
// text column, and for a column that comes twice.
SheetColumns find_columns(std::span<const SheetCell> header);

struct SheetRecord {
  std::int32_t ID = 0;
  bool translated = false;     // the text is the Translation cell's
  std::u16string_view text;    // points into the row's cells
  std::u16string_view source;  // the Source cell's text, the original
};

// Reads a row after the header (cells in rising columns). Returns false for
// a row whose three cells are all empty, which stands for no record. Throws
// SheetRowError for a row without an identifier, an identifier that is not
// a number by the listing's rules, and a text too long for a record.
bool read_record(const SheetColumns& columns, std::span<const SheetCell> cells, SheetRecord& record);

// The identifier of a cell: decimal digits, "-" before them for a negative
// one, spaces around them allowed; a number cell may also hold the forms a
// workbook stores whole numbers in ("12.0", "1.2E+1"). Values from
// 2147483648 to 4294967295 wrap to negative ones, as in a listing. Throws
// SheetRowError (for column 0; the caller knows the real one).
std::int32_t sheet_id(std::u16string_view text, bool number);

struct SheetCounts {
  std::uint64_t translated = 0;
  std::uint64_t untranslated = 0;
};

inline std::uint64_t row_count(const SheetCounts& counts) { return counts.translated + counts.untranslated; }

// "3 translated rows, 1 untranslated row." (the untranslated part left out
// when it is 0), the statistics line of a catalog's kind.
std::string statistics_line(const SheetCounts& counts);

// Texts of an identifier for a message: printable, and cut short.
std::string shown_text(std::u16string_view text);

}  // namespace qln
