// Packing a translation: its entries, as the reader of any input gives them
// (a listing, a catalog, a sheet), each checked against its original, and
// the complete table made by pairing them with the original table, so that
// the table has exactly the original's identifiers in the original's order
// however a tool dropped, merged or reordered the translation's entries.
//
// Pairing holds the translation whole, as it comes in its own order: its
// texts as a table holds them and 44 bytes an entry. The
// original is never held: it is walked straight through twice, first for
// its identifiers alone (4 to 9 bytes each while that walk lasts, see
// duplicate_ids.h), so that an original that repeats one is refused before
// anything is told, then to write the table in its order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_stream.h"
#include "format/duplicate_ids.h"
#include "format/po_format.h"
#include "format/table_format.h"
#include "format/translation_checks.h"
#include "format/unpack_report.h"

namespace qln {

// Where an entry stands in its input, for a message: its line, or in a
// workbook its cell ("Sheet1!C17"), which the message names instead.
struct EntryPlace {
  std::uint64_t line = 0;
  std::string cell;
};

// One entry of a translation.
struct TranslationEntry {
  std::uint64_t place = 0;  // its line, or a workbook's row
  std::int32_t ID = 0;
  // As a catalog counts it; a listing's entries are told apart only by
  // pairing, as translated where the text differs from the original's.
  EntryState state = EntryState::untranslated;
  bool translated = false;   // `text` is a translation, not the original kept
  std::u16string_view text;  // what the table gets from the entry
  // The entry's own original (a catalog's msgid, a sheet's Source cell);
  // a listing has none.
  bool has_original = false;
  std::u16string_view original;
  bool printf_off = false;  // flagged no-c-format: no printf check
};

// The checks to run, and where their findings go, entry by entry.
struct EntryChecks {
  CheckOptions options;
  std::function<void(const EntryPlace& place, std::int32_t ID, const std::vector<Finding>& findings)> found;
};

// The findings on one entry: a translated text against `original`, with
// the printf check left out for an entry flagged no-c-format; any other
// text (untranslated, the same as its original, or without an original)
// against the length limit alone. Appends to `findings`.
void check_entry(const TranslationEntry& entry, std::u16string_view original, const CheckOptions& options,
                 std::vector<Finding>& findings);

// Runs check_entry and tells the findings, if any, at the entry's place;
// `cell_of`, where given, names a workbook's cell for the row.
void run_checks(const TranslationEntry& entry, std::u16string_view original, const EntryChecks& checks,
                const std::function<std::string(std::uint64_t row)>& cell_of = {});

// A translation held whole. Not the unpacker's HeldTable (held_table.h):
// an entry here keeps its place, state and whether it has an original of
// its own, for the checks and the statistics, and every entry of a
// repeated identifier is paired, where a held table's records are only
// texts to write, found by their identifier alone.
struct HeldTranslation {
  struct Entry {
    std::uint64_t place;
    std::size_t offset;  // into units
    std::size_t size;
    std::int32_t ID;
    EntryState state;
    bool translated;
    bool has_original;
    bool paired;
  };
  std::u16string units;
  std::vector<Entry> entries;        // in the translation's order
  std::vector<std::uint32_t> by_id;  // indices into entries, sorted by ID, stable
  // For a workbook: the cell of a row, for the findings of pairing.
  std::function<std::string(std::uint64_t row)> cell_of;
};

// Adds an entry, which must come after those already held in input order.
// The checks of an entry with its own original run here, so that they are
// told in input order; `checks` may be null.
void hold_entry(HeldTranslation& held, const TranslationEntry& entry, const EntryChecks* checks);

// Sorts the held entries by identifier, once all are held.
void finish_holding(HeldTranslation& held);

// An original table that repeats identifiers, which no translation can be
// paired with: the message names them by their records.
struct RepeatedOriginalIds : TableError {
  using TableError::TableError;
};

// Reads the original's records to its end and throws RepeatedOriginalIds
// when an identifier comes twice. Throws TableError for a damaged table.
void check_original_ids(TableReader& original);

struct PairingReport {
  std::int32_t Number = 0;  // records written
  // The translation's entries whose identifier the original has, by state.
  CatalogCounts counts;
  AffectedStrings missing;              // the original's identifiers the translation lacks
  AffectedStrings only_in_translation;  // written after the original's
  std::uint64_t original_trailing_bytes = 0;
};

// "3 translated, 1 fuzzy, 2 untranslated, 2 missing" (fuzzy only when there
// are some), then "; 1 only in the translation" when there are some.
std::string pairing_statistics_line(const PairingReport& report);

// Writes the table of the original's records in its order, each with the
// translation's text of its identifier where that is a translation, and
// else the original's text; then the entries of identifiers that the
// original lacks, in the translation's order. A later entry of an
// identifier that the translation repeats follows its first. The checks of
// a held entry without its own original run here, against the original's
// text, in the original's order. `table.patch` must be given. Throws
// TableError for a damaged original, InputError for more records than a
// table holds.
PairingReport write_paired_table(HeldTranslation& held, TableReader& original, RewritableSink table,
                                 const EntryChecks* checks);

// The text of a record, without its closing zero unit.
inline std::u16string_view record_text(std::u16string_view units) {
  return !units.empty() && units.back() == 0 ? units.substr(0, units.size() - 1) : units;
}

// Both walks over an original in memory.
std::string pair_with_original(HeldTranslation& held, std::string_view original,
                               PairingReport* report = nullptr, const EntryChecks* checks = nullptr);

}  // namespace qln
