#include "program/pack_file.h"

#include <algorithm>
#include <exception>
#include <string>

#include "format/pack.h"
#include "format/pack_catalog.h"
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

}  // namespace

std::int64_t pack_file(const std::string& listing_name, const std::string& table_name,
                       const PackOptions& options, ConversionEvents& events) {
  InputFile listing = open_input(listing_name);
  // The table is made only once the listing has begun to arrive, so that a
  // pipe that has not given a byte yet leaves nothing made.
  const ByteSource read = source_of(listing);
  std::string first(64 * 1024, '\0');
  first.resize(read(first.data(), first.size()));
  std::size_t first_taken = 0;
  RereadableSource input{[&](char* buffer, std::size_t capacity) {
                           if (first_taken == first.size()) return read(buffer, capacity);
                           const std::size_t count = std::min(capacity, first.size() - first_taken);
                           first.copy(buffer, count, first_taken);
                           first_taken += count;
                           return count;
                         },
                         {}};
  // A pipe is read once, as it comes; only a listing whose form shows late
  // needs a second reading, which a pipe cannot give.
  if (can_rewind(listing)) {
    input.rewind = [&] {
      rewind(listing);  // the file gives its first bytes again itself
      first_taken = first.size();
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
  // The catalog is read twice; a pipe's bytes are kept in a temporary file
  // for the second reading, so that memory stays flat.
  keep_for_rewind(catalog);
  const auto source = [&] { return source_of(catalog); };
  const char* const held = "the strings of one of its entries";
  const CatalogCounts counts =
      holding(catalog_name, held, [&] { return count_catalog_entries(source(), options.use_fuzzy); });
  const std::int32_t Number = entry_count(counts);
  events.counted(Number);
  events.noted(about_input(catalog_name, statistics_line(counts)));
  if (options.check) return Number;

  ReplacementFile table = create_output(table_name, FileMode::binary);
  rewind(catalog);
  holding(catalog_name, held,
          [&] { write_catalog_table(source(), options.use_fuzzy, Number, sink_of(table)); });
  commit(table);
  return Number;
}

}  // namespace qln
