// Packing a translation catalog (PO or POT) into a table: one record per
// entry in file order, its text the translation, or the original where a
// program using the catalog would show that. Like a listing, the catalog is
// read twice, first to count and check every entry, so that nothing is
// written from a catalog that would fail half-way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/byte_stream.h"
#include "format/po_format.h"

namespace qln {

// Reads and checks the whole catalog. Throws InputError (with its line) for
// anything the catalog reader refuses and for more than 2147483647 entries.
CatalogCounts count_catalog_entries(ByteSource catalog, bool use_fuzzy);

inline std::int32_t entry_count(const CatalogCounts& counts) {
  return static_cast<std::int32_t>(counts.translated + counts.fuzzy + counts.untranslated);
}

// Writes the header with `Number` and one record per entry of a catalog
// that count_catalog_entries has read, so that only what the table takes is
// checked again. Throws InputError when the catalog no longer holds
// `Number` entries.
void write_catalog_table(ByteSource catalog, bool use_fuzzy, std::int32_t Number, ByteSink table);

// Both passes over a catalog in memory.
std::string pack_catalog(std::string_view catalog, bool use_fuzzy, CatalogCounts* counts = nullptr);

}  // namespace qln
