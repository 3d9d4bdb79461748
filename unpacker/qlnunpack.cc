/*
 * Connects the unpacking functions to the shared command-line and dialogue code. run_qlnunpack
 * passes two constant tables, kDialogue and kProgram, to dialogue_or_arguments, which follows one
 * of them depending on the arguments. The argument route reaches unpack_named_file, which copies
 * the request into options and picks the listing, catalog or sheet unpacker by format. The
 * dialogue route reaches unpack_typed_file, which writes a listing with default options. Both
 * tables carry kRejectedStatus, so a file that is no string table ends either route with the same
 * status.
 */
#include "unpacker/qlnunpack.h"

#include <string>

#include "format/unpack_catalog.h"
#include "format/version.h"
#include "program/argument_mode.h"
#include "program/dialogue.h"
#include "program/process.h"
#include "program/program_main.h"
#include "program/unpack_file.h"

namespace qln {

namespace {

// The formats and extensions promised here are carried out by listing_extension and
// unpack_named_file, so a new format has to be added in all three places.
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
    "      --format=FORM     write a listing (listing, .txt), a catalog (po, .po),\n"
    "                        a template (pot, .pot) or a sheet with the columns\n"
    "                        ID, Source and Translation (csv, tsv, xlsx)\n"
    "      --source=TABLE    with --format=po, csv, tsv or xlsx: the original\n"
    "                        table, whose texts become the msgid or the Source\n"
    "      --language=LL     with --format=po: the catalog's language, ll or\n"
    "                        ll_CC (such as pt or pt_BR)\n"
    "      --no-backup       keep no FILE.bak of a listing, catalog or sheet\n"
    "                        that it replaces with other bytes\n"
    "      --threads=N       convert on N threads (by default one per processor;\n"
    "                        the output is the same whatever N is)\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "A table named - is read from standard input, and its listing goes to\n"
    "standard output unless --output names a file.\n"
    "\n"
    "A catalog is dated by its tables' modification times, or by\n"
    "SOURCE_DATE_EPOCH when it is set.\n"
    "\n"
    "Exit status: 0 when every file was unpacked, 1 when one failed, 255 when\n"
    "it was no string table, 2 for a wrong command line.\n"
    "\n"
    "Examples: qlnunpack -o - menu.qln | grep Start\n"
    "          qlnunpack --format=xlsx --source=en.qln fr.qln\n";

// Gives the extension, dot included, for the output name. A request without a format counts as a
// listing and yields .txt, the same default that unpack_named_file uses; the two must agree, or a
// file would get the wrong extension for its contents.
std::string_view listing_extension(const Request& request) {
  switch (request.format.value_or(FileFormat::listing)) {
    case FileFormat::listing:
      return ".txt";
    case FileFormat::po:
      return ".po";
    case FileFormat::pot:
      return ".pot";
    case FileFormat::csv:
      return ".csv";
    case FileFormat::tsv:
      return ".tsv";
    case FileFormat::xlsx:
      return ".xlsx";
  }
  return ".txt";  // not reached: the switch names every format
}

// Runs one conversion and passes on the number that the chosen unpacker returns. The switch has no
// default label, so a compiler that checks enum switches can point out a format without a branch.
std::int64_t unpack_named_file(const std::string& input, const std::string& output, const Request& request,
                               ConversionEvents& events) {
  UnpackOptions options{
      .check = request.check,
      .encoding = request.encoding,
      .no_backup = request.no_backup,
      .source = request.source,
      .language = request.language,
      .date = std::nullopt,  // a catalog's, below
      .threads = request.threads,
  };
  switch (request.format.value_or(FileFormat::listing)) {
    case FileFormat::listing:
      break;
    case FileFormat::po:
    case FileFormat::pot:
      // Only po and pot reach this line, so whatever is not pot is po.
      options.catalog = request.format == FileFormat::pot ? CatalogKind::pot : CatalogKind::po;
      // Read for catalogs alone; listings and sheets leave the date unset.
      options.date = source_date_epoch();
      return unpack_catalog_file(input, output, options, events);
    case FileFormat::csv:
    case FileFormat::tsv:
    case FileFormat::xlsx:
      // With three labels leading here, xlsx is what remains once csv and tsv are ruled out.
      options.sheet = request.format == FileFormat::csv   ? SheetFormat::csv
                      : request.format == FileFormat::tsv ? SheetFormat::tsv
                                                          : SheetFormat::xlsx;
      return unpack_sheet_file(input, output, options, events);
  }
  return unpack_file(input, output, options, events);
}

// Has the signature that the dialogue's convert member needs. The dialogue offers no options, so a
// default UnpackOptions stands in for a request.
std::int64_t unpack_typed_file(const std::string& table_name, const std::string& listing_name,
                               ConversionEvents& events) {
  return unpack_file(table_name, listing_name, UnpackOptions{}, events);
}

const ArgumentProgram kProgram = {
    {.program = "qlnunpack", .takes_source = true, .takes_no_backup = true, .takes_language = true},
    unpack_named_file,
    listing_extension,
    kRejectedStatus,
    kHelp,
    kUnpackerVersion,
};

// The texts are joined as they stand, so their line breaks matter. The prompt starts with a
// newline because that is what ends the version line before it, and after_count ends the count's
// line, giving "Quantity of strings: 2", then " time unpacking: " on the next line.
const Dialogue kDialogue = {
    .program = "qlnunpack",
    .credit_line = "qlnunpack: unpacks a string table into a text listing\n",
    .prompt = "\nEnter a valid .qln file without extension: \n",
    .input_extension = ".qln",
    .output_extension = ".txt",
    .clock_before_names = false,
    .before_count = "Quantity of strings: ",
    .after_count = "\n",
    .time_label = " time unpacking: ",
    .rejection = "Entered Filename isn't Quillane\n",
    .rejected_status = kRejectedStatus,
    .convert = unpack_typed_file,
};

}  // namespace

int run_qlnunpack(Console& console, const std::vector<std::string>& arguments) {
  return dialogue_or_arguments(console, arguments, kDialogue, kProgram);
}

}  // namespace qln
