#include "format/po_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "format/encoding.h"
#include "format/listing_format.h"
#include "format/po_line_break.h"
#include "format/version.h"

namespace qln {

// ---------------------------------------------------------------- reading

namespace {

enum class Keyword { none, domain, msgctxt, msgid, msgid_plural, msgstr, msgstr_plural };

[[noreturn]] void fail(std::uint64_t line, const std::string& message) {
  throw InputError(std::max<std::uint64_t>(line, 1), message);
}

[[noreturn]] void fail_here(const PoReader& reader, const std::string& message) {
  fail(reader.line_number, message);
}

bool advance_line(PoReader& reader, std::string_view& line) {
  if (!next_line(reader.in, line)) {
    reader.at_end = true;
    reader.at = 0;
    line = {};
    return false;
  }
  ++reader.line_number;
  reader.at = 0;
  if (reader.line_number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") reader.at = 3;
  return true;
}

std::string_view& current(PoReader& reader) { return reader.line; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// "#, fuzzy, c-format": whether "fuzzy" is among the flags.
bool has_fuzzy_flag(std::string_view flags) {
  while (!flags.empty()) {
    const std::size_t comma = flags.find(',');
    std::string_view flag = flags.substr(0, comma);
    while (!flag.empty() && is_blank(flag.front())) flag.remove_prefix(1);
    while (!flag.empty() && is_blank(flag.back())) flag.remove_suffix(1);
    if (flag == "fuzzy") return true;
    if (comma == std::string_view::npos) break;
    flags.remove_prefix(comma + 1);
  }
  return false;
}

// Moves to the next token, across line ends and comments. Comments of every
// kind are passed over; "#," flags are kept for the entry that comes next,
// and an obsolete "#~" line takes the flags before it as its own. Returns
// false at the end of the input; `saw_comment` tells whether one was passed.
bool skip_to_token(PoReader& reader, bool& saw_comment) {
  std::string_view& line = current(reader);
  for (;;) {
    while (reader.at < line.size() && is_blank(line[reader.at])) ++reader.at;
    if (reader.at == line.size()) {
      if (reader.at_end || !advance_line(reader, line)) return false;
      continue;
    }
    if (line[reader.at] != '#') return true;
    saw_comment = true;
    const std::string_view comment = line.substr(reader.at + 1);
    if (!comment.empty() && comment[0] == ',') {
      reader.pending_fuzzy |= has_fuzzy_flag(comment.substr(1));
    } else if (!comment.empty() && comment[0] == '~') {
      reader.pending_fuzzy = false;
    }
    reader.at = line.size();
  }
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

Keyword lex_keyword(PoReader& reader) {
  std::string_view& line = current(reader);
  const std::size_t start = reader.at;
  while (reader.at < line.size() && is_word_char(line[reader.at])) ++reader.at;
  const std::string_view word = line.substr(start, reader.at - start);
  if (word == "msgctxt") return Keyword::msgctxt;
  if (word == "msgid") return Keyword::msgid;
  if (word == "msgid_plural") return Keyword::msgid_plural;
  if (word == "domain") return Keyword::domain;
  if (word == "msgstr") {
    if (reader.at < line.size() && line[reader.at] == '[') return Keyword::msgstr_plural;
    return Keyword::msgstr;
  }
  if (word.empty()) {
    fail_here(reader, "unexpected character '" + std::string(1, line[start]) +
                          "' where a keyword (msgctxt, msgid, msgstr) or a string should be");
  }
  fail_here(reader, "unknown keyword \"" + std::string(word.substr(0, 40)) + "\"");
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One "..." token, with the C escapes that gettext takes; its bytes are
// appended to `out`. A backslash at the end of a line joins the next line.
void lex_string(PoReader& reader, std::string& out) {
  std::string_view& line = current(reader);
  ++reader.at;  // the opening quote
  for (;;) {
    // Most strings hold no backslash: two searches find the end of the run.
    const char* quote =
        static_cast<const char*>(std::memchr(line.data() + reader.at, '"', line.size() - reader.at));
    const std::size_t quote_at = quote ? static_cast<std::size_t>(quote - line.data()) : line.size();
    const char* backslash =
        static_cast<const char*>(std::memchr(line.data() + reader.at, '\\', quote_at - reader.at));
    const std::size_t run = backslash ? static_cast<std::size_t>(backslash - line.data()) : quote_at;
    out.append(line.data() + reader.at, run - reader.at);
    reader.at = run;
    if (run == line.size()) fail_here(reader, "a string is not closed before the end of its line");
    if (line[run] == '"') {
      ++reader.at;
      return;
    }
    if (++reader.at == line.size()) {  // a backslash right before the line end
      if (!advance_line(reader, line)) fail_here(reader, "a string is not closed before the end of the file");
      continue;
    }
    const char escape = line[reader.at++];
    if (const std::size_t simple = kEscapeLetters.find(escape); simple != std::string_view::npos) {
      out += kEscapedBytes[simple];
      continue;
    }
    switch (escape) {
      case 'x': {
        unsigned value = 0;
        const std::size_t first = reader.at;
        while (reader.at < line.size() && hex_value(line[reader.at]) >= 0) {
          value = (value << 4 | static_cast<unsigned>(hex_value(line[reader.at++]))) & 0xFF;
        }
        if (reader.at == first) fail_here(reader, "\"\\x\" without a hexadecimal digit after it");
        out += static_cast<char>(value);
        break;
      }
      default:
        if (escape >= '0' && escape <= '7') {
          unsigned value = static_cast<unsigned>(escape - '0');
          for (int digits = 1;
               digits < 3 && reader.at < line.size() && line[reader.at] >= '0' && line[reader.at] <= '7';
               ++digits) {
            value = value << 3 | static_cast<unsigned>(line[reader.at++] - '0');
          }
          out += static_cast<char>(value & 0xFF);
          break;
        }
        fail_here(reader, "invalid escape sequence \"\\" + std::string(1, escape) +
                              "\" (gettext takes \\n \\t \\r \\a \\b \\f \\v \\\\ \\\" and octal and hex "
                              "escapes)");
    }
  }
}

const char* keyword_name(Keyword keyword) {
  switch (keyword) {
    case Keyword::msgctxt:
      return "msgctxt";
    case Keyword::msgid:
      return "msgid";
    case Keyword::msgstr:
      return "msgstr";
    default:
      return "domain";
  }
}

// The strings after a keyword, joined; gettext ends a string at a zero byte.
// Returns whether a comment follows them.
bool read_strings(PoReader& reader, Keyword keyword, std::string& out) {
  out.clear();
  bool comment = false;
  if (!skip_to_token(reader, comment) || current(reader)[reader.at] != '"') {
    fail_here(reader, std::string(keyword_name(keyword)) + " has no string after it");
  }
  if (comment)
    fail_here(reader, std::string("a comment between ") + keyword_name(keyword) + " and its string");
  for (;;) {
    lex_string(reader, out);
    comment = false;
    if (!skip_to_token(reader, comment) || comment || current(reader)[reader.at] != '"') break;
  }
  out.resize(std::min(out.size(), out.find('\0')));
  return comment;
}

// The keyword that must come next inside an entry.
Keyword next_keyword(PoReader& reader, bool comment_before, const char* what_came) {
  bool comment = false;
  if (!skip_to_token(reader, comment)) fail_here(reader, std::string(what_came) + " has no msgstr after it");
  if (comment_before || comment) {
    fail_here(reader, std::string("a comment inside an entry, after its ") + what_came);
  }
  if (current(reader)[reader.at] == '"') fail_here(reader, "a string where a keyword should be");
  return lex_keyword(reader);
}

// Decodes UTF-8 into units, or with `units` null only checks it; returns
// what is wrong with the first bad sequence. ASCII and two-byte sequences,
// nearly all of a catalog, take the short way.
Utf8Problem decode_text(std::string_view bytes, std::u16string* units) {
  if (units != nullptr) units->resize(bytes.size());  // never more units than bytes
  char16_t* out = units != nullptr ? units->data() : nullptr;
  std::size_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned lead = p[i];
    if (lead < 0x80) {
      const std::size_t run = ascii_prefix(bytes.substr(i));
      if (out != nullptr) bytes_to_units(bytes.substr(i, run), out + n);
      n += run, i += run;
    } else if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size && (p[i + 1] & 0xC0) == 0x80) {
      if (out != nullptr) out[n] = static_cast<char16_t>((lead & 0x1F) << 6 | (p[i + 1] & 0x3F));
      ++n, i += 2;
    } else {
      const Utf8Char c = decode_utf8(bytes.substr(i));
      if (c.problem != Utf8Problem::none) return c.problem;
      char16_t pair[2];
      n += put_code_point(c.code_point, out != nullptr ? out + n : pair);
      i += c.size;
    }
  }
  if (units != nullptr) units->resize(n);
  return Utf8Problem::none;
}

void check_decoded(std::uint64_t line, Utf8Problem problem, const char* what) {
  if (problem != Utf8Problem::none) {
    fail(line, std::string("invalid UTF-8 in the ") + what + ": " + describe(problem));
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void check_charset(std::uint64_t line, std::string_view header) {
  const std::size_t found = header.find("charset=");
  if (found == std::string_view::npos) return;
  std::string_view name = header.substr(found + 8);
  name = name.substr(0, name.find_first_of(" \t\r\n;"));
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  // "CHARSET" is the placeholder of a template that no one has filled in.
  for (const char* known : {"utf-8", "utf8", "ascii", "us-ascii", "ansi_x3.4-1968", "charset"}) {
    if (lowered == known) return;
  }
  fail(line, "the catalog's charset is " + std::string(name.substr(0, 40)) +
                 "; only UTF-8 (or ASCII) catalogs are read: convert it with msgconv --to-code=UTF-8");
}

bool is_decimal(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted_for_message(std::string_view bytes) {
  std::string shown;
  for (char c : bytes.substr(0, 20)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
      shown += '?';
    } else {
      shown += c;
    }
  }
  return "\"" + shown + (bytes.size() > 20 ? "...\"" : "\"");
}

// msgfmt refuses a catalog in which two entries share msgctxt and msgid; a
// table's identifiers must be unique for the catalog to mean one table. The
// error names the line where the first identifier is used again.
void check_unique_ids(const DuplicateIds& seen) {
  const Duplicates found = find_duplicates(seen);
  if (found.count == 0) return;
  const DuplicatedId* first = &found.first.front();
  for (const DuplicatedId& duplicate : found.first) {
    if (duplicate.places[1] < first->places[1]) first = &duplicate;
  }
  std::string message = "identifier " + std::to_string(first->ID) + " is used by the entry at line " +
                        std::to_string(first->places[0]) + " too; each msgctxt must be unique";
  if (found.count > 1)
    message += " (" + std::to_string(found.count) + " identifiers are used more than once)";
  fail(first->places[1], message);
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

PoReader open_po(ByteSource source, bool use_fuzzy) {
  PoReader reader;
  reader.in = make_input_buffer(std::move(source));
  reader.use_fuzzy = use_fuzzy;
  return reader;
}

bool next_catalog_entry(PoReader& reader, CatalogEntry& entry) {
  for (;;) {
    bool comment = false;
    if (!skip_to_token(reader, comment)) {
      if (!reader.checked_before) check_unique_ids(reader.seen);
      return false;
    }
    if (current(reader)[reader.at] == '"') fail_here(reader, "a string where a keyword should be");
    const bool fuzzy = reader.pending_fuzzy;
    reader.pending_fuzzy = false;
    const std::uint64_t first_line = reader.line_number;
    Keyword keyword = lex_keyword(reader);
    if (keyword == Keyword::domain) {  // gettext's domain directive: a table has one domain
      read_strings(reader, keyword, reader.context);
      continue;
    }
    const bool has_context = keyword == Keyword::msgctxt;
    if (has_context) keyword = next_keyword(reader, read_strings(reader, keyword, reader.context), "msgctxt");
    if (keyword != Keyword::msgid) {
      fail_here(reader,
                has_context ? "msgctxt has no msgid after it" : "an entry must start with msgctxt or msgid");
    }
    const std::uint64_t msgid_line = reader.line_number;
    keyword = next_keyword(reader, read_strings(reader, keyword, reader.msgid), "msgid");
    if (keyword == Keyword::msgid_plural || keyword == Keyword::msgstr_plural) {
      fail_here(reader, "a plural entry (msgid_plural, msgstr[N]): a table has no plural forms");
    }
    if (keyword != Keyword::msgstr) fail_here(reader, "msgid has no msgstr after it");
    const std::uint64_t msgstr_line = reader.line_number;
    read_strings(reader, keyword, reader.msgstr);

    if (!has_context && reader.msgid.empty()) {
      if (reader.header_seen) fail(first_line, "a second header entry (msgid \"\" without msgctxt)");
      reader.header_seen = true;
      check_charset(first_line, reader.msgstr);
      continue;
    }
    if (!has_context) {
      fail(first_line, "the entry has no msgctxt, which must hold the string's identifier");
    }
    if (!is_decimal(reader.context)) {
      fail(first_line,
           "msgctxt " + quoted_for_message(reader.context) + " is not an identifier (a decimal number)");
    }
    try {
      entry.ID = entry_id(reader.context);
    } catch (const LineError& error) {
      fail(first_line, "msgctxt \"" + reader.context + "\": " + error.what());
    }
    if (!reader.checked_before) note_id(reader.seen, entry.ID, first_line);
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
    std::u16string* units = reader.decode_texts ? &reader.units : nullptr;
    if (!take_msgstr || !reader.checked_before) {
      check_decoded(msgid_line, decode_text(reader.msgid, take_msgstr ? nullptr : units), "msgid");
    }
    if (take_msgstr || !reader.checked_before) {
      check_decoded(msgstr_line, decode_text(reader.msgstr, take_msgstr ? units : nullptr), "msgstr");
    }
    entry.text = reader.decode_texts ? std::u16string_view(reader.units) : std::u16string_view();
    entry.line_number = first_line;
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

// `keyword` and its text, on one line when it fits and holds no line feed
// before its end; otherwise an empty string first and the text's lines
// after it, each line feed ending a line.
void append_keyword(OutputBuffer& out, std::string_view prefix, std::string_view keyword,
                    std::u16string_view text) {
  const std::size_t first_column = prefix.size() + keyword.size() + 2;
  std::size_t utf8_size = 0;
  if (is_plain(text, utf8_size)) {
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
  const std::vector<Cell> cells = cells_of(text);
  std::vector<std::size_t> portion_ends;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].code_point == '\n') portion_ends.push_back(i + 1);
  }
  if (portion_ends.empty() || portion_ends.back() != cells.size()) portion_ends.push_back(cells.size());

  append(out, prefix);
  append(out, keyword);
  append(out, " ");
  if (portion_ends.size() == 1 && cell_line_starts(cells, 0, cells.size(), first_column, 0, 1).size() == 1) {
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

}  // namespace

void append_catalog_header(OutputBuffer& out, std::string_view program) {
  append(out,
         "msgid \"\"\n"
         "msgstr \"\"\n"
         "\"MIME-Version: 1.0\\n\"\n"
         "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
         "\"Content-Transfer-Encoding: 8bit\\n\"\n"
         "\"X-Generator: ");
  append(out, program);
  append(out, " ");
  append(out, kVersionNumber);
  append(out, "\\n\"\n");
}

void append_catalog_entry(OutputBuffer& out, std::int32_t ID, std::u16string_view msgid,
                          std::u16string_view msgstr, bool obsolete) {
  const std::string_view prefix = obsolete ? "#~ " : "";
  char digits[12];
  const char* digits_end = std::to_chars(digits, digits + sizeof digits, ID).ptr;
  append(out, "\n");
  append(out, prefix);
  append(out, "msgctxt \"");
  append(out, std::string_view(digits, static_cast<std::size_t>(digits_end - digits)));
  append(out, "\"\n");
  if (msgstr != msgid || msgid.size() < 64) {
    append_keyword(out, prefix, "msgid", msgid);
    append_keyword(out, prefix, "msgstr", msgstr);
    return;
  }
  // A catalog to translate has msgstr the same as msgid. A text split over
  // lines after an empty first string is split the same under either
  // keyword, so its lines are made once and copied: room for the most they
  // can take keeps them in the buffer.
  const std::size_t most = prefix.size() + 8 + msgid.size() * (kLongestUtf8 + prefix.size() + 3) + 8;
  room(out, 2 * most);
  const std::size_t start = out.used + prefix.size() + 6;  // after "msgid "
  append_keyword(out, prefix, "msgid", msgid);
  const std::string_view lines(out.data.data() + start, out.used - start);
  if (lines.substr(0, 3) != "\"\"\n") {
    append_keyword(out, prefix, "msgstr", msgstr);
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
