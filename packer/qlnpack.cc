#include "packer/qlnpack.h"

#include <exception>
#include <istream>
#include <ostream>
#include <string>

#include "common/file_name.h"
#include "common/listing_format.h"
#include "common/platform.h"
#include "packer/pack.h"

namespace qln {

int run_qlnpack(Console& console) {
  console.out << "qlnpack: packs a text listing into a string table\n"
              << kVersion << "\n"
              << "Enter a valid .txt file: \n"
              << std::flush;

  std::string typed_name;
  if (!read_typed_name(console, "qlnpack", typed_name)) return 1;
  const std::int64_t start = monotonic_ms();
  const std::string listing_name = derive_file_name(typed_name, ".txt");
  const std::string table_name = derive_file_name(listing_name, ".qln");

  try {
    InputFile listing = open_input_file(listing_name);
    const std::int32_t Number = count_entries(source_of(listing));
    console.out << "\nQuantity of strings: " << Number << "\n\n" << std::flush;

    ReplacementFile table = create_replacement(table_name, FileMode::binary);
    rewind(listing);
    write_table(source_of(listing), Number, sink_of(table));
    commit(table);
  } catch (const InputError& error) {
    console.err << "qlnpack: " << listing_name << ":" << error.line << ": " << error.what() << "\n";
    console.pause();
    return 1;
  } catch (const std::exception& error) {
    console.err << "qlnpack: " << error.what() << "\n";
    console.pause();
    return 1;
  }

  const auto elapsed = static_cast<std::int32_t>(monotonic_ms() - start);
  console.out << " time packing: " << format_seconds(elapsed) << " seconds\n" << std::flush;
  console.pause();
  return 0;
}

}  // namespace qln
