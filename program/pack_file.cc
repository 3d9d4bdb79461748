#include "program/pack_file.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "format/pack.h"
#include "format/pack_catalog.h"
#include "format/pack_sheet.h"
#include "format/xlsx_format.h"
#include "program/input_file.h"
#include "program/replacement_file.h"

namespace qln {

namespace {

// The table file as the one pass needs it: the header's count is patched in
// at the end, and a listing read again starts the file over.
RewritableSink rewritable_of(ReplacementFile& table) {
  return {sink_of(table),
          [&table](std::uint64_t offset, std::string_view bytes) { patch(table, offset, bytes); },
          [&table] { restart(table); }};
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

std::int64_t pack_file(const std::string& listing_name, const std::string& table_name,
                       const PackOptions& options, ConversionEvents& events) {
  InputFile listing = open_input(listing_name);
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
  const auto tell = [&](const PackReport& report) {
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
    events.counted(report.Number);
    if (report.duplicates.count > 0) {
      events.warned(about_input(listing_name, duplicates_warning(report.duplicates, PlaceKind::line)));
    }
    return report.Number;
  };
  const char* const held = "one of its lines";
  const Threads threads = conversion_threads(options.threads, listing);
  const auto search = [&](PackReport& report) {
    holding(listing_name, held, [&] { search_duplicates(report, threads.count); });
  };
  if (options.check) {
    PackReport report = holding(listing_name, held,
                                [&] { return pack(input, options.encoding, discarding_sink(), threads); });
    search(report);
    return tell(report);
  }

  ReplacementFile table = create_output(table_name, FileMode::binary);
  PackReport report = holding(listing_name, held,
                              [&] { return pack(input, options.encoding, rewritable_of(table), threads); });
  // The search for duplicated identifiers, which the warning needs, runs
  // while the commit waits for the disk; what is told comes before a
  // failure of the commit, as it came before the commit.
  std::exception_ptr failed;
  while_committing(
      threads, [&] { search(report); },
      [&] {
        try {
          commit(table);
        } catch (...) {
          failed = std::current_exception();
        }
      });
  tell(report);
  if (failed) std::rethrow_exception(failed);
  return report.Number;
}
std::int64_t pack_catalog_file(const std::string& catalog_name, const std::string& table_name,
                               const PackOptions& options, ConversionEvents& events) {
  InputFile catalog = open_input(catalog_name);
  const Threads threads = conversion_threads(options.threads, catalog);
  const auto pack = [&](RewritableSink table) {
    const CatalogCounts counts = holding(catalog_name, "the strings of one of its entries", [&] {
      return pack_catalog_stream(source_of(catalog), options.use_fuzzy, std::move(table), threads);
    });
    const std::int32_t Number = entry_count(counts);
    events.counted(Number);
    events.noted(about_input(catalog_name, statistics_line(counts)));
    return Number;
  };
  if (options.check) return pack(discarding_sink());

  // The catalog is read once, into the table; a fault of the catalog is
  // told before a table that cannot be made, as when the catalog was read
  // first, so that a table that cannot be made has the catalog read alone.
  std::exception_ptr not_made;
  bool made = false;
  try {
    ReplacementFile table = create_output(table_name, FileMode::binary);
    made = true;
    const std::int32_t Number = pack(rewritable_of(table));
    commit(table);
    return Number;
  } catch (...) {
    if (made) throw;
    not_made = std::current_exception();
  }
  pack(discarding_sink());
  std::rethrow_exception(not_made);
}

std::int64_t pack_sheet_file(const std::string& sheet_name, const std::string& table_name,
                             const PackOptions& options, ConversionEvents& events) {
  InputFile sheet = open_input(sheet_name);
  const bool workbook = options.sheet == SheetFormat::xlsx;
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
  const char* const held = workbook ? "its shared strings or one of its rows" : "one of its rows";
  // A CSV is read on the caller's thread; a workbook's parts are inflated
  // on a thread of their own unless one thread is asked for.
  const Threads threads = conversion_threads(options.threads, sheet);
  const auto convert = [&](RewritableSink table) {
    return holding(sheet_name, held, [&] {
      return workbook ? naming_place(sheet_name,
                                     [&] { return pack_xlsx(*parts, options.sheet_name, table, threads.count); })
                      : pack_csv(source_from(*early), table);
    });
  };
  const auto tell = [&](const SheetCounts& counts) {
    const std::int64_t rows = static_cast<std::int64_t>(row_count(counts));
    events.counted(rows);
    events.noted(about_input(sheet_name, statistics_line(counts)));
    return rows;
  };
  if (options.check) return tell(convert(discarding_sink()));

  ReplacementFile table = create_output(table_name, FileMode::binary);
  const std::int64_t rows = tell(convert(rewritable_of(table)));
  commit(table);
  return rows;
}

}  // namespace qln
