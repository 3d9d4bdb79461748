/*
 * Collects a translation's entries, then merges them with the original table into one complete
 * table. hold_entry copies each entry in input order, finish_holding sorts an index by identifier,
 * and write_paired_table walks the original's records, looks each up in that index and writes the
 * leftover entries at the end. Findings are told at two moments: while holding for an entry that
 * brings its own original, while pairing for the others. Pairing marks the held entries, so a
 * HeldTranslation serves for one pairing only.
 */
#include "format/pack_translation.h"

#include <algorithm>
#include <limits>

#include "format/input_error.h"

namespace qln {

namespace {

constexpr std::int32_t kMostRecords = std::numeric_limits<std::int32_t>::max();

// Entries keep offsets rather than views, as units may move when it grows; the view returned here
// lasts only until then.
std::u16string_view held_text(const HeldTranslation& held, const HeldTranslation::Entry& entry) {
  return std::u16string_view(held.units).substr(entry.offset, entry.size);
}

// Leaves has_original, original and printf_off at their defaults, so the result is checked only
// for entries that brought no original.
TranslationEntry entry_of(const HeldTranslation& held, const HeldTranslation::Entry& entry) {
  TranslationEntry view;
  view.place = entry.place;
  view.ID = entry.ID;
  view.state = entry.state;
  view.translated = entry.translated;
  view.text = held_text(held, entry);
  return view;
}

}  // namespace

void check_entry(const TranslationEntry& entry, std::u16string_view original, const CheckOptions& options,
                 std::vector<Finding>& findings) {
  // A text the same as its original keeps everything the checks compare.
  if (!entry.translated || entry.text == original) {
    check_length(entry.text, options, findings);
    return;
  }
  if (entry.printf_off && options.checks.has(Check::printf_directives)) {
    // Copied, as the caller's options serve for the other entries too.
    CheckOptions without_printf = options;
    without_printf.checks.remove(Check::printf_directives);
    check_translation(original, entry.text, without_printf, findings);
    return;
  }
  check_translation(original, entry.text, options, findings);
}

void run_checks(const TranslationEntry& entry, std::u16string_view original, const EntryChecks& checks,
                const std::function<std::string(std::uint64_t row)>& cell_of) {
  std::vector<Finding> findings;
  check_entry(entry, original, checks.options, findings);
  if (findings.empty() || !checks.found) return;
  EntryPlace place;
  if (cell_of) {
    place.cell = cell_of(entry.place);
  } else {
    place.line = entry.place;
  }
  checks.found(place, entry.ID, findings);
}

void hold_entry(HeldTranslation& held, const TranslationEntry& entry, const EntryChecks* checks) {
  if (held.entries.size() == static_cast<std::size_t>(kMostRecords)) {
    throw InputError(entry.place, "more than 2147483647 entries");
  }
  // Has to run now: the entry's original and its printf_off are not held.
  if (checks != nullptr && entry.has_original) run_checks(entry, entry.original, *checks, held.cell_of);
  // The offset is the size of units before the append below: after a first text of 6 units, the
  // second entry starts at 6.
  held.entries.push_back({entry.place, held.units.size(), entry.text.size(), entry.ID, entry.state,
                          entry.translated, entry.has_original, false});
  held.units.append(entry.text);
}

void finish_holding(HeldTranslation& held) {
  held.by_id.resize(held.entries.size());
  for (std::uint32_t i = 0; i < held.by_id.size(); ++i) held.by_id[i] = i;
  // Stable, so that repeats of an identifier keep their input order: for identifiers 2, 4, 2 the
  // index becomes 0, 2, 1.
  std::stable_sort(held.by_id.begin(), held.by_id.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return held.entries[a].ID < held.entries[b].ID; });
}

// Uses the reader up, so writing the table takes a fresh one.
void check_original_ids(TableReader& original) {
  DuplicateIds seen;
  TableRecord record;
  while (next_record(original, record)) note_id(seen, record.ID, static_cast<std::uint64_t>(record.index));
  const Duplicates found = find_duplicates(seen);
  if (found.count > 0) {
    throw RepeatedOriginalIds(duplicates_named(found, PlaceKind::record) +
                              "; a translation is paired with its original by identifier, so the original "
                              "must hold each only once");
  }
}

std::string pairing_statistics_line(const PairingReport& report) {
  std::string line = std::to_string(report.counts.translated) + " translated";
  if (report.counts.fuzzy > 0) line += ", " + std::to_string(report.counts.fuzzy) + " fuzzy";
  line += ", " + std::to_string(report.counts.untranslated) + " untranslated, " +
          std::to_string(report.missing.count) + " missing";
  if (report.only_in_translation.count > 0) {
    line += "; " + std::to_string(report.only_in_translation.count) + " only in the translation";
  }
  return line;
}

PairingReport write_paired_table(HeldTranslation& held, TableReader& original, RewritableSink table,
                                 const EntryChecks* checks) {
  PairingReport report;
  OutputBuffer out = make_output_buffer(table.write);
  append_table_header(out, 0);  // the count is patched in at the end
  const auto write = [&](std::int32_t ID, std::u16string_view text, std::uint64_t place) {
    // Checked again here, as the original's records without a translation add to the held entries;
    // it also keeps Number from overflowing.
    if (report.Number == kMostRecords) throw InputError(place, "more than 2147483647 strings for one table");
    append_string_record(out, ID, text);
    ++report.Number;
  };

  TableRecord record;
  while (next_record(original, record)) {
    const std::u16string_view text = record_text(record.units);
    auto at = std::lower_bound(held.by_id.begin(), held.by_id.end(), record.ID,
                               [&](std::uint32_t i, std::int32_t ID) { return held.entries[i].ID < ID; });
    // An entry already paired means that the original repeats the identifier; the record then
    // keeps its own text, so that no translation is written twice.
    if (at == held.by_id.end() || held.entries[*at].ID != record.ID || held.entries[*at].paired) {
      note_affected(report.missing, record.ID);
      write(record.ID, text, 0);
      continue;
    }
    for (; at != held.by_id.end() && held.entries[*at].ID == record.ID; ++at) {
      HeldTranslation::Entry& entry = held.entries[*at];
      entry.paired = true;
      const std::u16string_view translation = held_text(held, entry);
      if (!entry.has_original) {
        // A listing says nothing of its state: a text the translator left
        // as it was is untranslated.
        entry.translated = translation != text;
        entry.state = entry.translated ? EntryState::translated : EntryState::untranslated;
        if (checks != nullptr) run_checks(entry_of(held, entry), text, *checks, held.cell_of);
      }
      // Every entry of a repeated identifier is counted, so the counts can add up to more than the
      // original's records.
      ++(entry.state == EntryState::translated ? report.counts.translated
         : entry.state == EntryState::fuzzy    ? report.counts.fuzzy
                                               : report.counts.untranslated);
      // Depends on translated, not on state: a fuzzy entry that is not to be used counts as fuzzy
      // but gets the original's text.
      write(record.ID, entry.translated ? translation : text, entry.place);
    }
  }
  report.original_trailing_bytes = count_trailing_bytes(original);

  // Walks entries, not by_id, to keep the translation's order: 11 stays before -3.
  for (HeldTranslation::Entry& entry : held.entries) {
    if (entry.paired) continue;
    note_affected(report.only_in_translation, entry.ID);
    const TranslationEntry view = entry_of(held, entry);
    // Without an original of its own or in the table, a listing's entry is
    // held as no translation, which only the length check looks at.
    if (checks != nullptr && !entry.has_original) run_checks(view, {}, *checks, held.cell_of);
    write(entry.ID, view.text, entry.place);
  }
  // The header must have left the buffer before patch can change it. Until then the count written
  // is 0, so a table cut short by an exception claims no records.
  flush(out);
  char Number[4];
  put_le32(Number, static_cast<std::uint32_t>(report.Number));
  table.patch(kNumberOffset, std::string_view(Number, sizeof Number));
  return report;
}

// finish_holding must have run on `held`, as the search in by_id relies on its order. The report
// is filled in only on success.
std::string pair_with_original(HeldTranslation& held, std::string_view original, PairingReport* report,
                               const EntryChecks* checks) {
  TableReader ids = open_table(make_input_buffer(memory_source(original)));
  check_original_ids(ids);
  TableReader records = open_table(make_input_buffer(memory_source(original)));
  std::string table;
  PairingReport result = write_paired_table(held, records, string_rewritable(table), checks);
  if (report != nullptr) *report = std::move(result);
  return table;
}

}  // namespace qln
