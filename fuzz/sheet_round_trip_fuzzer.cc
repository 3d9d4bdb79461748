// Texts that a sheet can hold, from a table through each sheet format and
// back, alone and paired with a source table.
#include <string>
#include <utility>
#include <vector>

#include "format/unpack_sheet.h"
#include "format/xlsx_format.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/reference.h"

namespace qln::fuzzing {

namespace {

using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;

// A length byte of 255 stands for a text longer than a cell holds, and
// the zero unit, which a sheet cannot hold, becomes the next value.
Strings decode(std::string_view bytes) {
  return decode_strings(
      bytes, [](char16_t unit) { return unit == 0; }, kLongestCellText + 1);
}

bool fits_a_cell(const Strings& strings) {
  for (const auto& [ID, text] : strings) {
    if (text.size() > kLongestCellText) return false;
  }
  return true;
}

std::string sheet_of(const std::string& table, SheetFormat format, const std::string* source, bool fits,
                     const std::string& where) {
  SheetReport report;
  const std::string_view source_bytes = source ? std::string_view(*source) : std::string_view();
  const std::string sheet = unpack_to_sheet(table, format, &report, source ? &source_bytes : nullptr);
  if (format == SheetFormat::xlsx && !fits) {
    check(report.table.beyond_cell.count + report.source.beyond_cell.count > 0 && sheet.empty(),
          "a workbook takes a text longer than a cell holds" + where);
    return "";
  }
  const std::vector<std::string> errors = table_messages(report).errors;
  check(!sheet_cannot_hold(report),
        "the sheet writer refuses a holdable text: " + (errors.empty() ? "" : errors[0]) + where);
  return sheet;
}

}  // namespace

void fuzz_sheet_round_trip(std::string_view bytes) {
  const Strings strings = decode(bytes);
  const std::string table = reference_table(strings);
  const std::string where = " for " + excerpt(bytes);

  // Paired with a source whose texts differ and that lacks every third
  // string: the translation comes back wherever it is not empty, in the
  // source's order, then what the source lacks.
  Strings source_strings, expected, only_in_translation;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i % 3 == 2) {
      only_in_translation.push_back(strings[i]);
      continue;
    }
    source_strings.emplace_back(strings[i].first, u"source " + strings[i].second.substr(0, 100));
    expected.emplace_back(strings[i].first,
                          strings[i].second.empty() ? source_strings.back().second : strings[i].second);
  }
  expected.insert(expected.end(), only_in_translation.begin(), only_in_translation.end());
  const std::string source = reference_table(source_strings);
  const bool fits = fits_a_cell(strings);

  for (SheetFormat format : {SheetFormat::csv, SheetFormat::tsv, SheetFormat::xlsx}) {
    const std::string sheet = sheet_of(table, format, nullptr, fits, where);
    if (format == SheetFormat::xlsx && !fits) continue;
    check(pack_written_sheet(sheet, format, where) == table, "the sheet packs to another table" + where);
    const std::string paired = sheet_of(table, format, &source, fits, where);
    check(pack_written_sheet(paired, format, where) == reference_table(expected),
          "the paired sheet packs to another table" + where);
  }
}

}  // namespace qln::fuzzing

#ifdef QLN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qln::fuzzing::run_under_libfuzzer(qln::fuzzing::fuzz_sheet_round_trip, data, size);
}
#endif
