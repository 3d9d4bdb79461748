// Packing a translation catalog (PO or POT) into a table: one record per
// entry in file order, its text the translation, or the original where a
// program using the catalog would show that. Like a listing, the catalog is
// read once: the records are written as its entries are read, and the
// header's count once it has ended, so that the caller keeps the table from
// its place until packing returns, and a catalog that fails half-way leaves
// nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/block_pipeline.h"
#include "format/byte_stream.h"
#include "format/pack_translation.h"
#include "format/po_format.h"

namespace qln {

inline std::int32_t entry_count(const CatalogCounts& counts) {
  return static_cast<std::int32_t>(counts.translated + counts.fuzzy + counts.untranslated);
}

// Writes the table of the catalog; `table.patch` must be given. Throws
// InputError (with its line) for anything the catalog reader refuses and
// for more than 2147483647 entries. With `checks`, each entry's text is
// checked against its msgid too, which takes decoding both; the findings
// are told in file order. The entries are read on `threads`, which change
// nothing in the table, the counts, the findings or the error.
CatalogCounts pack_catalog_stream(ByteSource catalog, bool use_fuzzy, RewritableSink table,
                                  const Threads& threads = {}, const EntryChecks* checks = nullptr);

// An entry as the pairing and the checks take it, msgid its original.
TranslationEntry translation_entry(const CatalogEntry& entry);

// Reads, checks and holds the whole catalog for a pairing (see
// pack_translation.h), in one pass on the caller's thread; throws as
// pack_catalog_stream does.
HeldTranslation hold_catalog(ByteSource catalog, bool use_fuzzy, const EntryChecks* checks,
                             CatalogCounts* counts = nullptr);

// The same for a catalog in memory.
std::string pack_catalog(std::string_view catalog, bool use_fuzzy, CatalogCounts* counts = nullptr,
                         const Threads& threads = {});

}  // namespace qln
