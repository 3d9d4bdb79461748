#include "format/pack_catalog.h"

#include <limits>

#include "format/table_format.h"

namespace qln {

TranslationEntry translation_entry(const CatalogEntry& entry) {
  TranslationEntry translation;
  // The line of the text, where msgfmt names a fault in it.
  translation.place = entry.text_line;
  translation.ID = entry.ID;
  translation.state = entry.state;
  translation.translated = entry.translation;
  translation.text = entry.text;
  translation.has_original = true;
  translation.original = entry.original;
  translation.printf_off = entry.no_c_format;
  return translation;
}

CatalogCounts count_catalog_entries(ByteSource catalog, bool use_fuzzy, const EntryChecks* checks) {
  PoReader reader = open_po(std::move(catalog), use_fuzzy);
  reader.decode_texts = checks != nullptr;
  reader.decode_originals = checks != nullptr;
  CatalogEntry entry;
  std::uint64_t count = 0;
  while (next_catalog_entry(reader, entry)) {
    if (++count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      throw InputError(entry.line_number, "more than 2147483647 entries");
    }
    if (checks != nullptr) run_checks(translation_entry(entry), entry.original, *checks);
  }
  return reader.counts;
}

HeldTranslation hold_catalog(ByteSource catalog, bool use_fuzzy, const EntryChecks* checks,
                             CatalogCounts* counts) {
  PoReader reader = open_po(std::move(catalog), use_fuzzy);
  reader.decode_originals = checks != nullptr;
  HeldTranslation held;
  CatalogEntry entry;
  while (next_catalog_entry(reader, entry)) hold_entry(held, translation_entry(entry), checks);
  finish_holding(held);
  if (counts != nullptr) *counts = reader.counts;
  return held;
}

void write_catalog_table(ByteSource catalog, bool use_fuzzy, std::int32_t Number, ByteSink table,
                         const EntryChecks* checks) {
  PoReader reader = open_po(std::move(catalog), use_fuzzy);
  reader.checked_before = true;
  reader.decode_originals = checks != nullptr;
  OutputBuffer out = make_output_buffer(std::move(table));
  append_table_header(out, Number);
  CatalogEntry entry;
  for (std::int32_t written = 0; written < Number; ++written) {
    if (!next_catalog_entry(reader, entry)) {
      throw InputError(reader.line_number, "the catalog changed while it was packed");
    }
    if (checks != nullptr) run_checks(translation_entry(entry), entry.original, *checks);
    append_string_record(out, entry.ID, entry.text);
  }
  if (next_catalog_entry(reader, entry)) {
    throw InputError(entry.line_number, "the catalog changed while it was packed");
  }
  flush(out);
}

std::string pack_catalog(std::string_view catalog, bool use_fuzzy, CatalogCounts* counts) {
  const CatalogCounts counted = count_catalog_entries(memory_source(catalog), use_fuzzy);
  std::string table;
  write_catalog_table(memory_source(catalog), use_fuzzy, entry_count(counted), string_sink(table));
  if (counts != nullptr) *counts = counted;
  return table;
}

}  // namespace qln
