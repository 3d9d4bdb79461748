/*
 * Turns rows of already split cells into records. find_columns runs first, on the header row, and
 * its result tells read_record where to look in each later row. Identifiers go through sheet_id,
 * which takes plain digits directly and hands other accepted forms to the listing's own parser
 * after reducing them to a sign and digits. Errors travel as SheetRowError: the identifier helpers
 * throw it for column 0, and read_record throws it again with the real column. Texts are passed on
 * as views, without a copy.
 */
#include "format/sheet.h"

#include <algorithm>
#include <limits>

#include "format/encoding.h"
#include "format/listing_format.h"

namespace qln {

namespace {

// `length` counts a text's units plus the closing zero and is read signed.
constexpr std::size_t kLongestText = std::numeric_limits<std::int32_t>::max() - 1;

bool is_blank(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == 0xA0; }

std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Folds only the letters A to Z, and only in the header, so `name` must be given in lower case.
bool named(std::u16string_view header, std::u16string_view name) {
  header = trimmed(header);
  if (header.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t a =
        header[i] >= u'A' && header[i] <= u'Z' ? static_cast<char16_t>(header[i] + 32) : header[i];
    if (a != name[i]) return false;
  }
  return true;
}

bool is_digit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

[[noreturn]] void not_a_number(std::u16string_view text) {
  throw SheetRowError(0, "the identifier \"" + shown_text(text) + "\" is not a number");
}

// The listing's rules for the digits, so that the ranges and their
// messages are the same as there.
std::int32_t id_of_digits(bool negative, std::string_view digits) {
  // entry_id reports a range error as a LineError, which callers here do not expect, so its
  // message is carried over into a SheetRowError.
  try {
    std::string text(negative ? 1 : 0, '-');
    text.append(digits);
    return entry_id(text);
  } catch (const LineError& error) {
    throw SheetRowError(0, error.what());
  }
}

// A number as a workbook stores it: digits with a point and an exponent
// ("4.294967295E9"), which stands for a whole number when every digit after
// the point that the exponent leaves is a zero.
std::int32_t id_of_number(std::u16string_view text) {
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == u'-';
  if (negative) ++i;
  std::string digits;
  // The point's place is the number of digits before it; -1 means none was seen, and a second one
  // is refused. "1.2E+1" gives digits "12" and point 1, which the exponent moves to 2, so the
  // whole number is 12.
  std::int64_t point = -1;
  for (; i < text.size() && (is_digit(text[i]) || text[i] == u'.'); ++i) {
    if (text[i] == u'.') {
      if (point >= 0) not_a_number(text);
      point = static_cast<std::int64_t>(digits.size());
    } else if (digits.size() < 1000) {
      digits.push_back(static_cast<char>(text[i]));
    } else {
      not_a_number(text);
    }
  }
  if (digits.empty()) not_a_number(text);
  if (point < 0) point = static_cast<std::int64_t>(digits.size());
  if (i < text.size() && (text[i] == u'E' || text[i] == u'e')) {
    ++i;
    const bool down = i < text.size() && text[i] == u'-';
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    std::int64_t exponent = 0;
    const std::size_t start = i;
    // The cap stops a long exponent from overflowing. With at most 1000 digits, an exponent of
    // 10000 already moves the point beyond either end of them.
    for (; i < text.size() && is_digit(text[i]); ++i)
      exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - u'0'), 10000);
    if (i == start) not_a_number(text);
    point += down ? -exponent : exponent;
  }
  if (i != text.size()) not_a_number(text);
  // Digits before the point make the number; those after it must be zeros.
  const std::size_t whole = static_cast<std::size_t>(std::clamp<std::int64_t>(point, 0, 20000));
  // "1200E-2" has its point at 2 and passes, as only "00" is left behind it; "1.5" fails on its 5.
  // A point past the last digit leaves nothing to check.
  for (std::size_t d = whole; d < digits.size(); ++d) {
    if (digits[d] != '0')
      throw SheetRowError(0, "the identifier " + shown_text(text) + " is not a whole number");
  }
  std::string integer = digits.substr(0, std::min(whole, digits.size()));
  const std::size_t leading = integer.find_first_not_of('0');
  integer = leading == std::string::npos ? "0" : integer.substr(leading);
  // "1E+10" has one digit and its point at 11, so ten zeros are added. Twenty are enough for a
  // larger exponent, since a nonzero digit before them is already out of range.
  if (whole > digits.size()) integer.append(std::min<std::size_t>(whole - digits.size(), 20), '0');
  if (integer == "0") return 0;  // "-0" too
  return id_of_digits(negative, integer);
}

// Gives nullptr both for a column the sheet lacks and for a cell the row leaves out. Where empty
// cells are left out, index and column differ, and the search below takes over; it can stop early
// because columns rise.
const SheetCell* cell_in(std::span<const SheetCell> cells, std::size_t column) {
  if (column == kNoColumn) return nullptr;
  // A CSV row has every column, so the cell is at its index there.
  if (column < cells.size() && cells[column].column == column) return &cells[column];
  for (const SheetCell& cell : cells) {
    if (cell.column == column) return &cell;
    if (cell.column > column) break;
  }
  return nullptr;
}

// A missing column, a missing cell and an empty cell all give the same empty text, so callers need
// not tell them apart.
std::u16string_view text_in(std::span<const SheetCell> cells, std::size_t column) {
  const SheetCell* cell = cell_in(cells, column);
  return cell == nullptr ? std::u16string_view() : cell->text;
}

}  // namespace

SheetColumns find_columns(std::span<const SheetCell> header) {
  SheetColumns columns;
  // kNoColumn doubles as the mark for "not found yet". The error names the later of the two
  // columns: for ID, Source, key it is column 2.
  const auto take = [](std::size_t& column, const SheetCell& cell, const char* what) {
    if (column != kNoColumn) throw SheetRowError(cell.column, std::string("a second ") + what + " column");
    column = cell.column;
  };
  for (const SheetCell& cell : header) {
    if (named(cell.text, u"id") || named(cell.text, u"key")) {
      take(columns.id, cell, "identifier");
    } else if (named(cell.text, u"source") || named(cell.text, u"original")) {
      take(columns.source, cell, "source");
    } else if (named(cell.text, u"translation") || named(cell.text, u"target")) {
      take(columns.translation, cell, "translation");
    }
  }
  // With no cell to blame for a missing column, the error points at the row's first cell, which
  // need not be in column 0.
  const std::size_t first = header.empty() ? 0 : header.front().column;
  if (columns.id == kNoColumn) {
    throw SheetRowError(first, "the header row has no identifier column (ID, id or key)");
  }
  if (columns.source == kNoColumn && columns.translation == kNoColumn) {
    throw SheetRowError(first,
                        "the header row has neither a Source column (source, original) nor a Translation "
                        "column (translation, target)");
  }
  return columns;
}

bool read_record(const SheetColumns& columns, std::span<const SheetCell> cells, SheetRecord& record) {
  const SheetCell* id = cell_in(cells, columns.id);
  const std::u16string_view source = text_in(cells, columns.source);
  const std::u16string_view translation = text_in(cells, columns.translation);
  // A number cell counts as an identifier even when its text is blank, so it is refused as not a
  // number instead of being passed over.
  const bool no_id = id == nullptr || (!id->number && trimmed(id->text).empty());
  if (no_id) {
    // The texts are not trimmed: a lone space counts as text, so such a row without an identifier
    // is an error and not an empty row. `record` is untouched when the result is false.
    if (source.empty() && translation.empty()) return false;
    throw SheetRowError(columns.id, "the row has no identifier");
  }
  try {
    record.ID = sheet_id(id->text, id->number);
  } catch (const SheetRowError& error) {
    throw SheetRowError(columns.id, error.what());
  }
  record.translated = !translation.empty();
  record.text = record.translated ? translation : source;
  record.source = source;
  // The limit leaves room for the closing zero: 2147483646 units and the zero make 2147483647, the
  // largest signed length.
  if (record.text.size() > kLongestText) {
    throw SheetRowError(record.translated ? columns.translation : columns.source,
                        "the text is longer than a table's record holds (2147483646 code units)");
  }
  return true;
}

std::int32_t sheet_id(std::u16string_view text, bool number) {
  // The usual identifier: up to nine digits, which no rule can refuse.
  constexpr std::size_t kSafeDigits = 9;
  // Nine digits reach at most 999999999, which fits in 32 bits, so the sum cannot overflow. Plain
  // digits mean the same in a text cell and a number cell, so `number` does not matter yet.
  if (!text.empty() && text.size() <= kSafeDigits && std::all_of(text.begin(), text.end(), is_digit)) {
    std::int32_t value = 0;
    for (char16_t unit : text) value = value * 10 + (unit - u'0');
    return value;
  }
  const std::u16string_view value = trimmed(text);
  if (number) return id_of_number(value);
  const bool negative = !value.empty() && value.front() == u'-';
  const std::u16string_view digits = value.substr(negative ? 1 : 0);
  // A text cell gets no point or exponent: "12.0" is refused here, though a number cell may hold
  // it.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) not_a_number(text);
  std::string ascii(digits.size(), '0');
  std::transform(digits.begin(), digits.end(), ascii.begin(),
                 [](char16_t unit) { return static_cast<char>(unit); });
  return id_of_digits(negative, ascii);
}

std::string statistics_line(const SheetCounts& counts) {
  const auto part = [](std::uint64_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? " row" : " rows");
  };
  std::string line = part(counts.translated, "translated");
  if (counts.untranslated > 0) line += ", " + part(counts.untranslated, "untranslated");
  return line + ".";
}

std::string shown_text(std::u16string_view text) {
  constexpr std::size_t kShown = 40;
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const char16_t unit = text[i];
    if (unit < 0x20 || unit == 0x7F || is_surrogate(unit)) {
      shown.push_back('?');
    } else {
      char bytes[kLongestUtf8];
      shown.append(bytes, put_utf8(unit, bytes));
    }
  }
  if (text.size() > kShown) shown += "...";
  return shown;
}

}  // namespace qln
