#include "program/pack_file.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/pack.h"
#include "format/pack_catalog.h"
#include "format/pack_sheet.h"
#include "format/unpack_report.h"
#include "format/xlsx_format.h"
#include "program/input_file.h"
#include "program/replacement_file.h"
#include "program/unpack_file.h"

namespace qln {

namespace {

// The table file as the one pass needs it: the header's count is patched in
// at the end, and a listing read again starts the file over.
RewritableSink rewritable_of(ReplacementFile& table) {
  return {sink_of(table),
          [&table](std::uint64_t offset, std::string_view bytes) { patch(table, offset, bytes); },
          [&table] { restart(table); }};
}

// The table's sink, whose failure to write waits in `unwritten` until the
// input has been read to its end, so that a fault of the input, which comes
// first in its order, is told instead: the report does not hang on how far
// the table was written when the disk filled. What comes after the failure
// is read and not written; an interruption stops it at once.
RewritableSink failure_deferred(ReplacementFile& table, std::exception_ptr& unwritten) {
  return {[&unwritten, write = sink_of(table)](std::string_view bytes) {
            if (unwritten) return;
            try {
              write(bytes);
            } catch (const FileError&) {
              if (interruption_pending()) throw;
              unwritten = std::current_exception();
            }
          },
          [&table, &unwritten](std::uint64_t offset, std::string_view bytes) {
            if (!unwritten) patch(table, offset, bytes);
          },
          [&table, &unwritten] {
            restart(table);
            unwritten = nullptr;  // the table starts empty again
          }};
}

// A catalog's findings are held until it has been read, up to this many
// bytes of them.
constexpr std::size_t kMostFindingBytes = std::size_t{4} << 20;

// What a pairing holds, for the message when memory runs out.
const char* const kHeldForPairing = "its strings, which a pairing with the original table holds all at once";

// The notes and the warning that a listing's reading gives, and its count
// where its entries are the table's.
void tell_listing(ConversionEvents& events, const std::string& listing_name, const PackReport& report,
                  bool counted) {
  if (report.utf8_by_guess) {
    events.noted(about_input(listing_name,
                             "read as UTF-8, since its bytes are UTF-8 with characters beyond ASCII (give "
                             "--encoding=single-byte to read it byte for byte)"));
  }
  if (report.read_again) {
    // Most often one line pasted from a single-byte file into a UTF-8 one,
    // which turns every other character beyond ASCII into two.
    events.noted(about_input(listing_name, "read as a single-byte listing, since line " +
                                               std::to_string(report.not_utf8_line) + " is not UTF-8 (" +
                                               report.not_utf8_problem +
                                               ") though the lines before it are; if it was saved as "
                                               "UTF-8, mend that line"));
  }
  if (report.backslash_line != 0) events.noted(about_input(listing_name, escapes_off_note(report)));
  if (counted) events.counted(report.Number);
  if (report.duplicates.count > 0) {
    events.warned(about_input(listing_name, duplicates_warning(report.duplicates, PlaceKind::line)));
  }
}

// The warnings and the statistics of a pairing.
void tell_pairing(ConversionEvents& events, const std::string& input_name, const std::string& source_name,
                  const PairingReport& report) {
  events.counted(report.Number);
  const std::string source_shown = input_shown(source_name);
  if (report.missing.count > 0) {
    events.warned(about_input(input_name, "lacks " + counted_strings(report.missing) + " of " + source_shown +
                                              ", which a tool may have dropped; the table has " +
                                              (report.missing.count == 1 ? "its text" : "their texts") +
                                              " from " + source_shown));
  }
  if (const AffectedStrings& extra = report.only_in_translation; extra.count > 0) {
    events.warned(about_input(input_name, counted_strings(extra) + (extra.count == 1 ? " is" : " are") +
                                              " not in " + source_shown + "; the table has " +
                                              (extra.count == 1 ? "it" : "them") +
                                              " after the original's strings"));
  }
  events.noted(about_input(input_name, pairing_statistics_line(report)));
}

// The original table's name before a message about its contents.
template <typename Step>
auto naming_source(const std::string& source_name, Step step) {
  try {
    return holding(source_name, "the code units of one of its records", step);
  } catch (const TableError& error) {
    throw TableError(about_input(source_name, error.what()));
  }
}

// An input's first bytes are read before its output is made, so that a pipe
// that has not given a byte yet leaves nothing made; the reading then goes
// on from them.
struct EarlyBytes {
  ByteSource read;
  std::string first;
  std::size_t taken = 0;
};

EarlyBytes read_early(InputFile& input) {
  EarlyBytes early{source_of(input), std::string(64 * 1024, '\0')};
  early.first.resize(early.read(early.first.data(), early.first.size()));
  return early;
}

ByteSource source_from(EarlyBytes& early) {
  return [&early](char* buffer, std::size_t capacity) {
    if (early.taken == early.first.size()) return early.read(buffer, capacity);
    const std::size_t count = std::min(capacity, early.first.size() - early.taken);
    early.first.copy(buffer, count, early.taken);
    early.taken += count;
    return count;
  };
}

// A workbook's error, named by its place in the workbook.
template <typename Step>
auto naming_place(const std::string& workbook_name, Step step) {
  try {
    return step();
  } catch (const WorkbookError& error) {
    throw std::runtime_error(
        about_input(workbook_name, error.place.empty() ? error.what() : error.place + ": " + error.what()));
  }
}

}  // namespace

EntryChecks findings_told(const std::string& input_name, const PackOptions& options, ConversionEvents& events,
                          std::uint64_t& count) {
  EntryChecks checks;
  checks.options = options.checks;
  checks.found = [&input_name, &events, &count](const EntryPlace& place, std::int32_t ID,
                                                const std::vector<Finding>& findings) {
    const std::string where = place.cell.empty() ? input_shown(input_name) + ":" + std::to_string(place.line)
                                                 : input_shown(input_name) + ": " + place.cell;
    for (const Finding& finding : findings) {
      events.warned(where + ": ID " + std::to_string(ID) + ": " + finding.message);
      ++count;
    }
  };
  return checks;
}

void check_strictness(std::uint64_t count, const std::string& input_name, const PackOptions& options) {
  if (!options.strict || count == 0) return;
  throw std::runtime_error(about_input(input_name, "the checks found " + std::to_string(count) +
                                                       (count == 1 ? " problem" : " problems") +
                                                       ", which --strict makes errors: no table written"));
}

std::int64_t pack_file(const std::string& listing_name, const std::string& table_name,
                       const PackOptions& options, ConversionEvents& events) {
  if (options.source) {
    return pack_translation_file(
        listing_name, table_name, options, events, [&](InputFile& listing, const EntryChecks*) {
          RereadableSource input{source_of(listing), {}};
          if (can_rewind(listing)) input.rewind = [&] { rewind(listing); };
          PackReport report;
          HeldTranslation held = holding(listing_name, kHeldForPairing,
                                         [&] { return hold_listing(input, options.encoding, report); });
          tell_listing(events, listing_name, report, false);
          return held;
        });
  }
  // A listing has no originals of its own: only the length check, over a
  // second reading once the form is settled.
  const bool lengths = options.checks.max_length && options.checks.checks.has(Check::length);
  InputFile listing = open_input(listing_name);
  if (lengths) keep_for_rewind(listing);
  // The table is made only once the listing has begun to arrive.
  EarlyBytes early = read_early(listing);
  RereadableSource input{source_from(early), {}};
  // A pipe is read once, as it comes; only a listing whose form shows late
  // needs a second reading, which a pipe cannot give.
  if (can_rewind(listing)) {
    input.rewind = [&] {
      rewind(listing);  // the file gives its first bytes again itself
      early.taken = early.first.size();
    };
  }
  const char* const held = "one of its lines";
  const Threads threads = conversion_threads(options.threads, listing);
  const auto search = [&](PackReport& report) {
    holding(listing_name, held, [&] { search_duplicates(report, threads.count); });
  };
  std::uint64_t found = 0;
  const auto tell = [&](const PackReport& report) {
    tell_listing(events, listing_name, report, true);
    if (lengths) {
      rewind(listing);
      const EntryChecks checks = findings_told(listing_name, options, events, found);
      holding(listing_name, held,
              [&] { check_listing_lengths(source_of(listing), options.encoding, report, checks); });
    }
    check_strictness(found, listing_name, options);
    return report.Number;
  };
  if (options.check) {
    PackReport report = holding(listing_name, held,
                                [&] { return pack(input, options.encoding, discarding_sink(), threads); });
    search(report);
    return tell(report);
  }

  ReplacementFile table = create_output(table_name, FileMode::binary);
  std::exception_ptr unwritten;
  PackReport report = holding(listing_name, held, [&] {
    return pack(input, options.encoding, failure_deferred(table, unwritten), threads);
  });
  if (unwritten) std::rethrow_exception(unwritten);
  if (lengths) {
    search(report);
    const std::int32_t Number = tell(report);
    commit(table);
    return Number;
  }
  // Without the length check nothing is told after the duplicates' warning
  // that could stop the commit: the search for them runs while the bytes
  // are made durable, and what is told comes before a failure of the flush,
  // as it came before the commit.
  const std::exception_ptr unflushed = while_making_durable(threads, table, [&] { search(report); });
  tell(report);
  if (unflushed) std::rethrow_exception(unflushed);
  commit(table);
  return report.Number;
}

std::int64_t pack_catalog_file(const std::string& catalog_name, const std::string& table_name,
                               const PackOptions& options, ConversionEvents& events) {
  const char* const held = "the strings of one of its entries";
  if (options.source) {
    return pack_translation_file(
        catalog_name, table_name, options, events, [&](InputFile& catalog, const EntryChecks* checks) {
          return holding(catalog_name, kHeldForPairing,
                         [&] { return hold_catalog(source_of(catalog), options.use_fuzzy, checks); });
        });
  }
  InputFile catalog = open_input(catalog_name);
  const Threads threads = conversion_threads(options.threads, catalog);
  std::uint64_t found = 0;
  const EntryChecks checks = findings_told(catalog_name, options, events, found);
  // One reading, with the checks as the table is written.
  const auto pack = [&](RewritableSink table, const EntryChecks* run) {
    const CatalogCounts counts = holding(catalog_name, held, [&] {
      return pack_catalog_stream(source_of(catalog), options.use_fuzzy, std::move(table), threads, run);
    });
    const std::int32_t Number = entry_count(counts);
    events.counted(Number);
    return std::pair{Number, counts};
  };
  const auto tell = [&](const std::pair<std::int32_t, CatalogCounts>& packed) {
    events.noted(about_input(catalog_name, statistics_line(packed.second)));
    check_strictness(found, catalog_name, options);
    return packed.first;
  };
  if (options.check) return tell(pack(discarding_sink(), &checks));

  // A catalog that turns out faulty is refused before any finding of the
  // checks is told, as when it was read once to be checked before its
  // table was written: the findings are held until the reading has ended.
  // Past a few megabytes of them, the catalog is read again to tell them,
  // which a pipe's bytes are kept for.
  keep_for_rewind(catalog);
  struct Held {
    EntryPlace place;
    std::int32_t ID;
    std::vector<Finding> findings;
  };
  std::vector<Held> held_findings;
  std::size_t held_bytes = 0;  // what the findings' own buffers hold, beside held_findings' room
  std::uint64_t entries_found = 0;
  bool too_many = false;
  EntryChecks holding_checks;
  holding_checks.options = checks.options;
  holding_checks.found = [&](const EntryPlace& place, std::int32_t ID, const std::vector<Finding>& findings) {
    ++entries_found;
    if (too_many) return;
    held_bytes += place.cell.capacity() + findings.size() * sizeof(Finding);
    for (const Finding& finding : findings) held_bytes += finding.message.capacity();
    held_findings.push_back({place, ID, findings});
    too_many = held_bytes + held_findings.capacity() * sizeof(Held) > kMostFindingBytes;
    if (too_many) held_findings = {};
  };
  const auto tell_held = [&](const std::pair<std::int32_t, CatalogCounts>& packed) {
    if (too_many) {
      // Told as the catalog is read again, which must give what the first
      // reading gave: a file may have changed in between.
      rewind(catalog);
      std::uint64_t found_again = 0;
      EntryChecks telling = checks;
      telling.found = [&](const EntryPlace& place, std::int32_t ID, const std::vector<Finding>& findings) {
        ++found_again;
        checks.found(place, ID, findings);
      };
      const CatalogCounts again = holding(catalog_name, held, [&] {
        return pack_catalog_stream(source_of(catalog), options.use_fuzzy, discarding_sink(), threads,
                                   &telling);
      });
      const CatalogCounts& first = packed.second;
      if (again.translated != first.translated || again.fuzzy != first.fuzzy ||
          again.untranslated != first.untranslated || found_again != entries_found) {
        throw std::runtime_error(about_input(catalog_name, "the catalog changed while it was packed"));
      }
    }
    for (const Held& one : held_findings) checks.found(one.place, one.ID, one.findings);
    return tell(packed);
  };

  // A fault of the catalog is told before a table that cannot be made, as
  // when the catalog was read before the table was made: then it is read
  // alone, without the checks that would have come with the table.
  std::exception_ptr not_made;
  bool made = false;
  try {
    ReplacementFile table = create_output(table_name, FileMode::binary);
    made = true;
    std::exception_ptr unwritten;
    const auto packed = pack(failure_deferred(table, unwritten), &holding_checks);
    if (unwritten) std::rethrow_exception(unwritten);
    const std::int32_t Number = tell_held(packed);
    commit(table);
    return Number;
  } catch (...) {
    if (made) throw;
    not_made = std::current_exception();
  }
  pack(discarding_sink(), nullptr);
  std::rethrow_exception(not_made);
}

std::int64_t pack_translation_file(const std::string& input_name, const std::string& table_name,
                                   const PackOptions& options, ConversionEvents& events,
                                   const HoldTranslation& hold) {
  const std::string& source_name = *options.source;
  if (source_name == kStandardStream && input_name == kStandardStream) {
    throw std::runtime_error("standard input cannot be both the translation and its --source table");
  }
  // The original is read twice, its identifiers first; a pipe's bytes are
  // kept for that.
  std::optional<InputFile> source_file;
  TableReader identifiers = open_table_file(source_name, source_file, true);
  naming_source(source_name, [&] { check_original_ids(identifiers); });

  InputFile input = open_input(input_name);
  std::uint64_t found = 0;
  const EntryChecks checks = findings_told(input_name, options, events, found);
  HeldTranslation held = hold(input, &checks);
  const auto pair = [&](RewritableSink table) {
    return naming_source(source_name, [&] {
      rewind(*source_file);
      TableReader original = open_table(make_input_buffer(source_of(*source_file)));
      return write_paired_table(held, original, std::move(table), &checks);
    });
  };
  const auto tell = [&](const PairingReport& report) {
    tell_pairing(events, input_name, source_name, report);
    check_strictness(found, input_name, options);
    return report.Number;
  };
  if (options.check) return tell(pair(discarding_sink()));
  ReplacementFile table = create_output(table_name, FileMode::binary);
  const std::int32_t Number = tell(pair(rewritable_of(table)));
  commit(table);
  return Number;
}

std::int64_t pack_sheet_file(const std::string& sheet_name, const std::string& table_name,
                             const PackOptions& options, ConversionEvents& events) {
  const bool workbook = options.sheet == SheetFormat::xlsx;
  const char* const held = workbook ? "its shared strings or one of its rows" : "one of its rows";
  if (options.source) {
    // Held whole for the pairing, each row checked against its Source cell
    // as it is read, or, in a sheet without one, against the original's
    // text as the pairing writes it.
    return pack_translation_file(
        sheet_name, table_name, options, events, [&](InputFile& sheet, const EntryChecks* checks) {
          if (!workbook) {
            return holding(sheet_name, kHeldForPairing, [&] { return hold_csv(source_of(sheet), checks); });
          }
          keep_for_rewind(sheet);
          const RandomAccessSource parts = random_access_of(sheet);
          return holding(sheet_name, kHeldForPairing, [&] {
            return naming_place(sheet_name, [&] { return hold_xlsx(parts, options.sheet_name, checks); });
          });
        });
  }
  InputFile sheet = open_input(sheet_name);
  // A workbook's directory is at its end, and its parts are read in any
  // order. A CSV is read once, as it comes, and its table made only once
  // it has begun to arrive.
  std::optional<RandomAccessSource> parts;
  std::optional<EarlyBytes> early;
  if (workbook) {
    keep_for_rewind(sheet);
    parts = random_access_of(sheet);
  } else {
    early = read_early(sheet);
  }
  // Each translated row is checked against its Source cell as it is packed.
  std::uint64_t found = 0;
  const EntryChecks checks = findings_told(sheet_name, options, events, found);
  // A CSV is read on the caller's thread; a workbook's parts are inflated
  // on a thread of their own unless one thread is asked for.
  const Threads threads = conversion_threads(options.threads, sheet);
  const auto convert = [&](RewritableSink table) {
    return holding(sheet_name, held, [&] {
      return workbook
                 ? naming_place(
                       sheet_name,
                       [&] { return pack_xlsx(*parts, options.sheet_name, table, &checks, threads.count); })
                 : pack_csv(source_from(*early), table, &checks);
    });
  };
  const auto tell = [&](const SheetCounts& counts) {
    const std::int64_t rows = static_cast<std::int64_t>(row_count(counts));
    events.counted(rows);
    events.noted(about_input(sheet_name, statistics_line(counts)));
    check_strictness(found, sheet_name, options);
    return rows;
  };
  if (options.check) return tell(convert(discarding_sink()));

  ReplacementFile table = create_output(table_name, FileMode::binary);
  const std::int64_t rows = tell(convert(rewritable_of(table)));
  commit(table);
  return rows;
}

}  // namespace qln
