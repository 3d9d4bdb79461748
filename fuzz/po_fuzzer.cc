// Any bytes as a translation catalog, through the catalog reader and the
// table writer, and back through the catalog writer.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/encoding.h"
#include "format/pack_catalog.h"
#include "format/pack_translation.h"
#include "format/po_format.h"
#include "format/table_format.h"
#include "format/unpack_catalog.h"
#include "fuzz/fuzz_targets.h"

namespace qln::fuzzing {

namespace {

struct Packed {
  std::optional<std::string> table;
  CatalogCounts counts;
  std::string found;  // what the checks found, where they ran: "line ID check: message" lines
  std::uint64_t error_line = 0;
  std::uint64_t error_column = 0;
  std::string error;
};

bool operator==(const Packed& a, const Packed& b) {
  return a.table == b.table && a.error_line == b.error_line && a.error_column == b.error_column &&
         a.error == b.error && a.found == b.found;
}

std::string describe(const Packed& packed) {
  if (packed.table) {
    return "a table of " + std::to_string(packed.table->size()) + " bytes" +
           (packed.found.empty() ? "" : ", findings:\n" + packed.found);
  }
  return "line " + std::to_string(packed.error_line) + ", column " + std::to_string(packed.error_column) +
         ": " + packed.error;
}

// The checks as the program runs them with a length limit, their findings
// written down in the order they are told.
EntryChecks checks_into(std::string& found, std::size_t max_length) {
  EntryChecks checks;
  checks.options.max_length = max_length;
  checks.found = [&found](const EntryPlace& place, std::int32_t ID, const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) {
      found += std::to_string(place.line) + " " + std::to_string(ID) + " " +
               std::to_string(static_cast<int>(finding.check)) + ": " + finding.message + "\n";
    }
  };
  return checks;
}

template <typename Pack>
Packed attempt(Pack pack) {
  Packed packed;
  try {
    packed.table = pack(packed.counts);
  } catch (const InputError& error) {
    packed.error_line = error.line;
    packed.error_column = error.column;
    packed.error = error.what();
  }
  return packed;
}

// With the checks: their findings are kept only of a catalog read without
// a fault, as the program tells them only then.
template <typename Pack>
Packed attempt_checked(std::size_t max_length, Pack pack) {
  std::string found;
  const EntryChecks checks = checks_into(found, max_length);
  Packed packed = attempt([&](CatalogCounts& counts) { return pack(counts, &checks); });
  if (packed.table) packed.found = std::move(found);
  return packed;
}

// As the program packs, a few bytes per read, on `threads` in blocks of
// about `block_size` bytes that may hold `room` at once.
// With `checks`, they run as the table is written.
std::string pack_trickled(std::string_view catalog, std::size_t most, bool use_fuzzy, CatalogCounts& counts,
                          unsigned threads = 1, std::size_t block_size = kPipelineBlock,
                          std::size_t room = kPipelineRoom, const EntryChecks* checks = nullptr) {
  std::string table;
  counts = pack_catalog_stream(trickle_source(catalog, most), use_fuzzy, string_rewritable(table),
                               Threads{threads, {}, block_size, room}, checks);
  return table;
}

// The catalog read entry by entry from start to end, as the reader reads
// it without blocks: what the blocks must give, however they are cut.
std::string pack_serially(std::string_view catalog, bool use_fuzzy, CatalogCounts& counts,
                          const EntryChecks* checks = nullptr) {
  PoReader reader = open_po(memory_source(catalog), use_fuzzy);
  reader.decode_originals = checks != nullptr;
  std::vector<std::pair<std::int32_t, std::u16string>> entries;
  CatalogEntry entry;
  while (next_catalog_entry(reader, entry)) {
    entries.emplace_back(entry.ID, entry.text);
    if (checks != nullptr) run_checks(translation_entry(entry), entry.original, *checks);
  }
  counts = reader.counts;
  std::string table;
  OutputBuffer out = make_output_buffer(string_sink(table));
  append_table_header(out, static_cast<std::int32_t>(entries.size()));
  for (const auto& [ID, text] : entries) append_string_record(out, ID, text);
  flush(out);
  return table;
}

bool same_counts(const CatalogCounts& a, const CatalogCounts& b) {
  return a.translated == b.translated && a.fuzzy == b.fuzzy && a.untranslated == b.untranslated;
}

std::uint64_t line_count(std::string_view bytes) {
  std::uint64_t lines = 0;
  for (char c : bytes) lines += c == '\n';
  return lines + (!bytes.empty() && bytes.back() != '\n');
}

void check_same(const Packed& expected, const Packed& got, const char* how, std::string_view bytes) {
  check(got == expected, std::string(how) + " gives " + describe(got) + " instead of " + describe(expected) +
                             " for " + excerpt(bytes));
}

}  // namespace

void fuzz_po(std::string_view bytes) {
  for (bool use_fuzzy : {false, true}) {
    const Packed whole =
        attempt([&](CatalogCounts& counts) { return pack_catalog(bytes, use_fuzzy, &counts); });
    const Packed serial =
        attempt([&](CatalogCounts& counts) { return pack_serially(bytes, use_fuzzy, counts); });
    check_same(serial, whole, "reading in blocks", bytes);
    check(!whole.table || same_counts(whole.counts, serial.counts),
          "reading in blocks counts otherwise for " + excerpt(bytes));
    check_same(whole, attempt([&](CatalogCounts& counts) {
                 return pack_trickled(bytes, 1 + bytes.size() % 7, use_fuzzy, counts);
               }),
               "reading a few bytes at a time", bytes);
    // Blocks cut at every few bytes, on several threads, also as the bytes
    // trickle in and with room for a few blocks or fewer: the same table,
    // counts and error.
    for (const std::size_t block_size : {std::size_t{1}, 1 + bytes.size() % 61}) {
      for (const unsigned threads : {1u, 4u}) {
        const Packed cut = attempt([&](CatalogCounts& counts) {
          return pack_trickled(bytes, threads == 1 ? bytes.size() + 1 : 1 + bytes.size() % 13, use_fuzzy,
                               counts, threads, block_size, block_size * (bytes.size() % 11));
        });
        check_same(whole, cut, "reading in small blocks", bytes);
        check(!whole.table || same_counts(whole.counts, cut.counts),
              "reading in small blocks counts otherwise for " + excerpt(bytes));
      }
    }
    // The checks find the same in the same order, however the blocks are
    // cut: what the comments before an entry say of it (no-c-format) goes
    // with it across a cut.
    const std::size_t max_length = 1 + bytes.size() % 17;
    const Packed checked = attempt_checked(max_length, [&](CatalogCounts& counts, const EntryChecks* checks) {
      return pack_serially(bytes, use_fuzzy, counts, checks);
    });
    for (const std::size_t block_size : {std::size_t{1}, 1 + bytes.size() % 61}) {
      for (const unsigned threads : {1u, 4u}) {
        check_same(checked,
                   attempt_checked(max_length,
                                   [&](CatalogCounts& counts, const EntryChecks* checks) {
                                     return pack_trickled(bytes, 1 + bytes.size() % 13, use_fuzzy, counts,
                                                          threads, block_size,
                                                          block_size * (bytes.size() % 11), checks);
                                   }),
                   "checking in small blocks", bytes);
      }
    }
    if (bytes.find('\r') == std::string_view::npos) {
      std::string crlf;
      for (char c : bytes) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      check_same(whole,
                 attempt([&](CatalogCounts& counts) { return pack_catalog(crlf, use_fuzzy, &counts); }),
                 "CR LF line ends", bytes);
    }
    if (!whole.table) {
      check(whole.error_line >= 1 && whole.error_line <= std::max<std::uint64_t>(1, line_count(bytes)),
            "error outside the catalog: " + describe(whole) + " for " + excerpt(bytes));
      // A column is never past the bytes of the input, each taking at most
      // eight columns (a tab).
      check(whole.error_column <= 8 * bytes.size() + 1,
            "error past the end of its line: " + describe(whole) + " for " + excerpt(bytes));
      check(scan_utf8(whole.error).bad == std::string_view::npos,
            "a message that is not UTF-8: " + describe(whole) + " for " + excerpt(bytes));
      return;
    }
    const std::string& table = *whole.table;
    // What the reader gives, the writer writes, and reading that gives the
    // same table: the reader refuses what the writer would (U+0004, a zero
    // unit, a lone surrogate, an identifier used twice).
    for (CatalogKind kind : {CatalogKind::po, CatalogKind::pot}) {
      CatalogReport report;
      std::string catalog;
      try {
        catalog = unpack_to_catalog(table, kind, &report);
      } catch (const TableError& error) {
        throw FuzzFinding(std::string("the packed table does not unpack: ") + error.what() + " for " +
                          excerpt(bytes));
      }
      const ReportMessages messages = messages_of(report.table, UnpackedInto::catalog);
      check(messages.warnings.empty(), "the packed table draws a warning for " + excerpt(bytes));
      check(messages.errors.empty(), "the catalog writer refuses a table from the catalog reader (" +
                                         (messages.errors.empty() ? "" : messages.errors.front()) + ") for " +
                                         excerpt(bytes));
      const Packed repacked =
          attempt([&](CatalogCounts& counts) { return pack_catalog(catalog, false, &counts); });
      check(repacked.table == table, "the written catalog packs to " + describe(repacked) +
                                         " instead of the same table for " + excerpt(bytes));
    }
  }
}

}  // namespace qln::fuzzing

#ifdef QLN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qln::fuzzing::run_under_libfuzzer(qln::fuzzing::fuzz_po, data, size);
}
#endif
