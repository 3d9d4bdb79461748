/*
 * Counts a named listing, reports the count, then writes the table and commits it, unless only a
 * check was asked for. Input that cannot rewind is gathered in memory first.
 */
#include "packer/pack_file.h"

#include "common/platform.h"
#include "packer/pack.h"

namespace qln {

std::int64_t pack_file(const std::string& listing_name, const std::string& table_name, const Request& options,
                       ConversionEvents& events) {
  InputFile listing = open_input(listing_name);
  // Both passes read a pipe's bytes from memory.
  std::string piped;
  const bool rewindable = can_rewind(listing);
  if (!rewindable) {
    const ByteSource read = source_of(listing);
    OutputBuffer gathered = make_output_buffer(string_sink(piped));
    // Reads straight into the buffer's room; a read of zero bytes ends the input.
    for (std::size_t got; (got = read(room(gathered, kBlockSize), kBlockSize)) > 0;) gathered.used += got;
    flush(gathered);
  }
  auto source = [&] { return rewindable ? source_of(listing) : memory_source(piped); };
  const std::int32_t Number = count_entries(source());
  events.counted(Number);
  if (options.check) return Number;

  // Created only after the count, so a bad listing fails before there is any output.
  ReplacementFile table = create_output(table_name, FileMode::binary);
  if (rewindable) rewind(listing);
  write_table(source(), Number, sink_of(table));
  commit(table);
  return Number;
}

}  // namespace qln
