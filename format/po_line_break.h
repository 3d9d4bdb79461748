// Where the catalog writer may break a long string into lines, and how wide
// each character is: the breaks that msgcat's wrapping allows (the Unicode
// line-breaking rules as far as msgcat tells the classes apart, with its
// columns for wide characters, marks and escapes), so that gettext's tools
// leave the lines of a written catalog as they are. Kept apart from the
// writer, as gettext keeps its line breaking apart from its writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qln {

// The C escapes that gettext takes besides octal and hex ones: the letter
// after the backslash, and the byte it stands for.
inline constexpr std::string_view kEscapeLetters = "ntrabfv\\\"";
inline constexpr std::string_view kEscapedBytes = "\n\t\r\a\b\f\v\\\"";

inline constexpr std::size_t kPageWidth = 79;  // msgcat's, quotes included

// Line-breaking classes of the Unicode line-breaking rules, as far as
// msgcat's wrapping tells them apart.
enum class Lb : std::uint8_t {
  AL,
  SP,
  NU,
  IS,
  EX,
  CL,
  CP,
  OP,
  QU,
  HY,
  SY,
  PR,
  PO,
  BA,
  B2,
  ID,
  NS,
  GL,
  CM,
  ZW,
  BB,
  IN
};

// One character as the catalog shows it. An escape is two characters to
// the line breaking, a backslash and a letter: what it allows before the
// escape and after it follows from those two.
struct Cell {
  char32_t code_point = 0;
  char bytes[4] = {};
  std::uint8_t size = 0;
  std::uint8_t width = 0;
  Lb first = Lb::AL, last = Lb::AL;
};

// The columns a character takes as gettext counts them, both for msgcat's
// line breaking and for the places its messages name: none for controls,
// nonspacing marks and format characters, two for wide ones, else one.
std::size_t character_width(char32_t code_point);

// The cells of a text: one per character, a lone surrogate shown as U+FFFD
// (texts with one never reach the writer).
std::vector<Cell> cells_of(std::u16string_view text);

// Whether the text is one column per unit with nothing to escape, and how
// many bytes of UTF-8 it takes: nearly every text, which then needs no line
// breaking when it fits.
bool is_plain(std::u16string_view text, std::size_t& utf8_size);

// Where the lines of a string start when its first line starts at column
// `first_column` and the others at `column` (the opening quote counted):
// greedily, as many pieces between break chances as fit. With `most`
// lines, stops once it knows there are more. For cells[begin, end):
std::vector<std::size_t> cell_line_starts(const std::vector<Cell>& cells, std::size_t begin, std::size_t end,
                                          std::size_t first_column, std::size_t column,
                                          std::size_t most = SIZE_MAX);
// For a plain text (see is_plain), one cell per unit:
std::vector<std::size_t> plain_line_starts(std::u16string_view text, std::size_t first_column,
                                           std::size_t column, std::size_t most = SIZE_MAX);

}  // namespace qln
