/*
 * Gives the fuzz targets their common steps: feeding bytes in short reads, making strings out of
 * raw bytes, and taking a table through the sheet formats and back. Errors from unpacking a made
 * table or packing a written sheet are turned into FuzzFinding, with the caller's words added to
 * tell where it happened.
 */
#include "fuzz/fuzz_targets.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "format/encoding.h"
#include "format/pack_sheet.h"
#include "format/table_format.h"
#include "format/unpack_sheet.h"

namespace qln::fuzzing {

// The source keeps a view, not a copy, so the bytes must outlive it. Ten bytes with `most` 4
// arrive as 4, 4 and 2, then 0 for the end; `most` must not be 0, or nothing ever arrives.
ByteSource trickle_source(std::string_view bytes, std::size_t most) {
  return [bytes, most](char* buffer, std::size_t capacity) mutable {
    std::size_t count = std::min({capacity, most, bytes.size()});
    std::memcpy(buffer, bytes.data(), count);
    bytes.remove_prefix(count);
    return count;
  };
}

// Only a TableError becomes a finding; any other exception passes through as it is.
std::string unpack_made_table(const std::string& table, UnpackReport& report, const std::string& what) {
  try {
    return unpack_table(table, &report);
  } catch (const TableError& error) {
    throw FuzzFinding(what + ": " + error.what());
  }
}

bool is_clean(const UnpackReport& report) {
  return report.without_own_byte.count == 0 && report.unlistable_byte.count == 0 &&
         report.cut_at_zero.count == 0 && report.not_packer_form.count == 0 && report.other_bl.count == 0 &&
         !report.other_head_v && report.trailing_bytes == 0;
}

// Quotes and backslashes are escaped too, so the shown text reads only one way. The limit counts
// input bytes, not characters shown: 100 bytes give the first 80 and then "(100 bytes)".
std::string excerpt(std::string_view bytes) {
  constexpr std::size_t kShown = 80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown = "\"";
  for (char c : bytes.substr(0, kShown)) {
    // Unsigned before the shift, since a negative char would index outside kHex.
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    }
  }
  shown += bytes.size() > kShown ? "\"... (" + std::to_string(bytes.size()) + " bytes)" : "\"";
  return shown;
}

// Each record is four bytes of ID, lowest first, one byte of length in units, then two bytes per
// unit: 05 00 00 00 00 is ID 5 with an empty text.
std::vector<std::pair<std::int32_t, std::u16string>> decode_strings(std::string_view bytes,
                                                                    bool (*cannot_hold)(char16_t unit),
                                                                    std::size_t long_text) {
  std::size_t at = 0;
  // Reads zero past the end, so a record cut short still gives a string instead of failing.
  auto next = [&]() -> std::uint32_t {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0;
  };
  std::vector<std::pair<std::int32_t, std::u16string>> strings;
  std::set<std::int32_t> seen;
  while (at < bytes.size()) {
    std::uint32_t ID = next();
    ID |= next() << 8;
    ID |= next() << 16;
    ID |= next() << 24;
    const std::uint32_t length = next();
    std::u16string text;
    for (std::uint32_t i = 0; i < length && at < bytes.size(); ++i) {
      auto unit = static_cast<char16_t>(next() | next() << 8);
      if (cannot_hold(unit)) ++unit;
      text.push_back(unit);
    }
    // 255, the most a length byte can say, asks for a text of long_text units, so a short input
    // can reach long texts. Done before the surrogate pass, because the repeated unit may be half
    // a pair.
    if (long_text != 0 && length == 255 && !text.empty()) text = std::u16string(long_text, text[0]);
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A high and a low surrogate in a row stay, and the extra step skips the low one; a lone
      // half becomes x.
      if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
        ++i;
      } else if (is_surrogate(text[i])) {
        text[i] = u'x';
      }
    }
    // The first string with an ID wins and later ones are dropped, which keeps the IDs unique and
    // in input order.
    if (seen.insert(static_cast<std::int32_t>(ID)).second)
      strings.emplace_back(static_cast<std::int32_t>(ID), text);
  }
  return strings;
}

std::string pack_written_sheet(const std::string& sheet, SheetFormat format, const std::string& where) {
  try {
    return format == SheetFormat::xlsx ? pack_xlsx_sheet(sheet) : pack_csv_sheet(sheet);
  } catch (const std::runtime_error& error) {
    throw FuzzFinding(std::string("the written sheet does not pack: ") + error.what() + where);
  }
}

// A format may refuse the table, but not one with duplicates or entries not in packer form, which
// the reader should never have made. Otherwise the written sheet must pack to exactly the same
// bytes.
void check_back_through_every_sheet(const std::string& table, const std::string& reader,
                                    const std::string& where) {
  for (SheetFormat format : {SheetFormat::csv, SheetFormat::tsv, SheetFormat::xlsx}) {
    SheetReport report;
    const std::string sheet = unpack_to_sheet(table, format, &report);
    if (sheet_cannot_hold(report)) {
      check(report.table.duplicates.count == 0 && report.table.not_packer_form.count == 0,
            "the sheet writers refuse a table from the " + reader + " (" +
                table_messages(report).errors.front() + ")" + where);
      continue;
    }
    check(pack_written_sheet(sheet, format, where) == table,
          "the written sheet packs to another table" + where);
  }
}

}  // namespace qln::fuzzing
