#include "format/pack.h"

#include <limits>

#include "format/table_format.h"

namespace qln {

namespace {

PackReport pack_once(ByteSource listing, ListingEncoding encoding, RewritableSink& table) {
  ListingReader reader = open_listing(std::move(listing), encoding);
  OutputBuffer out = make_output_buffer(table.write);
  // The count is known only at the end; until then the header holds 0.
  append_table_header(out, 0);
  PackReport report;
  DuplicateIds ids;
  Entry entry;
  while (next_entry(reader, entry)) {
    note_id(ids, entry.ID, entry.line_number);
    if (report.Number == std::numeric_limits<std::int32_t>::max()) {
      throw InputError(entry.line_number, "more than 2147483647 entries");
    }
    ++report.Number;
    append_string_record(out, entry.ID, entry.text);
  }
  flush(out);
  char Number[4];
  put_le32(Number, static_cast<std::uint32_t>(report.Number));
  table.patch(kNumberOffset, std::string_view(Number, sizeof Number));
  report.duplicates = find_duplicates(ids);
  report.form = reader.form;
  report.utf8_by_guess = read_as_utf8_by_guess(reader);
  report.backslash_line = reader.backslash_line;
  return report;
}

}  // namespace

PackReport pack(RereadableSource listing, ListingEncoding encoding, RewritableSink table) {
  try {
    return pack_once(listing.read, encoding, table);
  } catch (const NotUtf8AfterAll& error) {
    if (!listing.rewind || !table.restart) {
      throw InputError(error.line, std::string(error.what()) +
                                       "; a listing that cannot be read twice must have its form given: "
                                       "--encoding=single-byte or --encoding=utf-8");
    }
    listing.rewind();
    table.restart();
    PackReport report = pack_once(listing.read, ListingEncoding::single_byte, table);
    report.read_again = true;
    report.not_utf8_line = error.line;
    report.not_utf8_problem = error.problem;
    return report;
  }
}

std::string escapes_off_note(const PackReport& report) {
  return "escapes are off, as the listing has no \"" + std::string(kUnicodeMark) +
         "\" head line: from line " + std::to_string(report.backslash_line) +
         " on, a backslash is read as itself and \"\\}\" ends a text; if they are meant as escapes, put that "
         "head line back above the \"@\" line";
}

std::string pack_listing(std::string_view listing, ListingEncoding encoding, PackReport* report) {
  std::string table;
  PackReport result = pack(memory_rereadable(listing), encoding, string_rewritable(table));
  if (report != nullptr) *report = result;
  return table;
}

}  // namespace qln
