/*
 * Sets up the packer for its two ways of running: a dialogue that asks for one name, and an
 * argument mode that takes options and several inputs. run_qlnpack hands both descriptions,
 * kDialogue and kProgram, to dialogue_or_arguments. In argument mode pack_named_file turns the
 * request into PackOptions and picks the listing, catalog or sheet packer by format; the dialogue
 * goes straight to pack_file with default options. The help text is put together once, at
 * start-up, from the table of checks.
 */
#include "packer/qlnpack.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>

#include "format/translation_checks.h"
#include "format/version.h"
#include "program/argument_mode.h"
#include "program/dialogue.h"
#include "program/pack_file.h"
#include "program/program_main.h"

namespace qln {

namespace {

// Ends with the introduction to the list of checks, which help_text puts between this part and
// kHelpEnd. An option added to either part has to keep to the same columns by hand, as only the
// checks are wrapped by code.
constexpr std::string_view kHelpOptions =
    "Usage: qlnpack [OPTION]... [LISTING]...\n"
    "Pack each text listing (.txt) into a string table (.qln) beside it:\n"
    "menu.txt becomes menu.qln. Without arguments, asks for one name.\n"
    "Catalogs (.po, .pot) and sheets (.csv, .tsv, .xlsx) with the columns ID,\n"
    "Source and Translation are packed too.\n"
    "\n"
    "  -o, --output=FILE     write the table to FILE (one listing only; - is\n"
    "                        standard output)\n"
    "  -c, --check           read and check each listing, write nothing\n"
    "  -q, --quiet           print only errors and warnings\n"
    "      --encoding=ENC    read listings as single-byte or utf-8, instead of\n"
    "                        telling from their bytes\n"
    "      --format=FORM     read listings (listing), catalogs (po, pot) or\n"
    "                        sheets (csv, tsv, xlsx) whatever their extension\n"
    "      --use-fuzzy       take fuzzy translations of a catalog too\n"
    "      --sheet=NAME      read the sheet NAME of a workbook, not its first\n"
    "      --source=TABLE    the original table that the inputs translate: each\n"
    "                        table gets exactly its identifiers, in its order\n"
    "      --checks=LIST     run only these checks of each translated text\n"
    "                        against its original (by default all of them),\n"
    "                        separated by commas:\n";

constexpr std::string_view kHelpEnd =
    "      --max-length=N    warn of each text longer than N code units\n"
    "      --strict          make each finding of the checks an error, so that\n"
    "                        nothing is written\n"
    "      --threads=N       convert on N threads (by default one per processor;\n"
    "                        the output is the same whatever N is)\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "A listing named - is read from standard input, and its table goes to\n"
    "standard output unless --output names a file.\n"
    "\n"
    "Exit status: 0 when every file was packed, 1 when one failed, 2 for a\n"
    "wrong command line.\n"
    "\n"
    "Examples: qlnpack menu.txt options.txt\n"
    "          qlnpack fr.xlsx\n";

// The help, with a line or two for each check, wrapped to 80 columns.
std::string help_text() {
  // A name has the 12 columns from 26 to 38. The resize below pads a shorter one, but would cut a
  // longer one, and a name of exactly 12 would touch its description.
  constexpr std::size_t kNameColumn = 26, kTextColumn = 38, kWidth = 79;
  std::string help(kHelpOptions);
  for (const CheckName& check : kCheckNames) {
    std::string line = std::string(kNameColumn, ' ') + std::string(check.name);
    line.resize(kTextColumn, ' ');
    std::string_view words = check.description;
    bool first = true;
    while (!words.empty()) {
      const std::size_t space = words.find(' ');
      const std::string_view word = words.substr(0, space);
      // The 1 is the space before the word. A line of 70 characters still takes a word of 8, which
      // makes 79, but a word of 9 moves to the next line. The first word of a line is never moved,
      // so a word too long for the column gets a line to itself instead of leaving an empty one.
      if (!first && line.size() + 1 + word.size() > kWidth) {
        help += line + "\n";
        line = std::string(kTextColumn, ' ');
        first = true;
      }
      if (!first) line += ' ';
      line += word;
      first = false;
      // Without a further space this was the last word, and the empty view ends the loop.
      words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    }
    help += line + "\n";
  }
  return help + std::string(kHelpEnd);
}

// Has to stand before kProgram, which is initialised from it: objects in one source file are
// initialised in the order of their definitions.
const std::string kHelp = help_text();

std::string_view table_extension(const Request&) { return ".qln"; }

// Only the name is lowered, so the ending has to be given in lower case: MENU.PO ends with .po,
// but nothing would match .PO. The length test comes first because remove_prefix must not be asked
// for more than the name holds.
bool ends_with_ignoring_case(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  name.remove_prefix(name.size() - ending.size());
  return std::equal(name.begin(), name.end(), ending.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// What --format says, or else what the name's extension says: a catalog for
// .po and .pot, a sheet for .csv, .tsv and .xlsx, and else a listing.
FileFormat format_of(const std::string& input, const Request& request) {
  // A format given in the request wins over the extension, so menu.txt can be read as a catalog.
  if (request.format) return *request.format;
  // The order of the pairs does not matter, since whole endings are compared: menu.pot ends in
  // "pot", not in ".po".
  for (const auto& [extension, format] :
       {std::pair{".po", FileFormat::po}, std::pair{".pot", FileFormat::pot},
        std::pair{".csv", FileFormat::csv}, std::pair{".tsv", FileFormat::tsv},
        std::pair{".xlsx", FileFormat::xlsx}}) {
    if (ends_with_ignoring_case(input, extension)) return format;
  }
  // A name with any other extension, or with none, such as -, counts as a listing.
  return FileFormat::listing;
}

std::int64_t pack_named_file(const std::string& input, const std::string& output, const Request& request,
                             ConversionEvents& events) {
  PackOptions options;
  // A setting of the request reaches the packers only if it is copied here or in the switch below.
  options.check = request.check;
  options.encoding = request.encoding;
  options.use_fuzzy = request.use_fuzzy;
  options.source = request.source;
  options.checks = request.checks;
  options.strict = request.strict;
  options.threads = request.threads;
  const FileFormat format = format_of(input, request);
  // Refused before any file is opened, rather than ignoring the sheet's name. A .csv input fails
  // here as well, since it has no named sheets.
  if (request.sheet && format != FileFormat::xlsx) {
    throw std::runtime_error(about_input(input,
                                         "--sheet names a sheet of a workbook, and this is not read as one "
                                         "(its name does not end in .xlsx; --format=xlsx reads it so)"));
  }
  switch (format) {
    // Leaves the switch for pack_file at the end of the function; the other formats return from
    // within it.
    case FileFormat::listing:
      break;
    case FileFormat::po:
    case FileFormat::pot:
      return pack_catalog_file(input, output, options, events);
    case FileFormat::csv:
    case FileFormat::tsv:
      options.sheet = SheetFormat::csv;  // the separator is told from the header row
      return pack_sheet_file(input, output, options, events);
    case FileFormat::xlsx:
      options.sheet = SheetFormat::xlsx;
      options.sheet_name = request.sheet.value_or("");
      return pack_sheet_file(input, output, options, events);
  }
  return pack_file(input, output, options, events);
}

std::int64_t pack_typed_file(const std::string& listing_name, const std::string& table_name,
                             ConversionEvents& events) {
  // Does not look at the extension, so whatever name arrives here is read as a listing.
  return pack_file(listing_name, table_name, PackOptions{}, events);
}

// The values after the inner braces have no names and are matched by position, so they have to
// follow the order of the members of ArgumentProgram.
const ArgumentProgram kProgram = {
    {.program = "qlnpack",
     .takes_source = true,
     .takes_use_fuzzy = true,
     .source_of_any_input = true,
     .takes_checks = true,
     .takes_sheet = true},
    pack_named_file,
    table_extension,
    1,
    kHelp,
    kPackerVersion,
};

const Dialogue kDialogue = {
    .program = "qlnpack",
    .credit_line = "qlnpack: packs a text listing into a string table\n",
    .prompt = "\nEnter a valid .txt file: \n",
    .input_extension = ".txt",
    .output_extension = ".qln",
    .clock_before_names = true,
    .before_count = "\nQuantity of strings: ",
    .after_count = "\n\n",
    .time_label = " time packing: ",
    .rejection = "",
    .rejected_status = 1,
    .convert = pack_typed_file,
};

}  // namespace

int run_qlnpack(Console& console, const std::vector<std::string>& arguments) {
  return dialogue_or_arguments(console, arguments, kDialogue, kProgram);
}

}  // namespace qln
