#include "format/unpack_catalog.h"

#include <algorithm>
#include <optional>

#include "format/duplicate_ids.h"
#include "format/po_format.h"

namespace qln {

namespace {

void note(AffectedStrings& affected, std::int32_t ID) {
  if (affected.first_ids.size() < kNamedIds) affected.first_ids.push_back(ID);
  ++affected.count;
}

// A record's text: its units before the closing zero unit.
std::u16string_view text_of(std::u16string_view units, std::int32_t ID, TableProblems& report) {
  if (units.empty()) return units;
  if (units.back() != 0 || units.size() == 1) note(report.not_packer_form, ID);
  return units.back() == 0 ? units.substr(0, units.size() - 1) : units;
}

// Notes why a text cannot go into the catalog; returns whether it can.
bool check_holdable(std::u16string_view text, std::int32_t ID, TableProblems& report) {
  const char* reason = unholdable_reason(text);
  if (reason == nullptr) return true;
  if (text.find(u'\0') != std::u16string_view::npos) {
    note(report.zero_unit, ID);
  } else if (text.find(u'\x0004') != std::u16string_view::npos) {
    note(report.context_separator, ID);
  } else {
    note(report.lone_surrogate, ID);
  }
  return false;
}

// A record's text, checked for what a catalog can hold, its identifier noted.
std::u16string_view take(const TableRecord& record, DuplicateIds& seen, TableProblems& report) {
  const std::u16string_view text = text_of(record.units, record.ID, report);
  check_holdable(text, record.ID, report);
  note_id(seen, record.ID, static_cast<std::uint64_t>(record.index));
  return text;
}

// Identifiers that more than one record of a table carries: gettext
// refuses a catalog with two entries of one msgctxt and msgid.
void note_duplicates(const DuplicateIds& seen, TableProblems& report) {
  const Duplicates found = find_duplicates(seen);
  report.duplicate_id.count += found.count;
  for (const DuplicatedId& duplicate : found.first) {
    if (report.duplicate_id.first_ids.size() < kNamedIds)
      report.duplicate_id.first_ids.push_back(duplicate.ID);
  }
}

std::string describe(const AffectedStrings& affected, const char* what) {
  return std::string(what) + ", in " + counted_strings(affected);
}

void add_messages(const TableProblems& problems, std::vector<std::string>& errors,
                  std::vector<std::string>& warnings) {
  const auto error = [&](const AffectedStrings& affected, const char* what) {
    if (affected.count > 0) errors.push_back(describe(affected, what) + "; a catalog cannot hold them");
  };
  error(problems.zero_unit, "a zero code unit before the end of the text");
  error(problems.lone_surrogate, "a lone surrogate code unit, which is no character");
  error(problems.context_separator, "U+0004, which gettext keeps to separate msgctxt from msgid");
  if (problems.duplicate_id.count > 0) {
    const AffectedStrings& duplicates = problems.duplicate_id;
    errors.push_back(std::to_string(duplicates.count) +
                     (duplicates.count == 1 ? " identifier that more than one record carries "
                                            : " identifiers that more than one record carries ") +
                     named_ids(duplicates) + "; a catalog cannot hold them");
  }
  if (problems.not_packer_form.count > 0) {
    warnings.push_back(describe(problems.not_packer_form,
                                "no single zero code unit closing the text, as the packer writes it") +
                       "; packing the catalog again will change them");
  }
}

void add_messages(CatalogReport& report) {
  add_messages(report, report.errors, report.warnings);
  add_messages(report.source, report.source_errors, report.source_warnings);
  if (report.only_in_input.count > 0) {
    report.warnings.push_back(describe(report.only_in_input, "identifiers that the source table lacks") +
                              "; they are kept as obsolete entries (#~)");
  }
  const auto trailing = [](const TableProblems& problems, std::vector<std::string>& warnings) {
    const std::uint64_t count = problems.trailing_bytes;
    if (count == 0) return;
    warnings.push_back(std::to_string(count) + (count == 1 ? " byte follows" : " bytes follow") +
                       " the records of the table; its record count may be wrong");
  };
  trailing(report, report.warnings);
  trailing(report.source, report.source_warnings);
}

bool failed(const TableProblems& problems) {
  return problems.zero_unit.count + problems.lone_surrogate.count + problems.context_separator.count +
             problems.duplicate_id.count >
         0;
}

bool failed(const CatalogReport& report) {
  return failed(static_cast<const TableProblems&>(report)) || failed(report.source);
}

// The translated table of a pairing, held whole.
struct HeldTable {
  struct Record {
    std::int32_t ID;
    bool paired;
    std::size_t offset;  // into units
    std::size_t size;
  };
  std::u16string units;
  std::vector<Record> records;
  std::vector<std::uint32_t> by_id;  // indices into records, sorted by ID
};

HeldTable hold(TableReader& table, CatalogReport& report) {
  HeldTable held;
  DuplicateIds seen;
  TableRecord record;
  while (next_record(table, record)) {
    const std::u16string_view text = take(record, seen, report);
    held.records.push_back({record.ID, false, held.units.size(), text.size()});
    held.units.append(text);
  }
  note_duplicates(seen, report);
  held.by_id.resize(held.records.size());
  for (std::uint32_t i = 0; i < held.by_id.size(); ++i) held.by_id[i] = i;
  std::stable_sort(held.by_id.begin(), held.by_id.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return held.records[a].ID < held.records[b].ID; });
  return held;
}

HeldTable::Record* find(HeldTable& held, std::int32_t ID) {
  const auto found =
      std::lower_bound(held.by_id.begin(), held.by_id.end(), ID,
                       [&](std::uint32_t i, std::int32_t id) { return held.records[i].ID < id; });
  if (found == held.by_id.end() || held.records[*found].ID != ID) return nullptr;
  return &held.records[*found];
}

}  // namespace

CatalogReport write_catalog(TableReader& table, TableReader* source, CatalogKind kind, ByteSink sink,
                            const CatalogHeader& header) {
  CatalogReport report;
  OutputBuffer out = make_output_buffer(std::move(sink));
  CatalogHeader fields = header;
  if (kind == CatalogKind::pot) fields.language = {};  // a template has no language yet
  append_catalog_header(out, "qlnunpack", fields);
  // Once the catalog is known to be unusable, what follows is only checked.
  const auto write = [&](std::int32_t ID, std::u16string_view msgid, std::u16string_view msgstr,
                         bool obsolete) {
    if (failed(report)) return;
    append_catalog_entry(out, ID, msgid,
                         kind == CatalogKind::pot && !obsolete ? std::u16string_view() : msgstr, obsolete);
  };

  if (source == nullptr) {
    DuplicateIds seen;
    TableRecord record;
    while (next_record(table, record)) {
      const std::u16string_view text = take(record, seen, report);
      write(record.ID, text, text, false);
      ++report.entries;
    }
    note_duplicates(seen, report);
  } else {
    HeldTable held = hold(table, report);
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
      if (HeldTable::Record* paired = find(held, record.ID)) {
        paired->paired = true;
        translation = std::u16string_view(held.units).substr(paired->offset, paired->size);
      }
      write(record.ID, text, translation, false);
      ++report.entries;
    }
    note_duplicates(seen, report.source);
    for (const HeldTable::Record& kept : held.records) {
      if (kept.paired) continue;
      note(report.only_in_input, kept.ID);
      const std::u16string_view text = std::u16string_view(held.units).substr(kept.offset, kept.size);
      write(kept.ID, text, text, true);
    }
    try {
      report.source.trailing_bytes = count_trailing_bytes(*source);
    } catch (const TableError& error) {
      throw SourceTableError(error.what());
    }
  }
  report.trailing_bytes = count_trailing_bytes(table);
  if (!failed(report)) flush(out);
  add_messages(report);
  return report;
}

std::string unpack_to_catalog(std::string_view table, CatalogKind kind, CatalogReport* report,
                              const std::string_view* source, const CatalogHeader& header) {
  std::string catalog;
  TableReader reader = open_table(make_input_buffer(memory_source(table)));
  std::optional<TableReader> source_reader;
  if (source != nullptr) source_reader.emplace(open_table(make_input_buffer(memory_source(*source))));
  CatalogReport result =
      write_catalog(reader, source_reader ? &*source_reader : nullptr, kind, string_sink(catalog), header);
  if (failed(result)) catalog.clear();
  if (report != nullptr) *report = std::move(result);
  return catalog;
}

}  // namespace qln
