#include "packer/pack_file.h"

#include "common/platform.h"
#include "packer/pack.h"

namespace qln {

std::int64_t pack_file(const std::string& listing_name, const std::string& table_name, const Request& options,
                       ConversionEvents& events) {
  InputFile listing = open_input_file(listing_name);
  const std::int32_t Number = count_entries(source_of(listing));
  events.counted(Number);
  if (options.check) return Number;

  ReplacementFile table = create_replacement(table_name, FileMode::binary);
  rewind(listing);
  write_table(source_of(listing), Number, sink_of(table));
  commit(table);
  return Number;
}

}  // namespace qln
