#include "format/csv_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "format/encoding.h"
#include "format/utf16_stream.h"

namespace qln {

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";
// Texts are written in chunks of this many units, so that no output buffer
// grows for a long text.
constexpr std::size_t kUnitsPerChunk = std::min<std::size_t>(32 * 1024, kBlockSize);
// What a UTF-16 file's last, odd byte becomes on its way in.

bool holds_unit(std::u16string_view units, char16_t wanted) {
  bool found = false;
  for_blocks(units.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) found |= units[i] == wanted;
  });
  return found;
}

bool needs_quotes(std::u16string_view text, char separator) {
  return std::any_of(text.begin(), text.end(), [separator](char16_t unit) {
    return unit == static_cast<unsigned char>(separator) || unit == u'"' || unit == u'\r' || unit == u'\n';
  });
}

// A text with quotes: each doubled, the runs between them as they are.
char* put_quoted(std::u16string_view units, char* p) {
  for (;;) {
    const std::size_t quote = units.find(u'"');
    p = put_units_utf8(units.substr(0, quote), p);
    if (quote == std::u16string_view::npos) return p;
    *p++ = '"';
    *p++ = '"';
    units.remove_prefix(quote + 1);
  }
}

// Columns count characters from 1, as an editor shows them.
std::size_t column_at(std::string_view row, std::size_t offset) {
  std::size_t line_start = offset;
  while (line_start > 0 && row[line_start - 1] != '\n' && row[line_start - 1] != '\r') --line_start;
  std::size_t column = 1;
  for (std::size_t i = line_start; i < offset; ++i) {
    column += (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
  }
  return column;
}

// Line breaks in `bytes`: LF, CR LF and a lone CR each count once. Written
// so that the loop becomes vector code, as every row passes through it.
std::uint64_t line_breaks(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t last = bytes.size() - 1;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < last; ++i) {
    count += static_cast<unsigned>((p[i] == '\n') | ((p[i] == '\r') & (p[i + 1] != '\n')));
  }
  return count + (p[last] == '\n' || p[last] == '\r');
}

enum class Parse { done, more };

struct RowParse {
  CsvReader& reader;
  std::string_view bytes;  // from the row's start to the end of what is read
  bool ended;              // nothing follows `bytes`
  std::size_t used = 0;    // units of the row
  std::size_t size = 0;    // bytes of the row, its end included

  std::uint64_t line_of(std::size_t offset) const {
    return reader.line + line_breaks(bytes.substr(0, offset));
  }

  [[noreturn]] void fail(std::size_t offset, const std::string& message) const {
    throw InputError(line_of(offset), message);
  }

  void decode(std::size_t from, std::size_t to) {
    std::u16string& units = reader.units;
    const std::size_t count = to - from;
    if (units.size() < used + count + kDecodeRoom) units.resize(2 * (used + count + kDecodeRoom));
    Utf8Scan scan;
    const bool surrogates = reader.encoding != CsvEncoding::utf8;
    used += decode_utf8(bytes.substr(from, count), units.data() + used, surrogates, scan);
    if (scan.bad == std::string_view::npos) return;
    const std::size_t bad = from + scan.bad;
    if (surrogates && bytes[bad] == kOddByte) fail(bad, "the UTF-16 file ends in the middle of a code unit");
    // Excel's plain "CSV" is in the ANSI code page; its UTF-8 form reads.
    fail(bad, std::string("the line is not UTF-8 (from Excel, save as CSV UTF-8): ") +
                  describe(scan.problem) + ", at column " + std::to_string(column_at(bytes, bad)));
  }

  // A quoted field from the quote at `i`; returns where it ends.
  Parse quoted(std::size_t& i) {
    const std::size_t quote = i;
    ++i;
    for (;;) {
      const void* found = std::memchr(bytes.data() + i, '"', bytes.size() - i);
      if (found == nullptr) {
        if (!ended) return Parse::more;
        fail(quote, "a quote that is never closed");
      }
      const std::size_t close = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
      decode(i, close);
      if (close + 1 == bytes.size() && !ended) return Parse::more;
      if (close + 1 < bytes.size() && bytes[close + 1] == '"') {
        decode(close, close + 1);
        i = close + 2;
        continue;
      }
      i = close + 1;
      return Parse::done;
    }
  }

  // Returns whether the byte at `i` ends the field, and so whether the row
  // is complete at the end of what is read.
  bool ends_field(std::size_t i) const {
    const char c = bytes[i];
    return c == reader.separator || c == '\n' || c == '\r';
  }

  Parse row() {
    const char separator = reader.separator;
    std::size_t i = 0;
    for (;;) {
      const std::size_t field_start = used;
      if (i < bytes.size() && bytes[i] == '"') {
        if (quoted(i) == Parse::more) return Parse::more;
        if (i < bytes.size() && !ends_field(i)) fail(i, "text after a closing quote");
      } else {
        const std::size_t start = i;
        while (i < bytes.size() && !ends_field(i)) ++i;
        if (i == bytes.size() && !ended) return Parse::more;
        decode(start, i);
      }
      reader.spans.emplace_back(field_start, used - field_start);
      if (i == bytes.size()) break;
      const char end = bytes[i++];
      if (end == separator) continue;
      if (end == '\r') {
        if (i == bytes.size() && !ended) return Parse::more;
        if (i < bytes.size() && bytes[i] == '\n') ++i;
      }
      break;
    }
    size = i;
    return Parse::done;
  }
};

// The separator of the header row: the one of ",", ";" and a tab that
// comes most often outside quotes in its first line, "," when none does.
// Returns 0 when the line runs past what is read.
char tell_separator(std::string_view bytes, bool ended) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool in_quotes = false;
  std::size_t i = 0;
  for (; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '"') in_quotes = !in_quotes;
    if (in_quotes) continue;
    if (c == '\n' || c == '\r') break;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  if (i == bytes.size() && !ended) return 0;
  if (tabs > 0 && tabs >= semicolons && tabs >= commas) return '\t';
  if (semicolons > commas) return ';';
  return ',';
}

}  // namespace

void append_csv_mark(OutputBuffer& out) { append(out, kMark); }

void append_csv_field(OutputBuffer& out, std::u16string_view text, char separator, bool always_quoted) {
  const bool quoted = always_quoted || needs_quotes(text, separator);
  if (quoted) append(out, "\"");
  // The longest a unit becomes is three bytes, or a doubled quote.
  constexpr std::size_t kLongestUnit = 3;
  while (!text.empty()) {
    std::size_t count = std::min(text.size(), kUnitsPerChunk);
    // A surrogate pair stays in one chunk, to become one character.
    if (count < text.size() && is_high_surrogate(text[count - 1])) ++count;
    const std::u16string_view chunk = text.substr(0, count);
    char* const start = room(out, kLongestUnit * count);
    char* const end =
        quoted && holds_unit(chunk, u'"') ? put_quoted(chunk, start) : put_units_utf8(chunk, start);
    out.used += static_cast<std::size_t>(end - start);
    text.remove_prefix(count);
  }
  if (quoted) append(out, "\"");
}

void append_csv_number(OutputBuffer& out, std::int32_t value) {
  constexpr std::size_t kLongestNumber = 11;
  char* p = room(out, kLongestNumber);
  out.used += static_cast<std::size_t>(std::to_chars(p, p + kLongestNumber, value).ptr - p);
}

void append_csv_row_end(OutputBuffer& out) { append(out, "\r\n"); }

CsvReader open_csv(ByteSource source, std::size_t block_size) {
  CsvReader reader;
  reader.in = make_input_buffer(std::move(source), block_size);
  InputBuffer& in = reader.in;
  fill(in, kMark.size());
  const std::string_view start(unread(in), available(in));
  if (start.starts_with(kMark)) {
    consume(in, kMark.size());
  } else if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
    reader.encoding = start[0] == '\xFF' ? CsvEncoding::utf16le : CsvEncoding::utf16be;
    consume(in, 2);
    reader.in =
        make_input_buffer(utf16_as_utf8(std::move(in), reader.encoding == CsvEncoding::utf16be), block_size);
  }
  return reader;
}

bool next_csv_row(CsvReader& reader) {
  InputBuffer& in = reader.in;
  if (!fill(in, 1)) return false;
  reader.line = reader.next_line;
  for (;;) {
    const std::string_view bytes(unread(in), available(in));
    const bool ended = in.source_ended;
    // Until the header row, rows are empty lines, which need no separator.
    if (reader.separator == 0) {
      const std::size_t first = bytes.find_first_not_of("\r\n");
      if (first != std::string_view::npos) {
        reader.separator = tell_separator(bytes.substr(first), ended);
        if (reader.separator == 0) {
          fill(in, available(in) + 1);
          continue;
        }
      }
    }
    reader.spans.clear();
    RowParse parse{reader, bytes, ended};
    if (parse.row() == Parse::done) {
      reader.next_line = parse.line_of(parse.size);
      consume(in, parse.size);
      reader.fields.clear();
      for (const auto& [offset, size] : reader.spans) {
        reader.fields.emplace_back(reader.units.data() + offset, size);
      }
      return true;
    }
    fill(in, available(in) + 1);
  }
}

}  // namespace qln
