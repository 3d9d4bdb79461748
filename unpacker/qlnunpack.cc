#include "unpacker/qlnunpack.h"

#include <exception>
#include <istream>
#include <ostream>
#include <string>

#include "format/listing_format.h"
#include "format/unpack_catalog.h"
#include "program/argument_mode.h"
#include "program/file_name.h"
#include "program/process.h"
#include "program/unpack_file.h"

namespace qln {

namespace {

constexpr std::string_view kHelp =
    "Usage: qlnunpack [OPTION]... [TABLE]...\n"
    "Unpack each string table (.qln) into a text listing (.txt) beside it:\n"
    "menu.qln becomes menu.txt. Without arguments, asks for one name.\n"
    "\n"
    "  -o, --output=FILE     write the listing to FILE (one table only; - is\n"
    "                        standard output)\n"
    "  -c, --check           read and check each table, write nothing\n"
    "  -q, --quiet           print only errors and warnings\n"
    "      --encoding=ENC    write listings single-byte or utf-8, instead of\n"
    "                        the single-byte form wherever it carries the table\n"
    "      --format=FORM     write a listing (listing, .txt), a catalog (po, .po)\n"
    "                        or a template (pot, .pot)\n"
    "      --source=TABLE    with --format=po: the original table, whose texts\n"
    "                        become the msgid of each entry\n"
    "      --no-backup       keep no FILE.bak of a listing or catalog that it\n"
    "                        replaces with other bytes\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "A table named - is read from standard input, and its listing goes to\n"
    "standard output unless --output names a file.\n"
    "\n"
    "Exit status: 0 when every file was unpacked, 1 when one failed, 255 when\n"
    "it was no string table, 2 for a wrong command line.\n"
    "\n"
    "Example: qlnunpack -o - menu.qln | grep Start\n";

std::string_view listing_extension(const Request& request) {
  if (request.format == "po") return ".po";
  if (request.format == "pot") return ".pot";
  return ".txt";
}

std::int64_t unpack_named_file(const std::string& input, const std::string& output, const Request& options,
                               ConversionEvents& events) {
  const bool catalog = options.format == "po" || options.format == "pot";
  return (catalog ? unpack_catalog_file : unpack_file)(input, output, options, events);
}

const ArgumentProgram kProgram = {
    {"qlnunpack", true, false, true},
    unpack_named_file,
    listing_extension,
    kRejectedStatus,
    kHelp,
    kUnpackerVersion,
};

int run_dialogue(Console& console) {
  console.out << "qlnunpack: unpacks a string table into a text listing\n"
              << kVersion << "\nEnter a valid .qln file without extension: \n"
              << std::flush;

  std::string typed_name;
  if (!read_typed_name(console, "qlnunpack", typed_name)) return 1;
  const std::string table_name = derive_file_name(typed_name, ".qln");
  const std::string listing_name = derive_file_name(table_name, ".txt");
  const std::int64_t start = monotonic_ms();

  ConversionEvents events;
  events.counted = [&console](std::int64_t Number) {
    console.out << "Quantity of strings: " << Number << "\n" << std::flush;
  };
  events.warned = [&console](const std::string& text) {
    console.err << "qlnunpack: warning: " << text << "\n";
  };
  events.noted = [&console](const std::string& text) { console.err << "qlnunpack: " << text << "\n"; };
  try {
    unpack_file(table_name, listing_name, Request{}, events);
  } catch (const NotATable& error) {
    console.out << "Entered Filename isn't Quillane\n" << std::flush;
    console.err << "qlnunpack: " << error.what() << "\n";
    console.pause();
    return kRejectedStatus;
  } catch (const std::exception& error) {
    report_failure(console, "qlnunpack", table_name, error, kRejectedStatus);
    console.pause();
    return 1;
  }

  const auto elapsed = static_cast<std::int32_t>(monotonic_ms() - start);
  console.out << " time unpacking: " << format_seconds(elapsed) << " seconds\n" << std::flush;
  console.pause();
  return 0;
}

}  // namespace

int run_qlnunpack(Console& console, const std::vector<std::string>& arguments) {
  if (arguments.empty()) return run_dialogue(console);
  const int status = run_arguments(console, kProgram, arguments);
  if (console.pause_after_arguments) console.pause();
  return status;
}

}  // namespace qln
