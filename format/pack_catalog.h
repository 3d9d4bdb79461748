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
#include "format/pack_translation.h"
#include "format/po_format.h"

namespace qln {

// Reads and checks the whole catalog. Throws InputError (with its line) for
// anything the catalog reader refuses and for more than 2147483647 entries.
// With `checks`, each entry's text is checked against its msgid too, which
// takes decoding both.
CatalogCounts count_catalog_entries(ByteSource catalog, bool use_fuzzy, const EntryChecks* checks = nullptr);

inline std::int32_t entry_count(const CatalogCounts& counts) {
  return static_cast<std::int32_t>(counts.translated + counts.fuzzy + counts.untranslated);
}

// Writes the header with `Number` and one record per entry of a catalog
// that count_catalog_entries has read, so that only what the table takes is
// checked again. Throws InputError when the catalog no longer holds
// `Number` entries.
void write_catalog_table(ByteSource catalog, bool use_fuzzy, std::int32_t Number, ByteSink table,
                         const EntryChecks* checks = nullptr);

// An entry as the pairing and the checks take it, msgid its original.
TranslationEntry translation_entry(const CatalogEntry& entry);

// Reads, checks and holds the whole catalog for a pairing (see
// pack_translation.h), in one pass; throws as count_catalog_entries does.
HeldTranslation hold_catalog(ByteSource catalog, bool use_fuzzy, const EntryChecks* checks,
                             CatalogCounts* counts = nullptr);

// Both passes over a catalog in memory.
std::string pack_catalog(std::string_view catalog, bool use_fuzzy, CatalogCounts* counts = nullptr);

}  // namespace qln
