/*
 * Turns the words of a command line into a Request, or into a UsageError with a message of one
 * line. The option table is built from what the program takes, getopt_long walks a copy of the
 * words, and values with a fixed form are checked as they are read. Rules between options are
 * checked only after the loop, because options may come in any order. getopt_long keeps its state
 * in global variables, so two parses must not run at the same time.
 */
#include "program/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <span>

namespace qln {

namespace {

// Codes for options without a short letter. They start at 256, above every character code, so that
// they cannot collide with 'o' or with the ':' and '?' that getopt_long returns for errors.
enum LongOnly : int {
  kEncoding = 256,
  kFormat,
  kSource,
  kUseFuzzy,
  kNoBackup,
  kChecks,
  kMaxLength,
  kStrict,
  kLanguage,
  kSheet,
  kThreads
};

// An option the program does not take is left out of the table, and so is reported as
// unrecognized. getopt_long also accepts unambiguous beginnings of long names, so a new entry can
// make a shortened form ambiguous; a full name still wins, as --check does beside --checks.
std::vector<option> options_of(const ProgramOptions& program) {
  std::vector<option> list = {
      {"output", required_argument, nullptr, 'o'},
      {"check", no_argument, nullptr, 'c'},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"encoding", required_argument, nullptr, kEncoding},
      {"format", required_argument, nullptr, kFormat},
      {"threads", required_argument, nullptr, kThreads},
  };
  if (program.takes_source) list.push_back({"source", required_argument, nullptr, kSource});
  if (program.takes_use_fuzzy) list.push_back({"use-fuzzy", no_argument, nullptr, kUseFuzzy});
  if (program.takes_no_backup) list.push_back({"no-backup", no_argument, nullptr, kNoBackup});
  if (program.takes_checks) {
    list.push_back({"checks", required_argument, nullptr, kChecks});
    list.push_back({"max-length", required_argument, nullptr, kMaxLength});
    list.push_back({"strict", no_argument, nullptr, kStrict});
  }
  if (program.takes_language) list.push_back({"language", required_argument, nullptr, kLanguage});
  if (program.takes_sheet) list.push_back({"sheet", required_argument, nullptr, kSheet});
  // getopt_long finds the end of the table by this entry of zeros, so it must stay last.
  list.push_back({nullptr, 0, nullptr, 0});
  return list;
}

// The word getopt_long has just read.
std::string last_word(const std::vector<char*>& argv) {
  // optind is the index of the next word, so the finished one stands just before it. The bounds
  // also keep the null pointer that ends argv from being made into a string.
  return optind >= 1 && static_cast<std::size_t>(optind) < argv.size()
             ? argv[static_cast<std::size_t>(optind - 1)]
             : "";
}

// A word as a one-line message shows it: control bytes as escapes.
std::string shown(std::string_view word) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (char c : word) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control byte. As
    // unsigned it is copied unchanged, which keeps UTF-8 names readable, while a newline becomes
    // "\x0a".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    } else {
      text += c;
    }
  }
  return text;
}

// The words an option's value may be, each with what it stands for.
template <typename Value>
struct Choice {
  std::string_view word;
  Value value;
};

// The order here is also the order in which an error message lists the words.
constexpr Choice<ListingEncoding> kEncodings[] = {
    {"single-byte", ListingEncoding::single_byte},
    {"utf-8", ListingEncoding::utf8},
};

constexpr Choice<FileFormat> kFormats[] = {
    {"listing", FileFormat::listing}, {"po", FileFormat::po},   {"pot", FileFormat::pot},
    {"csv", FileFormat::csv},         {"tsv", FileFormat::tsv}, {"xlsx", FileFormat::xlsx},
};

template <typename Value>
std::optional<Value> chosen(std::span<const Choice<Value>> choices, std::string_view word) {
  // The match is exact: capitals and shortened words are refused.
  for (const Choice<Value>& choice : choices) {
    if (choice.word == word) return choice.value;
  }
  return std::nullopt;
}

// "listing, po or pot"
template <typename Value>
std::string listed(std::span<const Choice<Value>> choices) {
  std::string text;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The first word gets nothing before it, even when it is also the last, so a single choice
    // stands bare.
    text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + std::string(choices[i].word);
  }
  return text;
}

// `word` given to --encoding or --format (`option`), which takes only `choices`.
template <typename Value>
UsageError invalid(std::string_view option, std::string_view word, std::span<const Choice<Value>> choices) {
  // For example: invalid encoding 'latin' (single-byte or utf-8).
  return UsageError{"invalid " + std::string(option) + " '" + shown(word) + "' (" + listed(choices) + ")"};
}

// A count of threads: digits alone, 1 to kMostThreadsAsked.
std::optional<unsigned> thread_count(std::string_view word) {
  unsigned count = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), count);
  // from_chars stops at the first character that is no digit, so `end` must be the end of the
  // word: "4x" is refused. A number too large for unsigned comes back as an error.
  if (error != std::errc{} || end != word.data() + word.size() || word.empty() || word[0] == '+' ||
      count == 0 || count > kMostThreadsAsked) {
    return std::nullopt;
  }
  return count;
}

// A length in code units: decimal digits, at most the longest text a
// record holds.
std::optional<std::size_t> max_length_of(std::string_view word) {
  constexpr std::size_t kLongestText = 2147483646;
  // The limit has ten digits, so a longer word is refused before any arithmetic. Leading zeros
  // count: "00000000005" has eleven digits and fails.
  if (word.empty() || word.size() > 10) return std::nullopt;
  std::size_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value > kLongestText) return std::nullopt;
  return value;
}

// True for an empty word too, so the caller checks the length first.
bool lower_letters(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A language as gettext names one: two or three lower-case letters (ISO
// 639), then maybe "_" and a country of two capitals or a region of three
// digits (ISO 3166, UN M.49), then maybe "@" and a variant ("sr_RS@latin").
bool is_language(std::string_view word) {
  // The word is taken apart from its end: "sr_RS@latin" loses "latin" here, which leaves "sr_RS",
  // then splits into "sr" and "RS". An "@" with nothing after it is refused.
  const std::size_t at = word.find('@');
  if (at != std::string_view::npos) {
    const std::string_view variant = word.substr(at + 1);
    if (variant.empty() || !std::all_of(variant.begin(), variant.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) {
      return false;
    }
    word = word.substr(0, at);
  }
  const std::string_view language = word.substr(0, word.find('_'));
  if (language.size() < 2 || language.size() > 3 || !lower_letters(language)) return false;
  // Equal sizes mean that there was no "_". Past this line there is one, so the substr after it
  // starts within the word or at its end.
  if (language.size() == word.size()) return true;
  const std::string_view country = word.substr(language.size() + 1);
  const auto all = [&](char low, char high) {
    return std::all_of(country.begin(), country.end(), [&](char c) { return c >= low && c <= high; });
  };
  // "es_419" passes by its three digits and "pt_BR" by its two capitals. "pt_" leaves an empty
  // country, which fits neither size.
  return (country.size() == 2 && all('A', 'Z')) || (country.size() == 3 && all('0', '9'));
}

}  // namespace

// The formats that allow --source in a program that does not take it for any input. A listing and
// a pot are not among them.
bool pairs_with_source(FileFormat format) {
  return format == FileFormat::po || format == FileFormat::csv || format == FileFormat::tsv ||
         format == FileFormat::xlsx;
}

std::variant<Request, UsageError> parse_command_line(const ProgramOptions& program,
                                                     const std::vector<std::string>& arguments) {
  const std::vector<option> list = options_of(program);
  // getopt_long permutes and keeps pointers into the vector it is given, so
  // it gets copies; argv[0] is the program's name, as in main's.
  std::vector<std::string> words;
  // Room for the program's name and all the arguments.
  words.reserve(arguments.size() + 1);
  words.emplace_back(program.program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Taken only once `words` is complete: if the vector grew afterwards, its strings would move and
  // these pointers would dangle.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Request request;
  // optind 0 makes the C library start afresh, as each call must; opterr 0
  // keeps its own messages away, since ours name the program the same way.
  optind = 0;
  opterr = 0;
  const int argc = static_cast<int>(words.size());
  for (;;) {
    // The leading ':' makes a missing value come back as ':' instead of '?', so that the two
    // errors get their own messages. Words that are not options are moved behind the options.
    const int code = getopt_long(argc, argv.data(), ":o:cqhV", list.data(), nullptr);
    if (code == -1) break;
    switch (code) {
      case 'o':
        // Copied, since optarg points into `words`, which ends with this call. When the option is
        // repeated, the last value stands.
        request.output = optarg;
        break;
      case 'c':
        request.check = true;
        break;
      case 'q':
        request.quiet = true;
        break;
      case 'h':
        request.help = true;
        break;
      case 'V':
        request.version = true;
        break;
      case kEncoding: {
        const std::optional<ListingEncoding> encoding = chosen<ListingEncoding>(kEncodings, optarg);
        if (!encoding) return invalid<ListingEncoding>("encoding", optarg, kEncodings);
        request.encoding = *encoding;
        break;
      }
      case kFormat:
        // Stays empty when --format is not given, which later checks tell apart from each named
        // format.
        request.format = chosen<FileFormat>(kFormats, optarg);
        if (!request.format) return invalid<FileFormat>("format", optarg, kFormats);
        break;
      case kThreads: {
        const std::optional<unsigned> count = thread_count(optarg);
        if (!count) {
          return UsageError{"invalid threads '" + shown(optarg) + "' (a number from 1 to " +
                            std::to_string(kMostThreadsAsked) + ")"};
        }
        request.threads = *count;
        break;
      }
      case kSource:
        request.source = optarg;
        break;
      case kUseFuzzy:
        request.use_fuzzy = true;
        break;
      case kNoBackup:
        request.no_backup = true;
        break;
      case kChecks: {
        // Yields either the set of checks or an error, whose text goes through shown so that
        // control bytes cannot break the message's line.
        auto checks = parse_check_list(optarg);
        if (const auto* error = std::get_if<CheckListError>(&checks))
          return UsageError{shown(error->message)};
        request.checks.checks = std::get<CheckSet>(checks);
        break;
      }
      case kMaxLength:
        request.checks.max_length = max_length_of(optarg);
        // Asks whether there is a value, not whether it is zero: 0 is a valid length.
        if (!request.checks.max_length) {
          return UsageError{"invalid max-length '" + shown(optarg) +
                            "' (a number of code units, from 0 to 2147483646)"};
        }
        break;
      case kStrict:
        request.strict = true;
        break;
      case kLanguage:
        if (!is_language(optarg)) {
          return UsageError{"invalid language '" + shown(optarg) + "' (ll or ll_CC, such as pt or pt_BR)"};
        }
        request.language = optarg;
        break;
      case kSheet:
        request.sheet = optarg;
        break;
      case ':': {
        // A long option is named by its word, as in "option '--output' requires a value", and a
        // short one by the letter in optopt, as in '-o'.
        const std::string word = last_word(argv);
        // MinGW's getopt_long says so for "--help=3" too.
        if (word.rfind("--", 0) == 0 && word.find('=') != std::string::npos) {
          return UsageError{"option '" + shown(word.substr(0, word.find('='))) + "' takes no value"};
        }
        return UsageError{
            "option '" +
            shown(word.rfind("--", 0) == 0 ? word : std::string("-") + static_cast<char>(optopt)) +
            "' requires a value"};
      }
      default: {
        // A long option is named by its word, a short one by its letter,
        // which may stand in a cluster such as -qx.
        const std::string word = last_word(argv);
        // For a known option given a value it does not take, optopt holds that option's code:
        // "--quiet=1" ends here. For an unknown long option it is 0, so "--bogus=1" goes on to the
        // next test and is reported as '--bogus'.
        if (optopt != 0 && word.rfind("--", 0) == 0 && word.find('=') != std::string::npos) {
          return UsageError{"option '" + shown(word.substr(0, word.find('='))) + "' takes no value"};
        }
        if (optopt == 0 || word.rfind("--", 0) == 0) {
          return UsageError{"unrecognized option '" + shown(word.substr(0, word.find('='))) + "'"};
        }
        return UsageError{"invalid option -- '" + shown(std::string(1, static_cast<char>(optopt))) + "'"};
      }
    }
  }
  // After the loop optind stands at the first word that is no option, and the rest up to argc are
  // inputs in the order given.
  for (int i = optind; i < argc; ++i) request.inputs.emplace_back(argv[static_cast<std::size_t>(i)]);

  // Help and version skip the rules between options, so "--help --language=pt" works without
  // --format. A malformed value has already been refused in the loop.
  if (request.help || request.version) return request;
  // Counts the words as typed; run_arguments counts again once wildcards are expanded.
  if (request.inputs.size() > 1 && request.output) {
    return UsageError{"--output names one file, but " + std::to_string(request.inputs.size()) +
                      " inputs are given"};
  }
  // Without source_of_any_input, --source is refused both when --format is missing and when it
  // names a format that has no use for it, such as pot.
  if (request.source && !program.source_of_any_input &&
      !(request.format && pairs_with_source(*request.format))) {
    return UsageError{"--source needs --format=po, csv, tsv or xlsx"};
  }
  // An empty format is unequal to po, so --language without any --format is refused too.
  if (request.language && request.format != FileFormat::po) return UsageError{"--language needs --format=po"};
  // Here a missing format passes, unlike for --language, because the names of the files may still
  // tell that they are workbooks.
  if (request.sheet && request.format && *request.format != FileFormat::xlsx) {
    return UsageError{"--sheet needs a workbook: --format=xlsx, or no --format and names that end in .xlsx"};
  }
  // "--output=" is a value forgotten, as much as a missing one.
  if (request.output && request.output->empty()) return UsageError{"option '--output' requires a file name"};
  // An option that was not given has no value at all, so an empty one can only have been typed, as
  // in "--source=".
  if (request.source && request.source->empty()) return UsageError{"option '--source' requires a file name"};
  if (request.sheet && request.sheet->empty()) return UsageError{"option '--sheet' requires a sheet's name"};
  return request;
}

}  // namespace qln
