/*
 * Checks one parser under two sets of allowed options: argument lists go in, and a filled request
 * or a one-line usage error comes out. Accepting cases go through a helper that unwraps the
 * request, while rejecting cases call the parser directly and compare the complete message, so a
 * change of wording there has to be made here as well. The option sets are constants that the
 * tests share, and no test leaves anything behind that another one needs.
 */
#include "program/command_line.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

// As the programs give them.
const ProgramOptions kUnpacker{
    .program = "qlnunpack", .takes_source = true, .takes_no_backup = true, .takes_language = true};
// Leaves takes_no_backup and takes_language false, so the parser must refuse --no-backup and
// --language here, as the error table expects. With source_of_any_input set, --source goes with
// fr.po without a --format, where kUnpacker asks for one.
const ProgramOptions kPacker{.program = "qlnpack",
                             .takes_source = true,
                             .takes_use_fuzzy = true,
                             .source_of_any_input = true,
                             .takes_checks = true,
                             .takes_sheet = true};

// A usage error is recorded as a failure with its message, and an empty Request is returned. The
// test then goes on comparing default values instead of ending in the exception that std::get
// would throw.
Request parsed(const ProgramOptions& program, const std::vector<std::string>& arguments) {
  auto result = parse_command_line(program, arguments);
  if (auto* usage = std::get_if<UsageError>(&result)) {
    ADD_FAILURE() << usage->message;
    return {};
  }
  return std::get<Request>(result);
}

TEST(CommandLine, TakesOptionsInEveryGnuForm) {
  Request request = parsed(kUnpacker, {"-o", "out.txt", "menu.qln"});
  // An optional equals a plain value only when it holds one, so this also fails when no output was
  // taken at all.
  EXPECT_EQ(request.output, "out.txt");
  EXPECT_EQ(request.inputs, std::vector<std::string>{"menu.qln"});

  // Each spelling must give the same request: the value joined by =, as a word of its own, or
  // glued to the short letter, the option after the input name, and the shortened --out, which
  // fits no other option used in these tests.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--output=out.txt", "menu.qln"},
           {"--output", "out.txt", "menu.qln"},
           {"-oout.txt", "menu.qln"},
           {"menu.qln", "-o", "out.txt"},
           {"--out=out.txt", "menu.qln"},
       }) {
    request = parsed(kUnpacker, arguments);
    EXPECT_EQ(request.output, "out.txt") << arguments[0];
    EXPECT_EQ(request.inputs, std::vector<std::string>{"menu.qln"}) << arguments[0];
  }

  // -cq sets two flags with one word, and --format takes the following word while --encoding and
  // --source carry their values after =. A lone - is an input and not an option, and the inputs
  // keep their order.
  request = parsed(kUnpacker, {"-cq", "--encoding=utf-8", "--format", "po", "--source=en.qln", "--no-backup",
                               "a.qln", "-", "b.qln"});
  EXPECT_TRUE(request.check);
  EXPECT_TRUE(request.quiet);
  EXPECT_EQ(request.encoding, ListingEncoding::utf8);
  EXPECT_EQ(request.format, FileFormat::po);
  EXPECT_EQ(request.source, "en.qln");
  EXPECT_TRUE(request.no_backup);
  EXPECT_EQ(request.inputs, (std::vector<std::string>{"a.qln", "-", "b.qln"}));

  // Every word after -- is an input, so -q and --help are file names here and set no flag, while
  // --use-fuzzy before it still counts.
  request = parsed(kPacker, {"--use-fuzzy", "--", "-q", "--help"});
  EXPECT_TRUE(request.use_fuzzy);
  EXPECT_FALSE(request.quiet);
  EXPECT_FALSE(request.help);
  EXPECT_EQ(request.inputs, (std::vector<std::string>{"-q", "--help"}));

  EXPECT_TRUE(parsed(kPacker, {"-h"}).help);
  EXPECT_TRUE(parsed(kPacker, {"--version"}).version);
  // Help is given even beside what would be a usage error.
  EXPECT_TRUE(parsed(kPacker, {"--help", "-o", "x", "a", "b"}).help);
}

TEST(CommandLine, TypesEveryEncodingAndFormat) {
  // The empty format is kept apart from an explicit listing, so that later code can still go by
  // the file's extension.
  const Request none = parsed(kUnpacker, {"a.qln"});
  EXPECT_EQ(none.encoding, ListingEncoding::detect);
  EXPECT_EQ(none.format, std::nullopt);
  // std::pair deduces const char* from each literal whatever its length, so the pairs have one
  // type and fit in one braced list.
  for (const auto& [word, encoding] :
       {std::pair{"single-byte", ListingEncoding::single_byte}, std::pair{"utf-8", ListingEncoding::utf8}}) {
    EXPECT_EQ(parsed(kPacker, {std::string("--encoding=") + word, "a.txt"}).encoding, encoding) << word;
  }
  for (const auto& [word, format] :
       {std::pair{"listing", FileFormat::listing}, std::pair{"po", FileFormat::po},
        std::pair{"pot", FileFormat::pot}, std::pair{"csv", FileFormat::csv},
        std::pair{"tsv", FileFormat::tsv}, std::pair{"xlsx", FileFormat::xlsx}}) {
    EXPECT_EQ(parsed(kPacker, {"--format", word, "a.txt"}).format, format) << word;
  }
  // A translation pairs with its source into a catalog or a sheet.
  for (const char* word : {"po", "csv", "tsv", "xlsx"}) {
    // listing and pot are missing from this loop because the error table expects --source to be
    // refused with them.
    EXPECT_EQ(parsed(kUnpacker, {std::string("--format=") + word, "--source=en.qln", "a.qln"}).source,
              "en.qln");
  }
  // A workbook's sheet, by --format or for the names that end in .xlsx.
  EXPECT_EQ(parsed(kPacker, {"--sheet=Strings", "fr.xlsx"}).sheet, "Strings");
  // The name - has no extension to judge by, so here it is --format=xlsx that permits --sheet.
  EXPECT_EQ(parsed(kPacker, {"--format=xlsx", "--sheet", "My sheet", "-"}).sheet, "My sheet");
  EXPECT_EQ(parsed(kPacker, {"fr.xlsx"}).sheet, std::nullopt);
  // The last one given counts, as for every option.
  EXPECT_EQ(parsed(kPacker, {"--format=po", "--format=listing", "a.txt"}).format, FileFormat::listing);
}

TEST(CommandLine, TakesACountOfThreads) {
  // 0 can only mean that no count was given, since an explicit --threads=0 is refused below.
  EXPECT_EQ(parsed(kPacker, {"a.txt"}).threads, 0u);
  EXPECT_EQ(parsed(kPacker, {"--threads=1", "a.txt"}).threads, 1u);
  EXPECT_EQ(parsed(kUnpacker, {"--threads", "8", "a.qln"}).threads, 8u);
  EXPECT_EQ(parsed(kUnpacker, {"--threads=1024", "a.qln"}).threads, 1024u);
  // 1 and 1024 pass above, and their neighbours 0 and 1025 must fail. 99999999999 does not fit in
  // 32 bits, so a count that wrapped around would show up here. The signs, the trailing letter and
  // the leading space are refused although strtoul would read a number from each of those words.
  for (const char* word : {"0", "", "-1", "+2", "2x", "1025", "99999999999", " 3"}) {
    auto result = parse_command_line(kPacker, {std::string("--threads=") + word, "a.txt"});
    // get_if gives a pointer into result, or null when it holds a Request, so result has to be a
    // variable that outlives usage.
    const auto* usage = std::get_if<UsageError>(&result);
    // ASSERT_NE leaves the test at once, because the next line would otherwise read through a null
    // pointer.
    ASSERT_NE(usage, nullptr) << word;
    EXPECT_EQ(usage->message, std::string("invalid threads '") + word + "' (a number from 1 to 1024)");
  }
}

TEST(CommandLine, NamesWhatIsWrong) {
  struct Case {
    // The same words can fail differently for each program: --language=ru is unrecognized for
    // kPacker, but for kUnpacker it only lacks --format=po.
    const ProgramOptions* program;
    std::vector<std::string> arguments;
    std::string message;
  };
  // The rows fix details that are easy to lose. A missing value is reported under the spelling
  // used (-o), an empty one under the long name (--output) even when -o was typed. --frobnicate=3
  // is reported without its value, and -qx names only the x. Of printf,prinf only the unknown name
  // is quoted.
  const Case cases[] = {
      {&kPacker, {"--frobnicate"}, "unrecognized option '--frobnicate'"},
      {&kPacker, {"--frobnicate=3", "a.txt"}, "unrecognized option '--frobnicate'"},
      {&kPacker, {"-x"}, "invalid option -- 'x'"},
      {&kPacker, {"--help=3"}, "option '--help' takes no value"},
      {&kPacker, {"--check=yes", "a.txt"}, "option '--check' takes no value"},
      // A message stays one line whatever the word holds.
      {&kPacker, {"--fo\nxt"}, "unrecognized option '--fo\\x0axt'"},
      {&kPacker, {"--encoding=\r"}, "invalid encoding '\\x0d' (single-byte or utf-8)"},
      {&kPacker, {"-qx", "a.txt"}, "invalid option -- 'x'"},
      {&kPacker, {"a.txt", "-o"}, "option '-o' requires a value"},
      {&kPacker, {"a.txt", "--output"}, "option '--output' requires a value"},
      {&kPacker, {"--encoding"}, "option '--encoding' requires a value"},
      {&kPacker, {"--output=", "a.txt"}, "option '--output' requires a file name"},
      {&kUnpacker, {"-o", "", "a.qln"}, "option '--output' requires a file name"},
      {&kUnpacker, {"--format=po", "--source=", "a.qln"}, "option '--source' requires a file name"},
      {&kPacker, {"-o", "x.qln", "a.txt", "b.txt"}, "--output names one file, but 2 inputs are given"},
      {&kPacker, {"--encoding=latin1", "a.txt"}, "invalid encoding 'latin1' (single-byte or utf-8)"},
      {&kPacker,
       {"--checks=printf,prinf", "a.txt"},
       "unknown check 'prinf'; the checks are printf, braces, tags, newlines, whitespace and length"},
      {&kPacker,
       {"--checks=", "a.txt"},
       "a check name is missing; the checks are printf, braces, tags, newlines, whitespace and length"},
      {&kPacker,
       {"--max-length=-1", "a.txt"},
       "invalid max-length '-1' (a number of code units, from 0 to 2147483646)"},
      {&kPacker,
       {"--max-length=2147483647", "a.txt"},
       "invalid max-length '2147483647' (a number of code units, from 0 to 2147483646)"},
      {&kPacker,
       {"--max-length=12k", "a.txt"},
       "invalid max-length '12k' (a number of code units, from 0 to 2147483646)"},
      {&kUnpacker,
       {"--format=po", "--language=pt-BR", "a.qln"},
       "invalid language 'pt-BR' (ll or ll_CC, such as pt or pt_BR)"},
      {&kUnpacker,
       {"--format=po", "--language=english", "a.qln"},
       "invalid language 'english' (ll or ll_CC, such as pt or pt_BR)"},
      {&kUnpacker,
       {"--format=po", "--language=pt_br", "a.qln"},
       "invalid language 'pt_br' (ll or ll_CC, such as pt or pt_BR)"},
      {&kUnpacker,
       {"--format=po", "--language=sr@", "a.qln"},
       "invalid language 'sr@' (ll or ll_CC, such as pt or pt_BR)"},
      {&kUnpacker, {"--language=ru", "a.qln"}, "--language needs --format=po"},
      {&kUnpacker, {"--format=pot", "--language=ru", "a.qln"}, "--language needs --format=po"},
      {&kPacker, {"--format=xml", "a.txt"}, "invalid format 'xml' (listing, po, pot, csv, tsv or xlsx)"},
      {&kPacker, {"--format=XLSX", "a.txt"}, "invalid format 'XLSX' (listing, po, pot, csv, tsv or xlsx)"},
      {&kPacker, {"--sheet=", "a.xlsx"}, "option '--sheet' requires a sheet's name"},
      {&kPacker,
       {"--format=csv", "--sheet=Sheet1", "a.csv"},
       "--sheet needs a workbook: --format=xlsx, or no --format and names that end in .xlsx"},
      // Each program takes only its own options.
      {&kPacker, {"--language=ru", "a.txt"}, "unrecognized option '--language'"},
      {&kUnpacker, {"--strict", "a.qln"}, "unrecognized option '--strict'"},
      {&kUnpacker, {"--max-length=5", "a.qln"}, "unrecognized option '--max-length'"},
      {&kPacker, {"--no-backup", "a.txt"}, "unrecognized option '--no-backup'"},
      {&kUnpacker, {"--use-fuzzy", "a.qln"}, "unrecognized option '--use-fuzzy'"},
      {&kUnpacker, {"--sheet=Sheet1", "a.qln"}, "unrecognized option '--sheet'"},
      {&kUnpacker, {"--source=en.qln", "a.qln"}, "--source needs --format=po, csv, tsv or xlsx"},
      {&kUnpacker,
       {"--format=pot", "--source=en.qln", "a.qln"},
       "--source needs --format=po, csv, tsv or xlsx"},
      {&kUnpacker,
       {"--format=listing", "--source=en.qln", "a.qln"},
       "--source needs --format=po, csv, tsv or xlsx"},
  };
  for (const Case& c : cases) {
    auto result = parse_command_line(*c.program, c.arguments);
    const auto* usage = std::get_if<UsageError>(&result);
    ASSERT_NE(usage, nullptr) << c.message;
    EXPECT_EQ(usage->message, c.message);
  }
}

TEST(CommandLine, TypesTheChecksAndTheLanguage) {
  Request request = parsed(kPacker, {"a.txt"});
  EXPECT_EQ(request.checks.checks, every_check());
  // No limit is an empty optional, which must stay distinct from the limit of 0 tested below.
  EXPECT_EQ(request.checks.max_length, std::nullopt);
  EXPECT_FALSE(request.strict);

  // The packer's original goes with any input.
  request =
      parsed(kPacker, {"--source=en.qln", "--checks= tags ,printf", "--max-length=0", "--strict", "fr.po"});
  EXPECT_EQ(request.source, "en.qln");
  // Blanks around a name are dropped, so " tags ,printf" gives exactly these two checks, and they
  // replace the full default set instead of adding to it.
  CheckSet two;
  two.add(Check::markup_tags);
  two.add(Check::printf_directives);
  EXPECT_EQ(request.checks.checks, two);
  // --max-length=0 is a real limit and must arrive as a filled optional.
  EXPECT_EQ(request.checks.max_length, 0u);
  EXPECT_TRUE(request.strict);
  // This is the highest limit taken; the error table refuses 2147483647, one more.
  EXPECT_EQ(parsed(kPacker, {"--max-length=2147483646", "a.txt"}).checks.max_length, 2147483646u);

  // Covers two and three letters for the language, two capitals or three digits after the
  // underscore, and a modifier after @ with or without a territory. The error table has the near
  // misses: pt-BR, pt_br and sr@.
  for (const char* language : {"ru", "pt_BR", "ast", "es_419", "sr_RS@latin", "ca@valencia"}) {
    EXPECT_EQ(parsed(kUnpacker, {"--format=po", std::string("--language=") + language, "a.qln"}).language,
              language);
  }
}

TEST(CommandLine, EachCallStartsAfresh) {
  // The C library's parser keeps its place between calls unless reset.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed(kPacker, {"-q", "a.txt"}).inputs, std::vector<std::string>{"a.txt"});
    // The refusal comes in the middle of a word, after q was taken and at x. If that place were
    // kept, the next round's first call would start from it and could misread -q or a.txt, which
    // is why the two calls alternate.
    EXPECT_FALSE(std::holds_alternative<Request>(parse_command_line(kPacker, {"-qx"})));
  }
}

}  // namespace
}  // namespace qln
