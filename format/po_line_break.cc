#include "format/po_line_break.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#include "format/encoding.h"

namespace qln {

namespace {

bool in(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

enum class MarkKind : std::uint8_t { nonspacing, spacing, format };

struct MarkRange {
  char32_t first, last;
  MarkKind kind;
};

constexpr MarkRange kMarks[] = {
#include "format/unicode_marks.inc"
};

// The kind of a combining mark or format character, or nothing for others.
std::optional<MarkKind> mark_kind(char32_t c) {
  if (c < kMarks[0].first) return std::nullopt;
  const MarkRange* after =
      std::upper_bound(std::begin(kMarks), std::end(kMarks), c,
                       [](char32_t value, const MarkRange& range) { return value < range.first; });
  const MarkRange& range = after[-1];
  if (c > range.last) return std::nullopt;
  return range.kind;
}

// A mark, which goes with the character before it; so do the joiners and
// direction marks among the format characters. `kind` is mark_kind(c).
bool is_combining(char32_t c, std::optional<MarkKind> kind) {
  return kind && (*kind != MarkKind::format || (c >= 0x200C && c <= 0x200F));
}

// Nonspacing marks and format characters take no column, as msgcat counts.
bool takes_no_column(std::optional<MarkKind> kind) { return kind && *kind != MarkKind::spacing; }

constexpr Lb ascii_class_of(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Lb::AL;
  if (c >= '0' && c <= '9') return Lb::NU;
  switch (c) {
    case ' ':
      return Lb::SP;
    case ',':
    case '.':
    case ':':
    case ';':
      return Lb::IS;
    case '!':
    case '?':
      return Lb::EX;
    case '}':
      return Lb::CL;
    case ')':
    case ']':
      return Lb::CP;
    case '(':
    case '[':
    case '{':
      return Lb::OP;
    case '"':
    case '\'':
      return Lb::QU;
    case '-':
      return Lb::HY;
    case '/':
      return Lb::SY;
    case '$':
    case '+':
    case '\\':
      return Lb::PR;
    case '%':
      return Lb::PO;
    case '|':
      return Lb::BA;
    default:
      break;
  }
  return c < 0x20 || c == 0x7F ? Lb::CM : Lb::AL;
}

constexpr auto kAsciiClasses = [] {
  std::array<Lb, 128> table{};
  for (char32_t c = 0; c < 128; ++c) table[c] = ascii_class_of(c);
  return table;
}();

Lb ascii_class(char32_t c) { return kAsciiClasses[c]; }

// Letters of the Latin, Greek and Cyrillic blocks, which need no look-up.
constexpr bool is_plain_letter(char32_t c) {
  return (c >= 0xC0 && c <= 0x2AF) || (c >= 0x370 && c <= 0x3FF) || (c >= 0x400 && c <= 0x482) ||
         (c >= 0x48A && c <= 0x52F);
}

// `mark` is mark_kind(c).
Lb class_of(char32_t c, std::optional<MarkKind> mark) {
  if (c < 0x80) return ascii_class(c);
  if (is_plain_letter(c)) return Lb::AL;
  if (is_combining(c, mark) || (c >= 0x80 && c < 0xA0)) return Lb::CM;
  if (in(c, U"\u3001\u3002\uFF0C\uFF0E\uFF09\u300D\u300F\u3011\u300B\u3009\uFF3D\uFF5D")) return Lb::CL;
  if (in(c, U"\uFF08\u300C\u300E\u3010\u300A\u3008\uFF3B\uFF5B\u00A1\u00BF")) return Lb::OP;
  if (in(c, U"\uFF01\uFF1F")) return Lb::EX;
  if (in(c,
         U"\u30FC\u3005\u309D\u309E\u30FD\u30FE\u30FB\u301C\u30A0\uFF1A\uFF1B"
         U"\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E"
         U"\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6")) {
    return Lb::NS;
  }
  if (in(c, U"\u00AB\u00BB\u2018\u2019\u201C\u201D\u2039\u203A")) return Lb::QU;
  if (in(c, U"\u00AD\u2010\u2012\u2013\u3000\u0F0B")) return Lb::BA;
  if (in(c,
         U"\u00B4\u02C8\u02CC\u02DF\u1FFD\u0F01\u0F02\u0F03\u0F04\u0F06\u0F07\u0F09\u0F0A\u0FD0"
         U"\u0FD1\u0FD3\u1806\uA874\uA875")) {
    return Lb::BB;
  }
  // Half-width katakana: one column each, but breakable as ideographs are.
  if (c >= 0xFF61 && c <= 0xFF9F) {
    if (c == 0xFF62) return Lb::OP;
    if (in(c, U"\uFF61\uFF63\uFF64")) return Lb::CL;
    if (c == 0xFF65 || (c >= 0xFF67 && c <= 0xFF70) || c >= 0xFF9E) return Lb::NS;
    return Lb::ID;
  }
  if (c == 0x2014) return Lb::B2;
  if (c == 0x00A0 || c == 0x202F || c == 0x2007 || c == 0xFEFF) return Lb::GL;
  if (c == 0x200B) return Lb::ZW;
  if (c == 0x2026) return Lb::IN;
  if (in(c, U"\u00B0\u2030\u2032\u2033")) return Lb::PO;
  if (in(c, U"\u00A3\u00A5\u20AC\u20BD")) return Lb::PR;
  return is_wide(c) ? Lb::ID : Lb::AL;
}

constexpr bool among(Lb value, std::initializer_list<Lb> set) {
  for (Lb member : set) {
    if (member == value) return true;
  }
  return false;
}

// Whether a break between `p` and `c`, neither a space, is allowed.
constexpr bool pair_rule(Lb p, Lb c) {
  using enum Lb;
  if (p == ZW) return true;
  if (p == BB) return false;
  if (among(c, {CL, CP, EX, IS, SY}) || p == OP) return false;
  if (p == GL || c == GL || p == QU || c == QU) return false;
  if (among(c, {BA, HY, NS, IN}) || (p == B2 && c == B2)) return false;
  if ((p == AL && c == NU) || (p == NU && c == AL)) return false;
  if (p == PR && c == ID) return false;
  if ((among(p, {PR, PO}) && c == AL) || (p == AL && among(c, {PR, PO}))) return false;
  if (among(p, {CL, CP, NU}) && among(c, {PO, PR})) return false;
  if (among(p, {PO, PR}) && c == OP) return false;
  if (among(p, {PO, PR, HY, IS, NU, SY}) && c == NU) return false;
  if (p == AL && c == AL) return false;
  if (among(p, {AL, NU}) && c == OP) return false;
  if (p == CP && among(c, {AL, NU})) return false;
  if (p == ID && c == PO) return false;
  return true;
}

constexpr std::size_t kClasses = static_cast<std::size_t>(Lb::IN) + 1;
constexpr auto kPairBreaks = [] {
  std::array<std::array<bool, kClasses>, kClasses> table{};
  for (std::size_t p = 0; p < kClasses; ++p) {
    for (std::size_t c = 0; c < kClasses; ++c)
      table[p][c] = pair_rule(static_cast<Lb>(p), static_cast<Lb>(c));
  }
  return table;
}();

bool pair_breaks(Lb p, Lb c) { return kPairBreaks[static_cast<std::size_t>(p)][static_cast<std::size_t>(c)]; }

// After a run of spaces, whose character before is of class `q` (SP when
// the text starts with the spaces): a break unless `c` closes or `q` opens.
bool breaks_after_spaces(Lb q, Lb c) {
  using enum Lb;
  if (among(c, {CL, CP, EX, IS, SY}) || q == OP) return false;
  return !((q == QU && c == OP) || (among(q, {CL, CP}) && c == NS) || (q == B2 && c == B2));
}

// Whether msgcat's line breaking allows a break before cells[i]; combining
// marks and control characters go with the character before them.
bool can_break_before(const std::vector<Cell>& cells, std::size_t i) {
  using enum Lb;
  // Never before the line feed that ends a portion.
  if (cells[i].code_point == '\n') return false;
  // The class of cells[k] with the marks after it; a mark after a space or
  // at the start stands alone as a letter.
  auto class_before = [&cells](std::size_t k) {
    while (k > 0 && cells[k].last == CM && cells[k - 1].last != SP) --k;
    return cells[k].last == CM ? AL : cells[k].last;
  };
  Lb c = cells[i].first;
  if (c == CM) {
    if (cells[i - 1].last != SP) return false;
    c = AL;
  }
  if (c == SP) return false;
  const Lb p = class_before(i - 1);
  if (p != SP) return pair_breaks(p, c);
  std::size_t k = i - 1;
  while (k > 0 && cells[k].last == SP) --k;
  return breaks_after_spaces(cells[k].last == SP ? SP : class_before(k), c);
}

// A plain text (see is_plain) has one ASCII or letter unit per character.
Lb plain_class(char16_t unit) { return unit < 0x80 ? ascii_class(unit) : Lb::AL; }

bool plain_break_before(std::u16string_view text, std::size_t i) {
  const Lb c = plain_class(text[i]);
  if (c == Lb::SP) return false;
  const Lb p = plain_class(text[i - 1]);
  if (p != Lb::SP) return pair_breaks(p, c);
  std::size_t k = i - 1;
  while (k > 0 && text[k] == ' ') --k;
  return breaks_after_spaces(text[k] == ' ' ? Lb::SP : plain_class(text[k]), c);
}

// `mark` is mark_kind(code_point).
std::size_t width_of(char32_t code_point, std::optional<MarkKind> mark) {
  if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0) || code_point == 0x00AD ||
      takes_no_column(mark)) {
    return 0;
  }
  return is_wide(code_point) ? 2 : 1;
}

Cell cell_of(char32_t code_point) {
  Cell cell;
  if (code_point >= 0x20 && code_point < 0x7F && code_point != '"' && code_point != '\\') {
    cell.code_point = code_point;
    cell.bytes[0] = static_cast<char>(code_point);
    cell.size = 1;
    cell.width = 1;
    cell.first = cell.last = ascii_class(code_point);
    return cell;
  }
  if (is_plain_letter(code_point)) {
    cell.code_point = code_point;
    cell.bytes[0] = static_cast<char>(0xC0 | code_point >> 6);
    cell.bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    cell.size = 2;
    cell.width = 1;
    return cell;
  }
  cell.code_point = code_point;
  const std::size_t escape =
      code_point < 0x80 ? kEscapedBytes.find(static_cast<char>(code_point)) : std::string_view::npos;
  if (escape != std::string_view::npos) {
    cell.bytes[0] = '\\';
    cell.bytes[1] = kEscapeLetters[escape];
    cell.size = 2;
    cell.width = 2;
    cell.first = Lb::PR;
    cell.last = ascii_class(static_cast<char32_t>(kEscapeLetters[escape]));
    return cell;
  }
  const std::optional<MarkKind> mark = mark_kind(code_point);
  cell.first = cell.last = class_of(code_point, mark);
  cell.size = static_cast<std::uint8_t>(put_utf8(code_point, cell.bytes));
  cell.width = static_cast<std::uint8_t>(width_of(code_point, mark));
  return cell;
}

}  // namespace

std::size_t character_width(char32_t code_point) { return width_of(code_point, mark_kind(code_point)); }

std::vector<Cell> cells_of(std::u16string_view text) {
  std::vector<Cell> cells;
  cells.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code_point = text[i];
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      code_point = combine_surrogates(text[i], text[i + 1]);
      ++i;
    } else if (is_surrogate(text[i])) {
      code_point = 0xFFFD;  // kept out by unholdable_reason; never UTF-8 that is not
    }
    cells.push_back(cell_of(code_point));
  }
  return cells;
}

namespace {

// Where the lines of cells[begin, end) start when the first one starts at
// column `first_column` and the others at `column` (the opening quote
// counted): greedily, as many pieces between break chances as fit.
// With `most` lines, stops once it knows there are more.
template <typename Width, typename Breaks>
std::vector<std::size_t> line_starts(std::size_t begin, std::size_t end, std::size_t first_column,
                                     std::size_t column, Width width_of, Breaks breaks_before,
                                     std::size_t most) {
  std::vector<std::size_t> starts{begin};
  std::size_t at = first_column;
  std::size_t piece = begin;
  while (piece < end) {
    std::size_t piece_end = piece + 1;
    std::size_t width = width_of(piece);
    while (piece_end < end && !breaks_before(piece_end)) width += width_of(piece_end++);
    if (piece != starts.back() && at + width + 1 > kPageWidth) {
      starts.push_back(piece);
      if (starts.size() > most) break;
      at = column;
    }
    at += width;
    piece = piece_end;
  }
  return starts;
}

}  // namespace

bool is_plain(std::u16string_view text, std::size_t& utf8_size) {
  // Summed in bytes and counts rather than bools, so that the loop becomes
  // vector code. Plain: ASCII without controls, quote and backslash, and the
  // letters of is_plain_letter.
  unsigned char odd = 0;
  std::size_t beyond_ascii = 0;
  for (char16_t unit : text) {
    const unsigned v = unit;
    odd |= static_cast<unsigned char>((v < 0x20) | (v == 0x22) | (v == 0x5C) | (v == 0x7F) |
                                      ((v >= 0x80) & (v < 0xC0)) | ((v >= 0x2B0) & (v < 0x370)) |
                                      ((v >= 0x483) & (v < 0x48A)) | (v >= 0x530));
    beyond_ascii += v >= 0x80;
  }
  utf8_size = text.size() + beyond_ascii;
  return odd == 0;
}

std::vector<std::size_t> cell_line_starts(const std::vector<Cell>& cells, std::size_t begin, std::size_t end,
                                          std::size_t first_column, std::size_t column, std::size_t most) {
  const auto width_of = [&cells](std::size_t i) -> std::size_t { return cells[i].width; };
  const auto breaks_before = [&cells](std::size_t i) { return can_break_before(cells, i); };
  return line_starts(begin, end, first_column, column, width_of, breaks_before, most);
}

std::vector<std::size_t> plain_line_starts(std::u16string_view text, std::size_t first_column,
                                           std::size_t column, std::size_t most) {
  const auto width_of = [](std::size_t) -> std::size_t { return 1; };
  const auto breaks_before = [text](std::size_t i) { return plain_break_before(text, i); };
  return line_starts(0, text.size(), first_column, column, width_of, breaks_before, most);
}

}  // namespace qln
