/*
 * Turns the entries of a listing into table records in two passes, each through a reader of its
 * own. The header holds the count and comes before the records, so count_entries has to finish
 * first; write_table then holds its own reading against that count.
 */
#include "packer/pack.h"

#include <limits>

#include "common/listing_format.h"
#include "common/table_format.h"

namespace qln {

std::int32_t count_entries(ByteSource listing) {
  ListingReader reader = open_listing(std::move(listing));
  std::int32_t count = 0;
  Entry entry;
  while (next_entry(reader, entry)) {
    // Tested before the increment, since one more would overflow the signed count.
    if (count == std::numeric_limits<std::int32_t>::max()) {
      throw InputError(entry.line_number, "more than 2147483647 entries");
    }
    ++count;
  }
  return count;
}

void write_table(ByteSource listing, std::int32_t Number, ByteSink table) {
  ListingReader reader = open_listing(std::move(listing));
  OutputBuffer out = make_output_buffer(std::move(table));
  append_table_header(out, Number);
  Entry entry;
  for (std::int32_t written = 0; written < Number; ++written) {
    if (!next_entry(reader, entry)) {
      throw InputError(reader.line_number, "the listing changed while it was packed");
    }
    append_string_record(out, entry.ID, entry.text);
  }
  // An entry beyond Number would have no place in the header's count.
  if (next_entry(reader, entry)) {
    throw InputError(entry.line_number, "the listing changed while it was packed");
  }
  flush(out);
}

std::string pack_listing(std::string_view listing) {
  std::string table;
  write_table(memory_source(listing), count_entries(memory_source(listing)), string_sink(table));
  return table;
}

}  // namespace qln
