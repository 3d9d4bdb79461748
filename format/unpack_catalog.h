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
#include <vector>

#include "format/byte_stream.h"
#include "format/po_format.h"
#include "format/table_format.h"
#include "format/unpack.h"

namespace qln {

enum class CatalogKind { po, pot };

// What one table's records hold that a catalog cannot, or not as it is.
struct TableProblems {
  // Texts that a catalog cannot hold, and identifiers that come twice in a
  // table (gettext refuses duplicates). With any of them the bytes given to
  // the sink are no catalog and must be thrown away.
  AffectedStrings zero_unit, lone_surrogate, context_separator;
  AffectedStrings duplicate_id;      // counts identifiers, not strings
  AffectedStrings not_packer_form;   // no single zero unit closing the text
  std::uint64_t trailing_bytes = 0;  // after the records
};

// The input table's problems, and the source table's apart, so that each
// message names the table it is about.
struct CatalogReport : TableProblems {
  std::int32_t entries = 0;  // live entries written
  TableProblems source;
  AffectedStrings only_in_input;  // paired: kept as obsolete entries

  // Exact texts, without the program's name or the table's: the reasons to
  // fail (empty when the catalog is good) and the warnings, about the input
  // table and about the source table.
  std::vector<std::string> errors, source_errors;
  std::vector<std::string> warnings, source_warnings;
};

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
CatalogReport write_catalog(TableReader& table, TableReader* source, CatalogKind kind, ByteSink out,
                            const CatalogHeader& header = {});

// The same for tables in memory, whatever their first 8 bytes hold.
std::string unpack_to_catalog(std::string_view table, CatalogKind kind, CatalogReport* report = nullptr,
                              const std::string_view* source = nullptr, const CatalogHeader& header = {});

}  // namespace qln
