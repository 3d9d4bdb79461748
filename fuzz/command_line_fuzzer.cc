// Any bytes as a command line, split into arguments at zero bytes, through
// the option parser of both programs, as each program takes its options.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"
#include "program/command_line.h"

namespace qln::fuzzing {

namespace {

// A field missing from this list could differ between two parses unnoticed, so a field added to
// Request belongs here too.
bool operator==(const Request& a, const Request& b) {
  return a.inputs == b.inputs && a.output == b.output && a.check == b.check && a.quiet == b.quiet &&
         a.help == b.help && a.version == b.version && a.encoding == b.encoding && a.format == b.format &&
         a.source == b.source && a.use_fuzzy == b.use_fuzzy && a.no_backup == b.no_backup &&
         a.checks.checks == b.checks.checks && a.checks.max_length == b.checks.max_length &&
         a.strict == b.strict && a.language == b.language && a.sheet == b.sheet;
}

}  // namespace

void fuzz_command_line(std::string_view bytes) {
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // With <= a zero byte at the very end still opens a last, empty argument: "a" and a zero byte
  // give "a" and "", and empty input gives one empty argument. Words past the 64th are dropped.
  while (start <= bytes.size() && arguments.size() < 64) {
    // Without another zero byte find returns npos, the largest size, which min turns into the end
    // of the input.
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    arguments.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  // As the programs give them.
  const ProgramOptions packer{.program = "qlnpack",
                              .takes_source = true,
                              .takes_use_fuzzy = true,
                              .source_of_any_input = true,
                              .takes_checks = true,
                              .takes_sheet = true};
  const ProgramOptions unpacker{
      .program = "qlnunpack", .takes_source = true, .takes_no_backup = true, .takes_language = true};
  for (const ProgramOptions& program : {packer, unpacker}) {
    const auto first = parse_command_line(program, arguments);
    const auto again = parse_command_line(program, arguments);
    // Comes first because the std::get calls on the second result below throw if it holds the
    // other alternative.
    check(first.index() == again.index(), "a second parse of the same words gives another kind of result");
    if (const auto* usage = std::get_if<UsageError>(&first)) {
      check(!usage->message.empty() && usage->message.find('\n') == std::string::npos,
            "a usage error is not one line");
      check(usage->message == std::get<UsageError>(again).message, "a second parse gives another message");
      continue;
    }
    const Request& request = std::get<Request>(first);
    check(request == std::get<Request>(again), "a second parse gives another request");
    // A request for help or the version is exempt from this rule, as from those on --source,
    // --language and --sheet.
    check(request.help || request.version || request.inputs.size() <= 1 || !request.output,
          "--output accepted with several inputs");
    for (const std::string& input : request.inputs) {
      // Inputs have to come through unchanged, each equal to a whole argument.
      check(std::find(arguments.begin(), arguments.end(), input) != arguments.end(),
            "an input that is none of the words: " + excerpt(input));
    }
    // The packer's source_of_any_input satisfies this at once, so only the unpacker's requests are
    // really tested for a format that pairs.
    check(request.help || request.version || !request.source || program.source_of_any_input ||
              (request.format && pairs_with_source(*request.format)),
          "--source accepted without a format that pairs a translation with it");
    // An empty optional equals no value, so --language with no format given fails here as well.
    check(request.help || request.version || !request.language || request.format == FileFormat::po,
          "--language accepted without --format=po");
    // Holds with --help and --version too, unlike the rules around it.
    check(!request.checks.max_length || *request.checks.max_length <= 2147483646,
          "a --max-length beyond the longest text accepted");
    // Looser than the rule for --language: --sheet may stand without any format, and only a format
    // other than xlsx is a finding.
    check(request.help || request.version || !request.sheet || !request.format ||
              request.format == FileFormat::xlsx,
          "--sheet accepted with a format that is no workbook");
  }
}

}  // namespace qln::fuzzing

#ifdef QLN_LIBFUZZER
// libFuzzer calls this once for each input, and only builds that define QLN_LIBFUZZER have it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qln::fuzzing::run_under_libfuzzer(qln::fuzzing::fuzz_command_line, data, size);
}
#endif
