/*
 * Turns table records into listing entries in one pass and notes which of them would not survive
 * being packed again. write_listing pulls records from the reader, appends each to an output
 * buffer and sorts its losses into the report; one record can count under several headings.
 * unpack_table wraps the same pass for a table and a listing held in memory.
 */
#include "unpacker/unpack.h"

#include <string>

#include "common/encoding.h"
#include "common/listing_format.h"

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

// The count goes on growing after the list of IDs is full, so the difference between them is the
// number left unnamed.
void note(AffectedStrings& affected, std::int32_t ID) {
  if (affected.first_ids.size() < kNamedIds) affected.first_ids.push_back(ID);
  ++affected.count;
}

}  // namespace

UnpackReport write_listing(TableReader& table, ByteSink listing) {
  UnpackReport report;
  report.Number = table.Number;
  OutputBuffer out = make_output_buffer(std::move(listing));
  append_listing_head(out);
  TableRecord record;
  while (next_record(table, record)) {
    const std::u16string_view units = record.units;
    const std::size_t kept = append_entry(out, record.ID, units);
    // An empty text has no losses to note, and back() below must not be called on an empty view.
    if (units.empty()) continue;
    const unsigned found = check_text(units.substr(0, kept));
    if (found & kWithoutOwnByte) note(report.without_own_byte, record.ID);
    if (found & kUnlistableByte) note(report.unlistable_byte, record.ID);
    // One unit beyond the kept text is the closing zero. The units A, 0 keep 1 of 2 and pass; A,
    // 0, B, 0 keep 1 of 4, so 3 are left and the text was cut.
    if (units.size() - kept > 1) note(report.cut_at_zero, record.ID);
    if (units.back() != 0 || units.size() == 1) note(report.not_packer_form, record.ID);
  }
  append_closing_marker(out);
  // Moves what is still buffered to the sink; without it the end of the listing could be missing
  // when the caller commits.
  flush(out);
  report.trailing_bytes = count_trailing_bytes(table);
  return report;
}

std::string unpack_table(std::string_view table, UnpackReport* report) {
  std::string listing;
  TableReader reader = open_table(make_input_buffer(memory_source(table)));
  UnpackReport result = write_listing(reader, string_sink(listing));
  if (report != nullptr) *report = result;
  return listing;
}

}  // namespace qln
