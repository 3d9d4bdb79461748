#include "format/pack_catalog.h"

#include <limits>

#include "format/table_format.h"

namespace qln {

CatalogCounts count_catalog_entries(ByteSource catalog, bool use_fuzzy) {
  PoReader reader = open_po(std::move(catalog), use_fuzzy);
  reader.decode_texts = false;
  CatalogEntry entry;
  std::uint64_t count = 0;
  while (next_catalog_entry(reader, entry)) {
    if (++count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      throw InputError(entry.line_number, "more than 2147483647 entries");
    }
  }
  return reader.counts;
}

void write_catalog_table(ByteSource catalog, bool use_fuzzy, std::int32_t Number, ByteSink table) {
  PoReader reader = open_po(std::move(catalog), use_fuzzy);
  reader.checked_before = true;
  OutputBuffer out = make_output_buffer(std::move(table));
  append_table_header(out, Number);
  CatalogEntry entry;
  for (std::int32_t written = 0; written < Number; ++written) {
    if (!next_catalog_entry(reader, entry)) {
      throw InputError(reader.line_number, "the catalog changed while it was packed");
    }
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
