// Any bytes as a translation catalog, through the catalog reader and the
// table writer, and back through the catalog writer.
#include <optional>
#include <string>

#include "format/encoding.h"
#include "format/pack_catalog.h"
#include "format/po_format.h"
#include "format/table_format.h"
#include "format/unpack_catalog.h"
#include "fuzz/fuzz_targets.h"

namespace qln::fuzzing {

namespace {

struct Packed {
  std::optional<std::string> table;
  CatalogCounts counts;
  std::uint64_t error_line = 0;
  std::uint64_t error_column = 0;
  std::string error;
};

bool operator==(const Packed& a, const Packed& b) {
  return a.table == b.table && a.error_line == b.error_line && a.error_column == b.error_column &&
         a.error == b.error;
}

std::string describe(const Packed& packed) {
  if (packed.table) return "a table of " + std::to_string(packed.table->size()) + " bytes";
  return "line " + std::to_string(packed.error_line) + ", column " + std::to_string(packed.error_column) +
         ": " + packed.error;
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

// Both passes as the program makes them, a few bytes per read.
std::string pack_trickled(std::string_view catalog, std::size_t most, bool use_fuzzy, CatalogCounts& counts) {
  counts = count_catalog_entries(trickle_source(catalog, most), use_fuzzy);
  std::string table;
  write_catalog_table(trickle_source(catalog, most), use_fuzzy, entry_count(counts), string_sink(table));
  return table;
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
    check_same(whole, attempt([&](CatalogCounts& counts) {
                 return pack_trickled(bytes, 1 + bytes.size() % 7, use_fuzzy, counts);
               }),
               "reading a few bytes at a time", bytes);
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
