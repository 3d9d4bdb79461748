// Any bytes as a CSV or TSV: the reader gives the rows that a plain reading
// gives, however the bytes arrive; the sheet packs to a table or fails at a
// line inside it, and the table comes back through every sheet format.
#include <optional>
#include <string>
#include <vector>

#include "format/csv_format.h"
#include "format/encoding.h"
#include "format/pack_sheet.h"
#include "fuzz/fuzz_targets.h"

namespace qln::fuzzing {

namespace {

using Rows = std::vector<std::vector<std::u16string>>;

struct CsvReading {
  Rows rows;
  std::uint64_t error_line = 0;  // 0: read to the end
  bool operator==(const CsvReading&) const = default;
};

// The reader's rows, `most` bytes per read.
CsvReading read_rows(std::string_view bytes, std::size_t most) {
  CsvReading reading;
  try {
    CsvReader reader = open_csv(trickle_source(bytes, most));
    while (next_csv_row(reader)) reading.rows.emplace_back(reader.fields.begin(), reader.fields.end());
  } catch (const InputError& error) {
    reading.error_line = error.line;
  }
  return reading;
}

// The units of a whole CSV: UTF-16 after its byte-order mark, else UTF-8;
// nothing when the bytes are neither.
std::optional<std::u16string> units_of(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    const bool big_endian = bytes[0] == '\xFE';
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units;
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
      const auto first = static_cast<unsigned char>(bytes[i]),
                 second = static_cast<unsigned char>(bytes[i + 1]);
      units.push_back(static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first));
    }
    return units;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (scan_utf8(bytes).bad != std::string_view::npos) return std::nullopt;
  std::u16string units(bytes.size() + kDecodeRoom, u'\0');
  Utf8Scan scan;
  units.resize(decode_utf8(bytes, units.data(), false, scan));
  return units;
}

// A plain reading of a CSV from its description, the whole input at once,
// with the separator given; nothing when the bytes are no text.
std::optional<CsvReading> reference_rows(std::string_view bytes, char separator) {
  const std::optional<std::u16string> text = units_of(bytes);
  if (!text) return std::nullopt;
  const std::u16string& units = *text;
  CsvReading reading;
  std::uint64_t line = 1;
  std::size_t i = 0;
  const auto at_line_end = [&](std::size_t k) { return units[k] == u'\n' || units[k] == u'\r'; };
  const auto step_line_end = [&](std::size_t& k) {
    if (units[k] == u'\r' && k + 1 < units.size() && units[k + 1] == u'\n') ++k;
    ++k;
    ++line;
  };
  while (i < units.size()) {
    std::vector<std::u16string> row;
    for (;;) {
      std::u16string field;
      if (i < units.size() && units[i] == u'"') {
        const std::uint64_t quote_line = line;
        ++i;
        for (;;) {
          if (i == units.size()) {
            reading.error_line = quote_line;
            return reading;
          }
          if (units[i] == u'"') {
            if (i + 1 < units.size() && units[i + 1] == u'"') {
              field += u'"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (at_line_end(i)) {
            const std::size_t start = i;
            step_line_end(i);
            field.append(units, start, i - start);
          } else {
            field += units[i++];
          }
        }
        if (i < units.size() && units[i] != separator && !at_line_end(i)) {
          reading.error_line = line;
          return reading;
        }
      } else {
        while (i < units.size() && units[i] != separator && !at_line_end(i)) field += units[i++];
      }
      row.push_back(field);
      if (i < units.size() && units[i] == separator) {
        ++i;
        continue;
      }
      if (i < units.size()) step_line_end(i);
      break;
    }
    reading.rows.push_back(row);
  }
  return reading;
}

// The separator the reader settled on, for the reference to use.
char separator_of(std::string_view bytes) {
  try {
    CsvReader reader = open_csv(memory_source(bytes));
    while (reader.separator == 0 && next_csv_row(reader)) {
    }
    return reader.separator;
  } catch (const InputError&) {
    return 0;
  }
}

std::uint64_t line_count(std::string_view bytes) {
  std::uint64_t lines = 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    lines += bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'));
  }
  return lines;
}

struct Packed {
  std::optional<std::string> table;
  std::uint64_t error_line = 0;
  std::string error;
  bool operator==(const Packed&) const = default;
};

Packed pack(ByteSource source) {
  Packed packed;
  try {
    std::string table;
    pack_csv(std::move(source), string_rewritable(table));
    packed.table = table;
  } catch (const InputError& error) {
    packed.error_line = error.line;
    packed.error = error.what();
  }
  return packed;
}

}  // namespace

void fuzz_csv(std::string_view bytes) {
  const CsvReading whole = read_rows(bytes, bytes.size() + 1);
  check(read_rows(bytes, 1 + bytes.size() % 5) == whole,
        "reading a few bytes at a time gives other rows for " + excerpt(bytes));
  const char separator = separator_of(bytes);
  if (separator != 0) {
    const std::optional<CsvReading> reference = reference_rows(bytes, separator);
    if (reference) {
      check(*reference == whole, "the reader's rows differ from the plain reading's for " + excerpt(bytes));
    } else {
      check(whole.error_line != 0, "bytes that are no text read without an error for " + excerpt(bytes));
    }
  }

  const Packed packed = pack(memory_source(bytes));
  check(pack(trickle_source(bytes, 1 + bytes.size() % 7)) == packed,
        "packing a few bytes at a time gives another result for " + excerpt(bytes));
  if (!packed.table) {
    // UTF-16 turns two bytes into a line, at most.
    check(packed.error_line >= 1 && packed.error_line <= line_count(bytes) + 1,
          "error outside the sheet at line " + std::to_string(packed.error_line) + " for " + excerpt(bytes));
    return;
  }
  check_back_through_every_sheet(*packed.table, "sheet reader", " for " + excerpt(bytes));
}

}  // namespace qln::fuzzing

#ifdef QLN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qln::fuzzing::run_under_libfuzzer(qln::fuzzing::fuzz_csv, data, size);
}
#endif
