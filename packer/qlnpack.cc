#include "packer/qlnpack.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <istream>
#include <ostream>
#include <string>

#include "format/listing_format.h"
#include "format/pack_catalog.h"
#include "program/argument_mode.h"
#include "program/file_name.h"
#include "program/pack_file.h"
#include "program/process.h"

namespace qln {

namespace {

constexpr std::string_view kHelp =
    "Usage: qlnpack [OPTION]... [LISTING]...\n"
    "Pack each text listing (.txt) into a string table (.qln) beside it:\n"
    "menu.txt becomes menu.qln. Without arguments, asks for one name.\n"
    "\n"
    "  -o, --output=FILE     write the table to FILE (one listing only; - is\n"
    "                        standard output)\n"
    "  -c, --check           read and check each listing, write nothing\n"
    "  -q, --quiet           print only errors and warnings\n"
    "      --encoding=ENC    read listings as single-byte or utf-8, instead of\n"
    "                        telling from their bytes\n"
    "      --format=FORM     read listings (listing) or catalogs (po, pot)\n"
    "                        whatever their extension\n"
    "      --use-fuzzy       take fuzzy translations of a catalog too\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "A listing named - is read from standard input, and its table goes to\n"
    "standard output unless --output names a file.\n"
    "\n"
    "Exit status: 0 when every file was packed, 1 when one failed, 2 for a\n"
    "wrong command line.\n"
    "\n"
    "Example: qlnpack menu.txt options.txt\n";

std::string_view table_extension(const Request&) { return ".qln"; }

bool ends_with_ignoring_case(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  name.remove_prefix(name.size() - ending.size());
  return std::equal(name.begin(), name.end(), ending.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A catalog when --format says so, or else when its name ends in .po or .pot.
std::int64_t pack_named_file(const std::string& input, const std::string& output, const Request& options,
                             ConversionEvents& events) {
  const bool catalog = options.format.empty()
                           ? ends_with_ignoring_case(input, ".po") || ends_with_ignoring_case(input, ".pot")
                           : options.format != "listing";
  return (catalog ? pack_catalog_file : pack_file)(input, output, options, events);
}

const ArgumentProgram kProgram = {
    {"qlnpack", false, true, false}, pack_named_file, table_extension, 1, kHelp, kPackerVersion,
};

int run_dialogue(Console& console) {
  console.out << "qlnpack: packs a text listing into a string table\n"
              << kVersion << "\n"
              << "Enter a valid .txt file: \n"
              << std::flush;

  std::string typed_name;
  if (!read_typed_name(console, "qlnpack", typed_name)) return 1;
  const std::int64_t start = monotonic_ms();
  const std::string listing_name = derive_file_name(typed_name, ".txt");
  const std::string table_name = derive_file_name(listing_name, ".qln");

  ConversionEvents events;
  events.counted = [&console](std::int64_t Number) {
    console.out << "\nQuantity of strings: " << Number << "\n\n" << std::flush;
  };
  events.warned = [&console](const std::string& text) {
    console.err << "qlnpack: warning: " << text << "\n";
  };
  events.noted = [&console](const std::string& text) { console.err << "qlnpack: " << text << "\n"; };
  try {
    pack_file(listing_name, table_name, Request{}, events);
  } catch (const std::exception& error) {
    report_failure(console, "qlnpack", listing_name, error, 1);
    console.pause();
    return 1;
  }

  const auto elapsed = static_cast<std::int32_t>(monotonic_ms() - start);
  console.out << " time packing: " << format_seconds(elapsed) << " seconds\n" << std::flush;
  console.pause();
  return 0;
}

}  // namespace

int run_qlnpack(Console& console, const std::vector<std::string>& arguments) {
  if (arguments.empty()) return run_dialogue(console);
  const int status = run_arguments(console, kProgram, arguments);
  if (console.pause_after_arguments) console.pause();
  return status;
}

}  // namespace qln
