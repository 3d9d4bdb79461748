// Unpacking a table into a translation catalog: a PO catalog (msgstr the
// same as msgid, ready to translate in an editor), a POT template (msgstr
// empty), or a PO catalog that pairs a translated table with its source
// table by identifier: msgid from the source, msgstr from the translation.
//
// Pairing keeps the translated table in memory (its texts and 16 bytes per
// record, about the size of its file) and walks the source table straight
// through: the catalog follows the source's order, and the byte streams do
// not seek. Tables are small beside memory, and the source, which decides
// the order, may be any size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/byte_stream.h"
#include "format/po_format.h"
#include "format/table_format.h"
#include "format/unpack_report.h"

namespace qln {

enum class CatalogKind { po, pot };

struct CatalogReport {
  std::int32_t entries = 0;  // live entries written
  // Each table's findings apart, so that each message names the table it is
  // about: the input table (the translation, when paired) and the source.
  UnpackReport table, source;
};

// Whether either table holds what a catalog cannot: then no catalog is written.
bool catalog_cannot_hold(const CatalogReport& report);

// A damaged source table, told apart from a damaged input table.
struct SourceTableError : TableError {
  using TableError::TableError;
};

// Writes the catalog for the records that follow the header of `table` (and
// of `source`, when it is given), with the header fields of `header` (a
// template's Language left empty). Throws TableError for a damaged table,
// SourceTableError for a damaged source.
// Once a text turns out unholdable, nothing more goes to `out`, but the
// tables are still read to the end so that the report names them all.
// Without a source, the entries are made on `threads`, which change nothing
// in the catalog, the report or the error; a pairing, which holds the
// translation whole, is made on the caller's thread.
CatalogReport write_catalog(TableReader& table, TableReader* source, CatalogKind kind, ByteSink out,
                            const CatalogHeader& header = {}, const Threads& threads = {});

// The same for tables in memory, whatever their first 8 bytes hold.
std::string unpack_to_catalog(std::string_view table, CatalogKind kind, CatalogReport* report = nullptr,
                              const std::string_view* source = nullptr, const CatalogHeader& header = {},
                              const Threads& threads = {});

}  // namespace qln
