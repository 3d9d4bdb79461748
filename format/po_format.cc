#include "format/po_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "format/c_format.h"
#include "format/encoding.h"
#include "format/listing_format.h"
#include "format/po_line_break.h"
#include "format/version.h"

namespace qln {

// ---------------------------------------------------------------- reading

namespace {

enum class Keyword { domain, msgctxt, msgid, msgid_plural, msgstr, msgstr_plural };

const char* keyword_name(Keyword keyword) {
  switch (keyword) {
    case Keyword::domain:
      return "domain";
    case Keyword::msgctxt:
      return "msgctxt";
    case Keyword::msgid:
      return "msgid";
    case Keyword::msgid_plural:
      return "msgid_plural";
    case Keyword::msgstr:
      return "msgstr";
    case Keyword::msgstr_plural:
      break;
  }
  return "msgstr[N]";
}

// What comes next in the catalog, as the reader stands at it.
struct Token {
  bool end = false;     // the input has ended
  bool string = false;  // a "..." rather than a keyword
  bool obsolete = false;
  bool previous = false;
  bool comment_before = false;  // a comment lies between it and what came before
};

constexpr const char* kMixed = "the entry mixes obsolete lines (\"#~\") with others";
constexpr const char* kSeparator =
    "U+0004 in a string, which gettext keeps to separate msgctxt from msgid (msgfmt refuses it)";

// Input bytes as a message shows them: characters as they are, and what a
// terminal cannot show (controls, bytes that are no UTF-8) as C escapes, as
// are quotes and backslashes, so that every message is whole, valid UTF-8
// and plain about what the input holds. At most `most` characters, and
// "..." when there are more.
std::string shown(std::string_view bytes, std::size_t most) {
  std::string text;
  const auto hex = [&text](char c) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
    text += escape;
  };
  std::size_t i = 0;
  for (std::size_t characters = 0; i < bytes.size() && characters < most; ++characters) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x80) {
      const Utf8Char c = decode_utf8(bytes.substr(i));
      const std::size_t size = c.problem == Utf8Problem::none ? c.size : 1;
      if (c.problem == Utf8Problem::none && c.code_point >= 0xA0) {
        text += bytes.substr(i, size);
      } else {
        for (char part : bytes.substr(i, size)) hex(part);  // a C1 control, or no UTF-8
      }
      i += size;
      continue;
    }
    const std::size_t named =
        byte == 0 ? std::string_view::npos : kEscapedBytes.find(static_cast<char>(byte));
    if (byte == 0) {
      text += "\\0";
    } else if (named != std::string_view::npos) {
      text += '\\';
      text += kEscapeLetters[named];
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      hex(static_cast<char>(byte));
    }
    ++i;
  }
  if (i < bytes.size()) text += "...";
  return text;
}

// The character that `rest` starts with, as shown().
std::string shown_character(std::string_view rest) {
  const Utf8Char c = decode_utf8(rest);
  return shown(rest.substr(0, c.problem == Utf8Problem::none ? c.size : 1), 1);
}

std::string quoted(std::string_view bytes) {
  std::string text(1, '"');
  text += shown(bytes, 20);
  text += '"';
  return text;
}

[[noreturn]] void fail(std::uint64_t line, const std::string& message, std::uint64_t column = 0) {
  throw InputError(std::max<std::uint64_t>(line, 1), message, column);
}

bool advance_line(PoReader& reader) {
  reader.at = 0;
  reader.line_obsolete = reader.line_previous = false;
  reader.counted_to = 0;
  reader.counted_columns = 0;
  if (!next_line(reader.in, reader.line)) {
    reader.at_end = true;
    reader.line = {};
    return false;
  }
  ++reader.line_number;
  if (reader.line_number == 1 && reader.starts_catalog && reader.line.starts_with("\xEF\xBB\xBF"))
    reader.at = 3;
  return true;
}

// The screen column of line[offset], from 1, as msgfmt counts them: a tab
// to the next multiple of eight, wide characters two, controls and marks
// none, a byte that is no character one.
std::uint64_t column_of(PoReader& reader, std::size_t offset) {
  if (offset < reader.counted_to) reader.counted_to = 0, reader.counted_columns = 0;
  const std::string_view line = reader.line;
  offset = std::min(offset, line.size());
  std::size_t i = reader.counted_to;
  std::uint64_t column = reader.counted_columns;
  while (i < offset) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x80) {
      if (byte == '\t') {
        column += 8 - (column & 7);
      } else if (byte >= 0x20 && byte != 0x7F) {
        ++column;
      }
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(line.substr(i));
    if (c.problem != Utf8Problem::none || reader.ascii_only) {
      ++column, ++i;
    } else {
      column += character_width(c.code_point);
      i += c.size;
    }
  }
  reader.counted_to = i;
  reader.counted_columns = column;
  return column + 1;
}

[[noreturn]] void fail_at(PoReader& reader, std::size_t offset, const std::string& message) {
  fail(reader.line_number, message, column_of(reader, offset));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

bool is_decimal(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "#, fuzzy, no-c-format": the flags the reader heeds, noted in the reader.
void note_flags(PoReader& reader, std::string_view flags) {
  while (!flags.empty()) {
    const std::size_t comma = flags.find(',');
    std::string_view flag = flags.substr(0, comma);
    while (!flag.empty() && is_blank(flag.front())) flag.remove_prefix(1);
    while (!flag.empty() && is_blank(flag.back())) flag.remove_suffix(1);
    if (flag == "fuzzy") reader.pending.fuzzy = true;
    if (flag == "no-c-format") reader.pending.no_c_format = true;
    if (comma == std::string_view::npos) break;
    flags.remove_prefix(comma + 1);
  }
}

// A decimal identifier as a listing's line gives it (see entry_id), or
// nothing for what is no decimal number; throws LineError for one out of
// range. The common case, up to nine digits, takes the short way.
std::optional<std::int32_t> decimal_id(std::string_view text) {
  if (!text.empty() && text.size() <= 9 && text[0] != '-') {
    std::int32_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  }
  if (!is_decimal(text)) return std::nullopt;
  return entry_id(text);
}

// The identifier of a reference "ID:12", which the writer puts before each
// entry and translate-toolkit's converters keep (as msgctxt, too, for texts
// that come more than once).
std::optional<std::int32_t> referenced_id(std::string_view reference) {
  if (!reference.starts_with("ID:")) return std::nullopt;
  try {
    return decimal_id(reference.substr(3));
  } catch (const LineError&) {
    return std::nullopt;
  }
}

// "#: ID:12 menu.c:40": notes the identifiers among the references.
void note_references(ReferencedIds& ids, std::string_view references) {
  std::size_t i = 0;
  while (i < references.size()) {
    while (i < references.size() && is_blank(references[i])) ++i;
    const std::size_t start = i;
    while (i < references.size() && !is_blank(references[i])) ++i;
    const std::optional<std::int32_t> ID = referenced_id(references.substr(start, i - start));
    if (!ID) continue;
    if (ids.count == 0) {
      ids.first = *ID;
      ids.count = 1;
    } else if (ids.count == 1 && *ID != ids.first) {
      ids.second = *ID;
      ids.count = 2;
    }
  }
}

// Moves to the next token, across blanks, line ends and comments, and tells
// what it is; the reader stays at it. Comments are noted for the entry that
// comes next. As in gettext's lexer, a "#~" or "#|" is no comment: the rest
// of its line holds the tokens of an obsolete entry or of the previous
// original, which are read as closely as any.
Token peek(PoReader& reader) {
  Token token;
  for (;;) {
    const std::string_view line = reader.line;
    while (reader.at < line.size() && is_blank(line[reader.at])) ++reader.at;
    if (reader.at == line.size()) {
      if (reader.at_end || !advance_line(reader)) {
        token.end = true;
        return token;
      }
      continue;
    }
    if (line[reader.at] != '#') break;
    const char kind = reader.at + 1 < line.size() ? line[reader.at + 1] : '\0';
    if (kind == '~') {
      reader.line_obsolete = true;
      reader.at += 2;
      if (reader.at < line.size() && line[reader.at] == '|') {
        reader.line_previous = true;
        ++reader.at;
      }
      continue;
    }
    if (kind == '|') {
      reader.line_previous = true;
      reader.at += 2;
      continue;
    }
    token.comment_before = true;
    if (kind == ',') {
      note_flags(reader, line.substr(reader.at + 2));
    } else if (kind == ':') {
      note_references(reader.pending.ids, line.substr(reader.at + 2));
    }
    reader.at = line.size();
  }
  token.string = reader.line[reader.at] == '"';
  token.obsolete = reader.line_obsolete;
  token.previous = reader.line_previous;
  return token;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

Keyword lex_keyword(PoReader& reader) {
  const std::string_view line = reader.line;
  const std::size_t start = reader.at;
  while (reader.at < line.size() && is_word_char(line[reader.at])) ++reader.at;
  const std::string_view word = line.substr(start, reader.at - start);
  if (word == "msgctxt") return Keyword::msgctxt;
  if (word == "msgid") return Keyword::msgid;
  if (word == "msgid_plural") return Keyword::msgid_plural;
  if (word == "domain") return Keyword::domain;
  if (word == "msgstr") {
    std::size_t after = reader.at;
    while (after < line.size() && is_blank(line[after])) ++after;
    return after < line.size() && line[after] == '[' ? Keyword::msgstr_plural : Keyword::msgstr;
  }
  if (word.empty()) {
    fail_at(reader, start,
            "unexpected character '" + shown_character(line.substr(start)) +
                "' where a keyword (msgctxt, msgid, msgstr) or a string should be");
  }
  fail_at(reader, start, "unknown keyword \"" + shown(word, 40) + "\"");
}

// The "[N]" after an obsolete plural entry's msgstr.
void lex_index(PoReader& reader) {
  const std::string_view line = reader.line;
  const auto blanks = [&] {
    while (reader.at < line.size() && is_blank(line[reader.at])) ++reader.at;
  };
  blanks();
  ++reader.at;  // the "[" that lex_keyword saw
  blanks();
  const std::size_t digits = reader.at;
  while (reader.at < line.size() && line[reader.at] >= '0' && line[reader.at] <= '9') ++reader.at;
  blanks();
  if (reader.at == digits || reader.at == line.size() || line[reader.at] != ']') {
    fail_at(reader, reader.at, "msgstr[ without a number and a \"]\" after it");
  }
  ++reader.at;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What the strings after one keyword make, as they are lexed.
struct StringBytes {
  std::string* out = nullptr;  // null: the bytes are only checked
  const char* what = "";       // the keyword, for messages
  bool check_raw = true;       // the bytes in the file must be UTF-8 (or ASCII)
  bool check_made = true;      // and so must the bytes that escapes make
  bool ended = false;          // a zero byte ended the string, as gettext ends it there
  // A UTF-8 sequence that escapes have begun: its bytes so far, how many
  // more it needs, and where it began.
  char sequence[4] = {};
  std::size_t have = 0, need = 0;
  std::uint64_t line = 0, column = 0;
};

StringBytes string_bytes(std::string* out, const char* what, bool check_made) {
  StringBytes bytes;
  bytes.out = out;
  bytes.what = what;
  bytes.check_made = check_made;
  return bytes;
}

[[noreturn]] void fail_sequence(const StringBytes& bytes) {
  const Utf8Problem problem = decode_utf8(std::string_view(bytes.sequence, bytes.have)).problem;
  fail(bytes.line,
       std::string("invalid UTF-8 in the ") + bytes.what + ", made by its escapes: " +
           describe(problem == Utf8Problem::none ? Utf8Problem::cut_off : problem),
       bytes.column);
}

// The length of the leading run of `bytes` that needs no closer look: ASCII
// other than the zero byte and U+0004, found a word at a time (a word may
// send its plain bytes the slow way too).
std::size_t plain_prefix(std::string_view bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    // A high bit where a byte is beyond ASCII or below 5.
    if ((word | ((word - 5 * kOnes) & ~word)) & kHighBits) break;
  }
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x80 || byte == 0 || byte == 4) break;
    ++i;
  }
  return i;
}

// Bytes as they stand in the string, line[begin, end), which hold no
// backslash and no quote: UTF-8 (ASCII under charset=ASCII) even after a
// zero byte, as gettext's lexer reads them; up to a zero byte, where gettext
// ends the string, no U+0004.
void take_raw(PoReader& reader, StringBytes& bytes, std::size_t begin, std::size_t end) {
  if (begin == end) return;
  const std::string_view run = reader.line.substr(begin, end - begin);
  if (bytes.need > 0) fail_sequence(bytes);
  std::size_t kept = bytes.ended ? 0 : run.size();  // the bytes before a zero byte
  // A word at a time up to the first byte to look at; then, as texts that
  // hold one mostly hold more (Cyrillic, Chinese), a byte at a time.
  for (std::size_t i = plain_prefix(run); i < run.size();) {
    const auto byte = static_cast<unsigned char>(run[i]);
    if (byte < 0x80) {
      if (byte == 4 && i < kept) fail_at(reader, begin + i, kSeparator);
      if (byte == 0) kept = std::min(kept, i);
      ++i;
    } else if (!bytes.check_raw) {
      ++i;
    } else if (reader.ascii_only) {
      fail_at(reader, begin + i,
              "the byte " + shown(run.substr(i, 1), 1) + " in the " + bytes.what +
                  " is no ASCII, but the header says charset=ASCII; if the catalog is UTF-8, say "
                  "charset=UTF-8 there");
    } else if (byte >= 0xC2 && byte <= 0xDF && i + 1 < run.size() && (run[i + 1] & 0xC0) == 0x80) {
      i += 2;  // accented Latin, Greek, Cyrillic: the common case
    } else {
      const Utf8Char c = decode_utf8(run.substr(i));
      if (c.problem != Utf8Problem::none) {
        fail_at(reader, begin + i,
                std::string("invalid UTF-8 in the ") + bytes.what + ": " + describe(c.problem));
      }
      i += c.size;
    }
  }
  if (bytes.ended) return;
  if (bytes.out != nullptr) bytes.out->append(run.data(), kept);
  bytes.ended = kept < run.size();
}

// A byte that an escape at line[escape_at] makes.
void take_made(PoReader& reader, StringBytes& bytes, char byte, std::size_t escape_at) {
  if (bytes.ended) return;
  const auto value = static_cast<unsigned char>(byte);
  if (value == 0) {
    if (bytes.need > 0) fail_sequence(bytes);
    bytes.ended = true;
    return;
  }
  if (value == 4) fail_at(reader, escape_at, kSeparator);
  if (bytes.check_made) {
    if (bytes.need > 0) {
      if ((value & 0xC0) != 0x80) fail_sequence(bytes);
      bytes.sequence[bytes.have++] = byte;
      if (--bytes.need == 0) {
        if (decode_utf8(std::string_view(bytes.sequence, bytes.have)).problem != Utf8Problem::none)
          fail_sequence(bytes);
        bytes.have = 0;
      }
    } else if (value >= 0x80) {
      bytes.sequence[0] = byte;
      bytes.have = 1;
      bytes.line = reader.line_number;
      bytes.column = column_of(reader, escape_at);
      const std::size_t size = value >= 0xC2 && value <= 0xDF   ? 2
                               : value >= 0xE0 && value <= 0xEF ? 3
                               : value >= 0xF0 && value <= 0xF4 ? 4
                                                                : 1;
      if (size == 1) fail_sequence(bytes);
      bytes.need = size - 1;
    }
  }
  if (bytes.out != nullptr) bytes.out->push_back(byte);
}

// One "..." token, with the C escapes that gettext takes. A backslash at the
// end of a line joins the next line.
void lex_string(PoReader& reader, StringBytes& bytes) {
  ++reader.at;  // the opening quote
  // The closing quote is looked for once, not again after every escape, so
  // that a string of escapes takes time in proportion to its length.
  std::size_t quote_at = std::string_view::npos;
  for (;;) {
    const std::string_view line = reader.line;
    if (quote_at == std::string_view::npos || quote_at < reader.at) {
      const void* quote = std::memchr(line.data() + reader.at, '"', line.size() - reader.at);
      quote_at =
          quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - line.data()) : line.size();
    }
    const void* backslash = std::memchr(line.data() + reader.at, '\\', quote_at - reader.at);
    const std::size_t run =
        backslash ? static_cast<std::size_t>(static_cast<const char*>(backslash) - line.data()) : quote_at;
    take_raw(reader, bytes, reader.at, run);
    reader.at = run;
    if (run == line.size()) fail(reader.line_number, "a string is not closed before the end of its line");
    if (line[run] == '"') {
      ++reader.at;
      return;
    }
    const std::size_t escape_at = reader.at;
    if (++reader.at == line.size()) {  // a backslash right before the line end
      if (!advance_line(reader))
        fail(reader.line_number, "a string is not closed before the end of the file");
      quote_at = std::string_view::npos;
      continue;
    }
    const char escape = line[reader.at++];
    if (const std::size_t simple = kEscapeLetters.find(escape); simple != std::string_view::npos) {
      take_made(reader, bytes, kEscapedBytes[simple], escape_at);
      continue;
    }
    if (escape == 'x') {
      unsigned value = 0;
      const std::size_t first = reader.at;
      while (reader.at < line.size() && hex_value(line[reader.at]) >= 0) {
        value = (value << 4 | static_cast<unsigned>(hex_value(line[reader.at++]))) & 0xFF;
      }
      if (reader.at == first) fail_at(reader, reader.at, "\"\\x\" without a hexadecimal digit after it");
      take_made(reader, bytes, static_cast<char>(value), escape_at);
      continue;
    }
    if (escape >= '0' && escape <= '7') {
      unsigned value = static_cast<unsigned>(escape - '0');
      for (int digits = 1;
           digits < 3 && reader.at < line.size() && line[reader.at] >= '0' && line[reader.at] <= '7';
           ++digits) {
        value = value << 3 | static_cast<unsigned>(line[reader.at++] - '0');
      }
      take_made(reader, bytes, static_cast<char>(value & 0xFF), escape_at);
      continue;
    }
    fail_at(reader, reader.at - 1,
            "invalid escape sequence \"\\" + shown_character(line.substr(reader.at - 1)) +
                "\" (gettext takes \\n \\t \\r \\a \\b \\f \\v \\\\ \\\" and octal and hex escapes)");
  }
}

// The strings after the keyword that `keyword` stood at, joined; returns
// the token after them.
Token read_strings(PoReader& reader, const Token& keyword, StringBytes& bytes) {
  if (bytes.out != nullptr) bytes.out->clear();
  Token next = peek(reader);
  if (next.end || !next.string) fail(reader.line_number, std::string(bytes.what) + " has no string after it");
  if (next.comment_before) {
    fail(reader.line_number, std::string("a comment between ") + bytes.what + " and its string");
  }
  if (next.obsolete != keyword.obsolete) fail(reader.line_number, kMixed);
  if (next.previous != keyword.previous) {
    fail(reader.line_number, std::string(bytes.what) + " has no string after it");
  }
  do {
    lex_string(reader, bytes);
    next = peek(reader);
  } while (next.string && !next.comment_before && next.obsolete == keyword.obsolete &&
           next.previous == keyword.previous);
  if (bytes.need > 0) fail_sequence(bytes);
  return next;
}

// The keyword that must come next inside an entry, after `what_came`.
Keyword next_keyword(PoReader& reader, const Token& next, bool obsolete, const char* what_came) {
  if (next.end) fail(reader.line_number, std::string(what_came) + " has no msgstr after it");
  if (next.comment_before) {
    fail(reader.line_number, std::string("a comment inside an entry, after its ") + what_came);
  }
  if (next.obsolete != obsolete) fail(reader.line_number, kMixed);
  if (next.previous)
    fail(reader.line_number, std::string("a \"#|\" line inside an entry, after its ") + what_came);
  if (next.string) fail_at(reader, reader.at, "a string where a keyword should be");
  return lex_keyword(reader);
}

// The previous original that msgmerge keeps for a fuzzy entry: "#| msgctxt",
// "#| msgid", "#| msgid_plural", in that order, with strings that are only
// checked. Returns the token that starts the entry itself.
Token read_previous(PoReader& reader, Token token) {
  const bool obsolete = token.obsolete;
  int stage = -1;  // 0 msgctxt, 1 msgid, 2 msgid_plural
  while (token.previous) {
    if (token.string) fail_at(reader, reader.at, "a string where a keyword should be");
    const Keyword keyword = lex_keyword(reader);
    const int next_stage = keyword == Keyword::msgctxt        ? 0
                           : keyword == Keyword::msgid        ? 1
                           : keyword == Keyword::msgid_plural ? 2
                                                              : -1;
    if (next_stage < 0 || next_stage <= stage || (next_stage == 2 && stage != 1)) {
      constexpr const char* kStages[] = {"msgctxt", "msgid", "msgid_plural"};
      std::string message =
          "\"#|\" lines hold the previous original: msgctxt, msgid and msgid_plural, in that order, not ";
      message += keyword_name(keyword);
      if (stage >= 0) message += std::string(" after ") + kStages[stage];
      fail(reader.line_number, message);
    }
    stage = next_stage;
    StringBytes bytes = string_bytes(nullptr, keyword_name(keyword), false);
    token = read_strings(reader, token, bytes);
    if (token.end) fail(reader.line_number, "the previous original (\"#|\") has no entry after it");
    if (token.comment_before) {
      fail(reader.line_number, "a comment between the previous original (\"#|\") and its entry");
    }
    if (token.obsolete != obsolete) fail(reader.line_number, kMixed);
  }
  if (stage == 0) fail(reader.line_number, "the previous original's msgctxt (\"#|\") has no msgid after it");
  return token;
}

// The rest of an obsolete plural entry, from its msgid_plural on: strings,
// then msgstr[N] and strings, as often as they come.
void skip_obsolete_plural(PoReader& reader, Token token) {
  StringBytes bytes = string_bytes(nullptr, "msgid_plural", false);
  Token next = read_strings(reader, token, bytes);
  bool forms = false;
  while (!next.end && !next.string && !next.comment_before && next.obsolete && !next.previous) {
    const std::size_t at = reader.at;
    if (lex_keyword(reader) != Keyword::msgstr_plural) {
      reader.at = at;  // the next entry's
      break;
    }
    lex_index(reader);
    bytes.what = "msgstr[N]";
    token = next;
    next = read_strings(reader, token, bytes);
    forms = true;
  }
  if (!forms) fail(reader.line_number, "msgid_plural has no msgstr[N] after it");
}

// Decodes UTF-8 that the lexer has checked into units. ASCII and two-byte
// sequences, nearly all of a catalog, take the short way.
void decode_text(std::string_view bytes, std::u16string& units, std::uint64_t line) {
  units.resize(bytes.size());  // never more units than bytes
  char16_t* out = units.data();
  std::size_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned lead = p[i];
    if (lead < 0x80) {
      const std::size_t run = ascii_prefix(bytes.substr(i));
      bytes_to_units(bytes.substr(i, run), out + n);
      n += run, i += run;
    } else if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size && (p[i + 1] & 0xC0) == 0x80) {
      out[n] = static_cast<char16_t>((lead & 0x1F) << 6 | (p[i + 1] & 0x3F));
      ++n, i += 2;
    } else {
      const Utf8Char c = decode_utf8(bytes.substr(i));
      if (c.problem != Utf8Problem::none) fail(line, std::string("invalid UTF-8: ") + describe(c.problem));
      n += put_code_point(c.code_point, out + n);
      i += c.size;
    }
  }
  units.resize(n);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The header's charset: UTF-8, or ASCII, which then holds for every string
// after the header.
void check_charset(PoReader& reader, std::uint64_t line, std::string_view header) {
  const std::size_t found = header.find("charset=");
  if (found == std::string_view::npos) return;
  std::string_view name = header.substr(found + 8);
  name = name.substr(0, name.find_first_of(" \t\r\n;"));
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  // "CHARSET" is the placeholder of a template that no one has filled in.
  for (const char* known : {"utf-8", "utf8", "charset"}) {
    if (lowered == known) return;
  }
  for (const char* known : {"ascii", "us-ascii", "ansi_x3.4-1968"}) {
    if (lowered == known) {
      reader.ascii_only = true;
      return;
    }
  }
  fail(line, "the catalog's charset is " + shown(name, 40) +
                 "; only UTF-8 (or ASCII) catalogs are read: convert it with msgconv --to-code=UTF-8");
}

// The identifier of a live entry: its msgctxt, a decimal number or the
// reference "ID:N" itself, or without one its reference comment's.
std::int32_t identifier_of(const PoReader& reader, bool has_context, const ReferencedIds& ids,
                           std::uint64_t line) {
  if (!has_context) {
    if (ids.count == 1) return ids.first;
    if (ids.count == 0) {
      fail(line,
           "the entry has no msgctxt, which must hold the string's identifier, nor a reference "
           "(#: ID:N) that gives it");
    }
    fail(line, "the entry has no msgctxt, and its references name more than one identifier (ID:" +
                   std::to_string(ids.first) + " and ID:" + std::to_string(ids.second) + ")");
  }
  std::string_view number = reader.context;
  if (number.starts_with("ID:")) number.remove_prefix(3);
  std::optional<std::int32_t> ID;
  try {
    ID = decimal_id(number);
  } catch (const LineError& error) {
    fail(line, "msgctxt " + quoted(reader.context) + ": " + error.what());
  }
  if (!ID) {
    fail(line, "msgctxt " + quoted(reader.context) +
                   " is not an identifier (a decimal number, or ID: and a decimal number)");
  }
  return *ID;
}

struct WideForm {
  const char* name;   // for the message
  const char* iconv;  // the name iconv knows it by
};

// The UTF-16 or UTF-32 form that a catalog's first bytes show, if any: an
// editor's "Unicode", which gettext does not read either.
std::optional<WideForm> wide_form(std::string_view start) {
  using namespace std::literals;
  if (start.starts_with("\xFF\xFE\0\0"sv))
    return WideForm{"UTF-32 (little-endian, with a byte-order mark)", "UTF-32"};
  if (start.starts_with("\0\0\xFE\xFF"sv))
    return WideForm{"UTF-32 (big-endian, with a byte-order mark)", "UTF-32"};
  if (start.starts_with("\xFF\xFE"sv))
    return WideForm{"UTF-16 (little-endian, with a byte-order mark)", "UTF-16"};
  if (start.starts_with("\xFE\xFF"sv))
    return WideForm{"UTF-16 (big-endian, with a byte-order mark)", "UTF-16"};
  // Without a mark, the zero bytes around the first two characters tell,
  // if these are printable ASCII, as a catalog's first characters are.
  const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
  if (start.size() < 4) return std::nullopt;
  if (printable(start[0]) && start.substr(1, 3) == "\0\0\0"sv)
    return WideForm{"UTF-32 (little-endian)", "UTF-32LE"};
  if (start.substr(0, 3) == "\0\0\0"sv && printable(start[3]))
    return WideForm{"UTF-32 (big-endian)", "UTF-32BE"};
  if (printable(start[0]) && start[1] == 0 && printable(start[2]) && start[3] == 0) {
    return WideForm{"UTF-16 (little-endian)", "UTF-16LE"};
  }
  if (start[0] == 0 && printable(start[1]) && start[2] == 0 && printable(start[3])) {
    return WideForm{"UTF-16 (big-endian)", "UTF-16BE"};
  }
  return std::nullopt;
}

}  // namespace

std::string statistics_line(const CatalogCounts& counts) {
  auto part = [](std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  std::string line = part(counts.translated, "translated message", "translated messages");
  if (counts.fuzzy > 0) line += ", " + part(counts.fuzzy, "fuzzy translation", "fuzzy translations");
  if (counts.untranslated > 0) {
    line += ", " + part(counts.untranslated, "untranslated message", "untranslated messages");
  }
  return line + ".";
}

// A table's identifiers must be unique for the catalog to mean one table.
void check_unique_ids(const DuplicateIds& seen, unsigned threads) {
  const Duplicates found = find_duplicates(seen, threads);
  if (found.count == 0) return;
  const DuplicatedId* first = &found.first.front();
  for (const DuplicatedId& duplicate : found.first) {
    if (duplicate.places[1] < first->places[1]) first = &duplicate;
  }
  std::string message = "identifier " + std::to_string(first->ID) + " is used by the entry at line " +
                        std::to_string(first->places[0]) + " too; each identifier must be unique";
  if (found.count > 1)
    message += " (" + std::to_string(found.count) + " identifiers are used more than once)";
  fail(first->places[1], message);
}

bool goes_on_from_before(PoReader& reader) {
  const Token token = peek(reader);
  if (token.end || token.comment_before) return false;
  const std::string_view rest = reader.line.substr(reader.at);
  return token.string || rest.starts_with("msgstr") || rest.starts_with("msgid_plural");
}

void open_po_block(PoReader& reader, std::string_view bytes, bool first, bool use_fuzzy, bool header_seen,
                   bool ascii_only) {
  InputBuffer& in = reader.in;
  in.data.assign(bytes.begin(), bytes.end());
  in.begin = 0;
  in.end = bytes.size();
  in.source_ended = true;
  in.offset = 0;
  reader.use_fuzzy = use_fuzzy;
  reader.in_block = true;
  reader.starts_catalog = first;
  reader.line_number = 0;
  reader.line = {};
  reader.at = 0;
  reader.at_end = false;
  reader.line_obsolete = reader.line_previous = false;
  reader.counted_to = 0;
  reader.counted_columns = 0;
  reader.pending = {};
  reader.header_seen = header_seen;
  reader.header_met = false;
  reader.ascii_only = ascii_only;
  reader.counts = {};
}

PoReader open_po(ByteSource source, bool use_fuzzy) {
  PoReader reader;
  reader.in = make_input_buffer(std::move(source));
  reader.use_fuzzy = use_fuzzy;
  fill(reader.in, 4);
  const std::string_view start(unread(reader.in), std::min<std::size_t>(available(reader.in), 4));
  if (const std::optional<WideForm> form = wide_form(start)) {
    fail(1, std::string("the catalog is saved as ") + form->name +
                "; catalogs are read as UTF-8, as gettext reads them: save it as UTF-8, or convert it with "
                "iconv -f " +
                form->iconv + " -t UTF-8");
  }
  return reader;
}

bool next_catalog_entry(PoReader& reader, CatalogEntry& entry) {
  for (;;) {
    Token token = peek(reader);
    if (token.end) {
      if (!reader.in_block) check_unique_ids(reader.seen);
      return false;
    }
    // The comments before an entry are its own.
    const PendingComments pending = reader.pending;
    reader.pending = {};
    const bool fuzzy = pending.fuzzy;
    const bool no_c_format = pending.no_c_format;
    const ReferencedIds ids = pending.ids;
    if (token.previous) token = read_previous(reader, token);
    if (token.string) fail_at(reader, reader.at, "a string where a keyword should be");
    const bool obsolete = token.obsolete;
    const bool live = !obsolete;
    // What escapes make must be UTF-8 where it goes into a table.
    const bool check_made = live;
    const std::uint64_t first_line = reader.line_number;
    Keyword keyword = lex_keyword(reader);
    if (keyword == Keyword::domain) {  // gettext's domain directive: a table has one domain
      StringBytes bytes = string_bytes(nullptr, "domain", false);
      read_strings(reader, token, bytes);
      continue;
    }
    const bool has_context = keyword == Keyword::msgctxt;
    if (has_context) {
      StringBytes bytes = string_bytes(live ? &reader.context : nullptr, "msgctxt", check_made);
      const Token next = read_strings(reader, token, bytes);
      keyword = next_keyword(reader, next, obsolete, "msgctxt");
      token = next;
    }
    if (keyword != Keyword::msgid) {
      fail(reader.line_number,
           has_context ? "msgctxt has no msgid after it" : "an entry must start with msgctxt or msgid");
    }
    const std::uint64_t msgid_line = reader.line_number;
    StringBytes msgid_bytes = string_bytes(live ? &reader.msgid : nullptr, "msgid", check_made);
    Token next = read_strings(reader, token, msgid_bytes);
    // The header entry's strings are what gettext reads before it knows
    // the charset, and only its charset matters here.
    const bool header = live && !has_context && reader.msgid.empty();
    keyword = next_keyword(reader, next, obsolete, "msgid");
    if (keyword == Keyword::msgid_plural || keyword == Keyword::msgstr_plural) {
      if (live)
        fail(reader.line_number, "a plural entry (msgid_plural, msgstr[N]): a table has no plural forms");
      if (keyword == Keyword::msgstr_plural)
        fail(reader.line_number, "msgstr[N] without msgid_plural before it");
      skip_obsolete_plural(reader, next);
      continue;
    }
    if (keyword != Keyword::msgstr) fail(reader.line_number, "msgid has no msgstr after it");
    const std::uint64_t msgstr_line = reader.line_number;
    StringBytes msgstr_bytes = string_bytes(live ? &reader.msgstr : nullptr, "msgstr", check_made && !header);
    msgstr_bytes.check_raw = !header || reader.header_seen;
    read_strings(reader, next, msgstr_bytes);
    if (obsolete) continue;

    if (header) {
      reader.header_met = true;
      if (reader.header_seen) fail(first_line, "a second header entry (msgid \"\" without msgctxt)");
      reader.header_seen = true;
      check_charset(reader, first_line, reader.msgstr);
      continue;
    }
    entry.ID = identifier_of(reader, has_context, ids, first_line);
    if (!reader.in_block) note_id(reader.seen, entry.ID, first_line);
    if (reader.msgstr.empty()) {
      entry.state = EntryState::untranslated;
      ++reader.counts.untranslated;
    } else if (fuzzy) {
      entry.state = EntryState::fuzzy;
      ++reader.counts.fuzzy;
    } else {
      entry.state = EntryState::translated;
      ++reader.counts.translated;
    }
    const bool take_msgstr =
        entry.state == EntryState::translated || (entry.state == EntryState::fuzzy && reader.use_fuzzy);
    entry.translation = take_msgstr;
    entry.no_c_format = no_c_format;
    decode_text(take_msgstr ? reader.msgstr : reader.msgid, reader.units, first_line);
    entry.text = reader.units;
    entry.original = take_msgstr ? std::u16string_view() : entry.text;
    if (take_msgstr && reader.decode_originals) {
      // A catalog to translate has msgstr the same as msgid, at first.
      if (reader.msgid == reader.msgstr) {
        entry.original = entry.text;
      } else {
        decode_text(reader.msgid, reader.original_units, first_line);
        entry.original = reader.original_units;
      }
    }
    entry.line_number = first_line;
    entry.text_line = take_msgstr ? msgstr_line : msgid_line;
    return true;
  }
}

// ---------------------------------------------------------------- writing

namespace {

void append_cells(OutputBuffer& out, const std::vector<Cell>& cells, std::size_t begin, std::size_t end) {
  constexpr std::size_t kCellsAtOnce = 1024;
  while (begin < end) {
    const std::size_t count = std::min(end - begin, kCellsAtOnce);
    char* p = room(out, count * kLongestUtf8);
    char* const start = p;
    for (std::size_t i = begin; i < begin + count; ++i) {
      std::memcpy(p, cells[i].bytes, 4);
      p += cells[i].size;
    }
    out.used += static_cast<std::size_t>(p - start);
    begin += count;
  }
}

void append_quoted_line(OutputBuffer& out, std::string_view prefix, const std::vector<Cell>& cells,
                        std::size_t begin, std::size_t end) {
  append(out, prefix);
  append(out, "\"");
  append_cells(out, cells, begin, end);
  append(out, "\"\n");
}

// Writes the UTF-8 of a plain text, units below U+0800.
void put_plain(char* p, std::u16string_view text) {
  for (char16_t unit : text) {
    if (unit < 0x80) {
      *p++ = static_cast<char>(unit);
    } else {
      *p++ = static_cast<char>(0xC0 | unit >> 6);
      *p++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
}

// A plain text too long for the keyword's line: an empty string first, then
// its lines, split as append_keyword splits any text.
void append_plain_lines(OutputBuffer& out, std::string_view prefix, std::string_view keyword,
                        std::u16string_view text) {
  const std::size_t column = prefix.size() + 1;
  const std::size_t first_column = prefix.size() + keyword.size() + 2;
  append(out, prefix);
  append(out, keyword);
  std::vector<std::size_t> starts = plain_line_starts(text, first_column, column, 1);
  if (starts.size() > 1) {
    append(out, " \"\"\n");
    starts = plain_line_starts(text, column, column);
    append(out, prefix);
  } else {
    append(out, " ");
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    if (k > 0) append(out, prefix);
    const std::u16string_view line =
        text.substr(starts[k], (k + 1 < starts.size() ? starts[k + 1] : text.size()) - starts[k]);
    char* p = room(out, 2 * line.size() + 3);
    *p = '"';
    put_plain(p + 1, line);
    std::size_t size = 1;
    for (char16_t unit : line) size += unit < 0x80 ? 1 : 2;
    p[size] = '"';
    p[size + 1] = '\n';
    out.used += size + 2;
  }
}

// What the writing of a text finds out before it writes it, made once for
// a text that msgid and msgstr both hold.
struct KeywordText {
  std::u16string_view text;
  bool plain = false;
  std::size_t utf8_size = 0;  // where plain
  std::vector<Cell> cells;    // where not
  std::size_t width = 0;      // of the cells, in columns
  std::vector<std::size_t> portion_ends;
};

KeywordText keyword_text(std::u16string_view text) {
  KeywordText made;
  made.text = text;
  made.plain = is_plain(text, made.utf8_size);
  if (made.plain) return made;
  made.cells = cells_of(text);
  const std::vector<Cell>& cells = made.cells;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    made.width += cells[i].width;
    if (cells[i].code_point == '\n') made.portion_ends.push_back(i + 1);
  }
  if (made.portion_ends.empty() || made.portion_ends.back() != cells.size())
    made.portion_ends.push_back(cells.size());
  return made;
}

// `keyword` and its text, on one line when it fits and holds no line feed
// before its end; otherwise an empty string first and the text's lines
// after it, each line feed ending a line.
void append_keyword(OutputBuffer& out, std::string_view prefix, std::string_view keyword,
                    const KeywordText& made) {
  const std::u16string_view text = made.text;
  const std::size_t first_column = prefix.size() + keyword.size() + 2;
  const std::size_t utf8_size = made.utf8_size;
  if (made.plain) {
    if (text.size() + first_column + 1 <= kPageWidth) {
      char* p = room(out, first_column + utf8_size + 2);
      std::memcpy(p, prefix.data(), prefix.size());
      std::memcpy(p + prefix.size(), keyword.data(), keyword.size());
      p += prefix.size() + keyword.size();
      *p++ = ' ';
      *p = '"';
      put_plain(p + 1, text);
      p[1 + utf8_size] = '"';
      p[2 + utf8_size] = '\n';
      out.used += first_column + utf8_size + 2;
      return;
    }
    append_plain_lines(out, prefix, keyword, text);
    return;
  }
  const std::vector<Cell>& cells = made.cells;
  const std::vector<std::size_t>& portion_ends = made.portion_ends;

  append(out, prefix);
  append(out, keyword);
  append(out, " ");
  // A text that fits whole is never broken; one that does not may still be,
  // where it cannot be broken at all.
  if (portion_ends.size() == 1 &&
      (first_column + made.width + 1 <= kPageWidth ||
       cell_line_starts(cells, 0, cells.size(), first_column, 0, 1).size() == 1)) {
    append_quoted_line(out, "", cells, 0, cells.size());
    return;
  }
  append(out, "\"\"\n");
  std::size_t begin = 0;
  for (std::size_t end : portion_ends) {
    const std::size_t column = prefix.size() + 1;
    const std::vector<std::size_t> starts = cell_line_starts(cells, begin, end, column, column);
    for (std::size_t k = 0; k < starts.size(); ++k) {
      append_quoted_line(out, prefix, cells, starts[k], k + 1 < starts.size() ? starts[k + 1] : end);
    }
    begin = end;
  }
}

void append_keyword(OutputBuffer& out, std::string_view prefix, std::string_view keyword,
                    std::u16string_view text) {
  append_keyword(out, prefix, keyword, keyword_text(text));
}

}  // namespace

std::string catalog_date(std::int64_t seconds) {
  constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59
  seconds = std::clamp<std::int64_t>(seconds, 0, kLastSecond);
  const std::int64_t minutes = seconds % 86400 / 60;
  // The civil date of a day count, by the proleptic Gregorian calendar's
  // 400-year cycles, counted from 0000-03-01 so that leap days come last.
  const std::int64_t days = seconds / 86400 + 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld+0000", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return text;
}

namespace {

// A header field's value as units: what is no UTF-8, and controls, which
// would end the field or the string, become "?", and so does the "=" of a
// "charset=", which gettext would take, wherever it stands in the header,
// for the catalog's own.
void append_field(std::u16string& header, std::string_view name, std::string_view value) {
  for (char c : name) header.push_back(static_cast<char16_t>(c));
  header += u": ";
  const std::size_t start = header.size();
  for (std::size_t i = 0; i < value.size();) {
    const Utf8Char c = decode_utf8(value.substr(i));
    const bool control = c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point < 0xA0);
    if (c.problem != Utf8Problem::none || control) {
      header.push_back(u'?');
    } else {
      append_code_point(header, c.code_point);
    }
    i += c.size;
    if (header.ends_with(u"charset=") && header.size() - start >= 8 && name != "Content-Type")
      header.back() = u'?';
  }
  header.push_back(u'\n');
}

}  // namespace

void append_catalog_header(OutputBuffer& out, std::string_view program, const CatalogHeader& header) {
  // In the order xgettext writes them, msginit's words for a catalog that
  // no translator has signed, and the writing program last.
  std::u16string text;
  append_field(text, "Project-Id-Version", header.project);
  append_field(text, "Report-Msgid-Bugs-To", "");
  append_field(text, "POT-Creation-Date", catalog_date(header.creation_time));
  append_field(text, "PO-Revision-Date", catalog_date(header.revision_time));
  append_field(text, "Last-Translator", "Automatically generated");
  append_field(text, "Language-Team", "none");
  append_field(text, "Language", header.language);
  append_field(text, "MIME-Version", "1.0");
  append_field(text, "Content-Type", "text/plain; charset=UTF-8");
  append_field(text, "Content-Transfer-Encoding", "8bit");
  append_field(text, "X-Generator", std::string(program) + " " + std::string(kVersionNumber));
  append(out, "msgid \"\"\n");
  append_keyword(out, "", "msgstr", text);
}

void append_catalog_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view msgid,
                          std::u16string_view msgstr, bool obsolete) {
  const std::string_view prefix = obsolete ? "#~ " : "";
  char digits[12];
  const char* digits_end = std::to_chars(digits, digits + sizeof digits, ID).ptr;
  const std::string_view decimal(digits, static_cast<std::size_t>(digits_end - digits));
  // The lines before msgid, put together first, as they come for every entry.
  char head[96];
  std::size_t size = 0;
  const auto put = [&](std::string_view part) {
    std::memcpy(head + size, part.data(), part.size());
    size += part.size();
  };
  put("\n#: ID:");
  put(decimal);
  put(is_c_format(msgid) ? "\n#, c-format\n" : "\n");
  put(prefix);
  put("msgctxt \"");
  put(decimal);
  put("\"\n");
  append(out, std::string_view(head, size));
  if (msgstr != msgid) {
    append_keyword(out, prefix, "msgid", msgid);
    append_keyword(out, prefix, "msgstr", msgstr);
    return;
  }
  const KeywordText text = keyword_text(msgid);
  if (msgid.size() < 64) {
    append_keyword(out, prefix, "msgid", text);
    append_keyword(out, prefix, "msgstr", text);
    return;
  }
  // A catalog to translate has msgstr the same as msgid. A text split over
  // lines after an empty first string is split the same under either
  // keyword, so its lines are made once and copied: room for the most they
  // can take keeps them in the buffer.
  const std::size_t most = prefix.size() + 8 + msgid.size() * (kLongestUtf8 + prefix.size() + 3) + 8;
  room(out, 2 * most);
  const std::size_t start = out.used + prefix.size() + 6;  // after "msgid "
  append_keyword(out, prefix, "msgid", text);
  const std::string_view lines(out.data.data() + start, out.used - start);
  if (lines.substr(0, 3) != "\"\"\n") {
    append_keyword(out, prefix, "msgstr", text);
    return;
  }
  char* p = out.data.data() + out.used;
  std::memcpy(p, prefix.data(), prefix.size());
  std::memcpy(p + prefix.size(), "msgstr ", 7);
  std::memmove(p + prefix.size() + 7, lines.data(), lines.size());
  out.used += prefix.size() + 7 + lines.size();
}

const char* unholdable_reason(std::u16string_view text) {
  // Nearly every text holds none of the units in question: a loop that
  // becomes vector code says so before the one that names the reason.
  unsigned char suspect = 0;
  for (char16_t unit : text)
    suspect |= static_cast<unsigned char>((unit == 0) | (unit == 4) | ((unit & 0xF800) == 0xD800));
  if (suspect == 0) return nullptr;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == 0) return "a zero code unit before the end of the text";
    if (unit == 0x0004) return "U+0004, which gettext keeps to separate msgctxt from msgid";
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      ++i;
    } else if (is_surrogate(unit)) {
      return "a lone surrogate code unit, which is no character";
    }
  }
  return nullptr;
}

}  // namespace qln
