#include "format/unpack_catalog.h"

#include <optional>

#include "format/duplicate_ids.h"
#include "format/held_table.h"
#include "format/po_format.h"

namespace qln {

namespace {

// A record's text: its units before the closing zero unit.
std::u16string_view text_of(std::u16string_view units, std::int32_t ID, UnpackReport& report) {
  if (units.empty()) return units;
  if (units.back() != 0 || units.size() == 1) note_affected(report.not_packer_form, ID);
  return units.back() == 0 ? units.substr(0, units.size() - 1) : units;
}

// Notes why a text cannot go into the catalog; returns whether it can.
bool check_holdable(std::u16string_view text, std::int32_t ID, UnpackReport& report) {
  const char* reason = unholdable_reason(text);
  if (reason == nullptr) return true;
  if (text.find(u'\0') != std::u16string_view::npos) {
    note_affected(report.zero_unit, ID);
  } else if (text.find(u'\x0004') != std::u16string_view::npos) {
    note_affected(report.context_separator, ID);
  } else {
    note_affected(report.lone_surrogate, ID);
  }
  return false;
}

// A record's text, checked for what a catalog can hold, its identifier noted.
std::u16string_view take(const TableRecord& record, DuplicateIds& seen, UnpackReport& report) {
  const std::u16string_view text = text_of(record.units, record.ID, report);
  check_holdable(text, record.ID, report);
  note_id(seen, record.ID, static_cast<std::uint64_t>(record.index));
  return text;
}

// What a block of records becomes: their entries and what they tell. Once
// a text is unholdable, no catalog is written: the entries after it are
// only checked.
struct EntryBlock {
  OutputBuffer entries;  // gathered
  GatheredIds ids;       // one a record
  UnpackReport report;
  std::u16string units;
};

std::size_t room_of_block(const EntryBlock& block) {
  return held_by(block.entries) + block.ids.room() + room_of(block.units);
}

void convert_entry_block(CatalogKind kind, std::string_view bytes, EntryBlock& block) {
  // An entry holds its text twice, as msgid and msgstr, and a template once.
  start_gathering(block.entries, (kind == CatalogKind::pot ? 1 : 2) * bytes.size() + 4096);
  block.ids.clear();
  block.report = {};
  TableRecord record;
  while (next_block_record(bytes, block.units, record)) {
    const std::u16string_view text = text_of(record.units, record.ID, block.report);
    check_holdable(text, record.ID, block.report);
    block.ids.add(record.ID, static_cast<std::uint32_t>(block.ids.ids.size() + 1));
    if (catalog_cannot_hold(block.report)) continue;
    append_catalog_entry(block.entries, record.ID, text,
                         kind == CatalogKind::pot ? std::u16string_view() : text);
  }
}

}  // namespace

bool catalog_cannot_hold(const CatalogReport& report) {
  return catalog_cannot_hold(report.table) || catalog_cannot_hold(report.source);
}

CatalogReport write_catalog(TableReader& table, TableReader* source, CatalogKind kind, ByteSink sink,
                            const CatalogHeader& header, const Threads& threads) {
  CatalogReport report;
  report.table.Number = table.Number;
  if (source != nullptr) report.source.Number = source->Number;
  OutputBuffer out = make_output_buffer(std::move(sink));
  CatalogHeader fields = header;
  if (kind == CatalogKind::pot) fields.language = {};  // a template has no language yet
  append_catalog_header(out, "qlnunpack", fields);
  // Once the catalog is known to be unusable, what follows is only checked.
  const auto write = [&](std::int32_t ID, std::u16string_view msgid, std::u16string_view msgstr,
                         bool obsolete) {
    if (catalog_cannot_hold(report)) return;
    append_catalog_entry(out, ID, msgid,
                         kind == CatalogKind::pot && !obsolete ? std::u16string_view() : msgstr, obsolete);
  };

  if (source == nullptr) {
    // The records' entries made block by block on the threads given, then
    // what next_record reports of those the blocks left.
    DuplicateIds seen;
    for_record_blocks<EntryBlock>(
        table, threads,
        [kind](std::uint64_t, std::string_view bytes, EntryBlock& block) {
          convert_entry_block(kind, bytes, block);
        },
        room_of_block,
        [&](const EntryBlock& block, std::string_view& to_write) {
          note_ids(seen, block.ids, static_cast<std::uint64_t>(report.entries));
          report.entries += static_cast<std::int32_t>(block.ids.ids.size());
          note_affected_strings(report.table, block.report);
          if (!catalog_cannot_hold(report) && block.entries.used > 0) {
            // What went before goes first, while nothing is being written:
            // after it, nothing is left to go.
            flush(out);
            to_write = gathered(block.entries);
          }
          return true;
        },
        out.sink);
    TableRecord record;
    while (next_record(table, record)) {
      const std::u16string_view text = take(record, seen, report.table);
      write(record.ID, text, text, false);
      ++report.entries;
    }
    report.table.duplicates = find_duplicates(seen, threads.count);
  } else {
    DuplicateIds held_ids;
    HeldTable held =
        hold_table(table, [&](const TableRecord& record) { return take(record, held_ids, report.table); });
    report.table.duplicates = find_duplicates(held_ids);
    DuplicateIds seen;
    TableRecord record;
    const auto next_source_record = [&] {
      try {
        return next_record(*source, record);
      } catch (const TableError& error) {
        throw SourceTableError(error.what());
      }
    };
    while (next_source_record()) {
      const std::u16string_view text = take(record, seen, report.source);
      std::u16string_view translation;
      if (HeldTable::Record* paired = find_held(held, record.ID)) {
        paired->paired = true;
        translation = held_text(held, *paired);
      }
      write(record.ID, text, translation, false);
      ++report.entries;
    }
    report.source.duplicates = find_duplicates(seen);
    for (const HeldTable::Record& kept : held.records) {
      if (kept.paired) continue;
      note_affected(report.table.only_in_input, kept.ID);
      const std::u16string_view text = held_text(held, kept);
      write(kept.ID, text, text, true);
    }
    try {
      report.source.trailing_bytes = count_trailing_bytes(*source);
    } catch (const TableError& error) {
      throw SourceTableError(error.what());
    }
  }
  report.table.trailing_bytes = count_trailing_bytes(table);
  if (!catalog_cannot_hold(report)) flush(out);
  return report;
}

std::string unpack_to_catalog(std::string_view table, CatalogKind kind, CatalogReport* report,
                              const std::string_view* source, const CatalogHeader& header,
                              const Threads& threads) {
  std::string catalog;
  TableReader reader = open_table(make_input_buffer(memory_source(table)));
  std::optional<TableReader> source_reader;
  if (source != nullptr) source_reader.emplace(open_table(make_input_buffer(memory_source(*source))));
  CatalogReport result = write_catalog(reader, source_reader ? &*source_reader : nullptr, kind,
                                       string_sink(catalog), header, threads);
  if (catalog_cannot_hold(result)) catalog.clear();
  if (report != nullptr) *report = std::move(result);
  return catalog;
}

}  // namespace qln
