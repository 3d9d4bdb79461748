// Texts that a catalog can hold, from a table through the catalog writer and
// reader, as a catalog, as a template and paired with a source table.
#include <string>
#include <utility>
#include <vector>

#include "format/pack_catalog.h"
#include "format/table_format.h"
#include "format/unpack_catalog.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/reference.h"

namespace qln::fuzzing {

namespace {

using Strings = std::vector<std::pair<std::int32_t, std::u16string>>;

// The zero unit and U+0004, which a catalog cannot hold, become the next
// value.
Strings decode(std::string_view bytes) {
  return decode_strings(bytes, [](char16_t unit) { return unit == 0 || unit == 4; });
}

std::string catalog_of(const std::string& table, CatalogKind kind, const std::string* source,
                       const CatalogHeader& header, const std::string& where,
                       bool obsolete_expected = false) {
  CatalogReport report;
  const std::string_view source_bytes = source ? std::string_view(*source) : std::string_view();
  std::string catalog;
  try {
    catalog = unpack_to_catalog(table, kind, &report, source ? &source_bytes : nullptr, header);
  } catch (const TableError& error) {
    throw FuzzFinding(std::string("the table does not unpack: ") + error.what() + where);
  }
  const ReportMessages messages = messages_of(report.table, UnpackedInto::catalog);
  check(messages.errors.empty(), "the catalog writer refuses a holdable text: " +
                                     (messages.errors.empty() ? "" : messages.errors[0]) + where);
  // Only the strings a source lacks draw a warning, the one that names them.
  check(messages.warnings.size() == (obsolete_expected ? 1u : 0u),
        "the catalog writer warns " + std::to_string(messages.warnings.size()) + " times" + where);
  return catalog;
}

std::string pack(const std::string& catalog, const std::string& where) {
  try {
    return pack_catalog(catalog, false);
  } catch (const InputError& error) {
    throw FuzzFinding("the written catalog does not pack, line " + std::to_string(error.line) + ": " +
                      error.what() + where);
  }
}

}  // namespace

void fuzz_po_round_trip(std::string_view bytes) {
  const Strings strings = decode(bytes);
  const std::string table = reference_table(strings);
  const std::string where = " for " + excerpt(bytes);
  // Header values of any bytes, as a table's name may hold them.
  const CatalogHeader header{bytes.substr(0, 100), bytes.substr(std::min<std::size_t>(bytes.size(), 100), 10),
                             static_cast<std::int64_t>(bytes.size()) * 1000003 - 7, -1};
  check(pack(catalog_of(table, CatalogKind::po, nullptr, header, where), where) == table,
        "the catalog packs to another table" + where);
  check(pack(catalog_of(table, CatalogKind::pot, nullptr, header, where), where) == table,
        "the template packs to another table" + where);

  // Paired with a source whose texts differ and that lacks every third
  // string: the translation comes back wherever it is not empty, in the
  // source's order, and what the source lacks stays behind as obsolete.
  Strings source_strings, expected;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i % 3 == 2) continue;
    source_strings.emplace_back(strings[i].first, u"source " + strings[i].second);
    expected.emplace_back(strings[i].first,
                          strings[i].second.empty() ? source_strings.back().second : strings[i].second);
  }
  const std::string source = reference_table(source_strings);
  const std::string paired = catalog_of(table, CatalogKind::po, &source, header, where, strings.size() > 2);
  check(pack(paired, where) == reference_table(expected),
        "the paired catalog packs to another table" + where);
}

}  // namespace qln::fuzzing

#ifdef QLN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qln::fuzzing::run_under_libfuzzer(qln::fuzzing::fuzz_po_round_trip, data, size);
}
#endif
