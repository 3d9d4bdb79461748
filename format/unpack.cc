#include "format/unpack.h"

#include <string>
#include <utility>

#include "format/duplicate_ids.h"
#include "format/encoding.h"

namespace qln {

namespace {

// What a text's units hold that will not pack back, as bits.
constexpr unsigned kWithoutOwnByte = 1, kUnlistableByte = 2;

// Summed in bytes rather than bools, so that the loop becomes vector code.
unsigned check_text(std::u16string_view units) {
  unsigned char without_own = 0, unlistable = 0;
  for (char16_t unit : units) {
    const char byte = code_unit_to_byte(unit);
    without_own |= !has_own_byte(unit);
    unlistable |= (byte == '}') | (byte == '\n');
  }
  return (without_own ? kWithoutOwnByte : 0) | (unlistable ? kUnlistableByte : 0);
}

// The units a listing line stands for: all but the closing zero unit.
std::u16string_view text_of(std::u16string_view units) {
  return !units.empty() && units.back() == 0 ? units.substr(0, units.size() - 1) : units;
}

// A unit with a byte of its own is that byte itself below 0xC0, so "}" and
// the line feed are the units of the same value.
bool single_byte_carries(std::u16string_view units) {
  const std::u16string_view text = text_of(units);
  unsigned char lost = 0;
  for_blocks(text.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      const char16_t unit = text[i];
      lost |= static_cast<unsigned char>(!has_own_byte(unit) | (unit == u'}') | (unit == u'\n'));
    }
  });
  return lost == 0;
}

bool has_non_ascii(std::u16string_view units) {
  unsigned char found = 0;
  for (char16_t unit : units) found |= unit >= 0x80;
  return found != 0;
}

// Whether the single-byte listing, as far as it is written, is UTF-8 and
// holds a multi-byte sequence: a packer telling forms apart would read it
// as UTF-8 and get other units.
struct Utf8Lookalike {
  bool still_utf8 = true;
  bool multibyte = false;
  std::string bytes;
};

void follow(Utf8Lookalike& lookalike, std::u16string_view text) {
  if (!lookalike.still_utf8 || !has_non_ascii(text)) return;
  lookalike.bytes.resize(text.size());
  units_to_bytes(text, lookalike.bytes.data());
  const Utf8Scan scan = scan_utf8(lookalike.bytes);
  lookalike.still_utf8 = scan.bad == std::string_view::npos;
  lookalike.multibyte |= scan.multibyte;
}

// What one pass over the records has found so far.
struct Findings {
  UnpackReport report;
  DuplicateIds seen;
};

void note_record_and_table(Findings& found, const TableRecord& record) {
  note_id(found.seen, record.ID, static_cast<std::uint64_t>(record.index));
  if (record.bl != 0) note_affected(found.report.other_bl, record.ID);
  if (!record.units.empty() && (record.units.back() != 0 || record.units.size() == 1)) {
    note_affected(found.report.not_packer_form, record.ID);
  }
}

// The single-byte listing. With `give_up`, stops at the first string that it
// cannot carry and returns false; the findings then say nothing yet.
bool write_single_byte(TableReader& table, OutputBuffer& out, Findings& found, bool give_up,
                       Utf8Lookalike* lookalike) {
  append_listing_head(out);
  TableRecord record;
  while (next_record(table, record)) {
    const std::u16string_view units = record.units;
    std::size_t kept;
    if (give_up) {
      if (!append_carried_entry(out, record.ID, units)) return false;
      kept = text_of(units).size();
    } else {
      kept = append_entry(out, record.ID, units);
    }
    note_record_and_table(found, record);
    if (units.empty()) continue;
    if (lookalike != nullptr) follow(*lookalike, units.substr(0, kept));
    // A string that the form carries loses nothing.
    if (give_up) continue;
    const unsigned lost = check_text(units.substr(0, kept));
    if (lost & kWithoutOwnByte) note_affected(found.report.without_own_byte, record.ID);
    if (lost & kUnlistableByte) note_affected(found.report.unlistable_byte, record.ID);
    if (units.size() - kept > 1) note_affected(found.report.cut_at_zero, record.ID);
  }
  append_closing_marker(out);
  return true;
}

void write_unicode(TableReader& table, OutputBuffer& out, Findings& found) {
  found.report.form = ListingForm::utf8;
  append_unicode_head(out);
  TableRecord record;
  while (next_record(table, record)) {
    append_unicode_entry(out, record.ID, record.units);
    note_record_and_table(found, record);
    if (!single_byte_carries(record.units)) note_affected(found.report.beyond_single_byte, record.ID);
  }
  append_closing_marker(out);
}

// Reads every record to tell whether the single-byte form will do.
bool single_byte_will_do(TableReader& table, bool& reads_as_utf8) {
  Utf8Lookalike lookalike;
  TableRecord record;
  while (next_record(table, record)) {
    if (!single_byte_carries(record.units)) return false;
    follow(lookalike, text_of(record.units));
  }
  reads_as_utf8 = lookalike.still_utf8 && lookalike.multibyte;
  return !reads_as_utf8;
}

// The report once the last record has been read.
UnpackReport finished(Findings& found, TableReader& table) {
  found.report.duplicates = find_duplicates(found.seen);
  found.report.trailing_bytes = count_trailing_bytes(table);
  return std::move(found.report);
}

}  // namespace

UnpackReport write_listing(TableReader& table, RewritableSink listing, ListingEncoding encoding,
                           const ReopenTable& reopen) {
  Findings found;
  found.report.Number = table.Number;
  found.report.other_head_v = !table.standard_head_v;
  OutputBuffer out = make_output_buffer(listing.write);
  bool unicode = encoding == ListingEncoding::utf8;
  if (encoding == ListingEncoding::detect && reopen && !listing.restart) {
    // The output cannot start again: read the table once to choose.
    bool reads_as_utf8 = false;
    unicode = !single_byte_will_do(table, reads_as_utf8);
    found.report.single_byte_reads_as_utf8 = reads_as_utf8;
    table = reopen();
  } else if (encoding == ListingEncoding::detect) {
    Utf8Lookalike lookalike;
    const UnpackReport before = found.report;
    if (write_single_byte(table, out, found, true, &lookalike) &&
        !(lookalike.still_utf8 && lookalike.multibyte)) {
      flush(out);
      return finished(found, table);
    }
    if (!reopen || !listing.restart) {
      throw TableError(
          "the table holds strings that only a Unicode listing carries, and it cannot be read twice to "
          "write one: give --encoding=utf-8 (or --encoding=single-byte)");
    }
    found = Findings{before, {}};
    found.report.single_byte_reads_as_utf8 = lookalike.still_utf8 && lookalike.multibyte;
    out.used = 0;
    listing.restart();
    table = reopen();
    unicode = true;
  }
  if (unicode) {
    write_unicode(table, out, found);
  } else {
    Utf8Lookalike lookalike;
    write_single_byte(table, out, found, false, &lookalike);
    found.report.single_byte_reads_as_utf8 = lookalike.still_utf8 && lookalike.multibyte;
  }
  flush(out);
  return finished(found, table);
}

std::string unpack_table(std::string_view table, UnpackReport* report, ListingEncoding encoding) {
  std::string listing;
  const ReopenTable reopen = [table] { return open_table(make_input_buffer(memory_source(table))); };
  TableReader reader = reopen();
  UnpackReport result = write_listing(reader, string_rewritable(listing), encoding, reopen);
  if (report != nullptr) *report = result;
  return listing;
}

}  // namespace qln
