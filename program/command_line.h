// The command line both programs share: GNU-style options and file names in,
// a request or a usage error out. Parsing touches no file and prints nothing,
// so that a usage error is known before any file is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format/listing_format.h"
#include "format/translation_checks.h"

namespace qln {

// The name that stands for standard input as an input and standard output
// as an output.
inline constexpr std::string_view kStandardStream = "-";

// The options a program takes beyond those both take (-o, -c, -q, -h, -V,
// --encoding, --format, --threads).
struct ProgramOptions {
  std::string_view program;  // "qlnpack", as its messages start
  bool takes_source = false;
  bool takes_use_fuzzy = false;
  bool takes_no_backup = false;
  // The packer's --source is the original of any input, and its checks of
  // translations (--checks, --max-length, --strict) go with it.
  bool source_of_any_input = false;
  bool takes_checks = false;
  bool takes_language = false;  // --language, of a catalog written
  bool takes_sheet = false;
};

// What --format names: the form of a listing, catalog or sheet, whatever its
// file's extension.
enum class FileFormat { listing, po, pot, csv, tsv, xlsx };

// The formats that --source pairs a translated table into: a PO catalog and
// the sheets.
bool pairs_with_source(FileFormat format);

struct Request {
  std::vector<std::string> inputs;
  std::optional<std::string> output;
  bool check = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  ListingEncoding encoding = ListingEncoding::detect;  // detect: none given
  std::optional<FileFormat> format;                    // none given: by extension, or a listing
  std::optional<std::string> source;
  bool use_fuzzy = false;
  bool no_backup = false;
  CheckOptions checks;  // --checks, --max-length
  bool strict = false;
  std::optional<std::string> language;  // "pt_BR"
  std::optional<std::string> sheet;     // a workbook's sheet by name; none given: the first
  unsigned threads = 0;                 // 0: none given, as many as the machine offers
};

// The most --threads takes.
inline constexpr unsigned kMostThreadsAsked = 1024;

// What is wrong with the command line, in one line without the program's name.
struct UsageError {
  std::string message;
};

// `arguments` are those after the program's own name.
std::variant<Request, UsageError> parse_command_line(const ProgramOptions& options,
                                                     const std::vector<std::string>& arguments);

}  // namespace qln
