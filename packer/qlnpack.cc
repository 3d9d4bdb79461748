#include "packer/qlnpack.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "format/translation_checks.h"
#include "format/version.h"
#include "program/argument_mode.h"
#include "program/dialogue.h"
#include "program/pack_file.h"
#include "program/program_main.h"

namespace qln {

namespace {

constexpr std::string_view kHelpOptions =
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
    "      --source=TABLE    the original table that the inputs translate: each\n"
    "                        table gets exactly its identifiers, in its order\n"
    "      --checks=LIST     run only these checks of each translated text\n"
    "                        against its original (by default all of them),\n"
    "                        separated by commas:\n";

constexpr std::string_view kHelpEnd =
    "      --max-length=N    warn of each text longer than N code units\n"
    "      --strict          make each finding of the checks an error, so that\n"
    "                        nothing is written\n"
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

// The help, with a line or two for each check, wrapped to 80 columns.
std::string help_text() {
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
      if (!first && line.size() + 1 + word.size() > kWidth) {
        help += line + "\n";
        line = std::string(kTextColumn, ' ');
        first = true;
      }
      if (!first) line += ' ';
      line += word;
      first = false;
      words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    }
    help += line + "\n";
  }
  return help + std::string(kHelpEnd);
}

const std::string kHelp = help_text();

std::string_view table_extension(const Request&) { return ".qln"; }

bool ends_with_ignoring_case(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  name.remove_prefix(name.size() - ending.size());
  return std::equal(name.begin(), name.end(), ending.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A catalog when --format says so, or else when its name ends in .po or .pot.
std::int64_t pack_named_file(const std::string& input, const std::string& output, const Request& request,
                             ConversionEvents& events) {
  const bool catalog = request.format
                           ? *request.format == FileFormat::po || *request.format == FileFormat::pot
                           : ends_with_ignoring_case(input, ".po") || ends_with_ignoring_case(input, ".pot");
  const PackOptions options{.check = request.check,
                            .encoding = request.encoding,
                            .use_fuzzy = request.use_fuzzy,
                            .source = request.source,
                            .checks = request.checks,
                            .strict = request.strict};
  return (catalog ? pack_catalog_file : pack_file)(input, output, options, events);
}

std::int64_t pack_typed_file(const std::string& listing_name, const std::string& table_name,
                             ConversionEvents& events) {
  return pack_file(listing_name, table_name, PackOptions{}, events);
}

const ArgumentProgram kProgram = {
    {.program = "qlnpack",
     .takes_source = true,
     .takes_use_fuzzy = true,
     .source_of_any_input = true,
     .takes_checks = true},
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
