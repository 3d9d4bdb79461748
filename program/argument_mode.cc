/*
 * Carries out a command line: it parses the arguments, expands wildcards, then converts the inputs
 * one after another through program.convert. Whatever goes wrong with one file is thrown as an
 * exception, which report_failure prints and turns into a status, so that the loop goes on with
 * the next file. Usage errors return 2 before any conversion starts. Otherwise the status of the
 * first failure is kept to the end.
 */
#include "program/argument_mode.h"

#include <cstdio>
#include <new>
#include <ostream>

#include "format/input_error.h"
#include "program/file_name.h"
#include "program/input_file.h"
#include "program/interruption.h"
#include "program/process.h"
#include "program/shown_text.h"
#include "program/wildcard.h"

namespace qln {

namespace {

// Milliseconds as seconds with three decimals: 5 gives "0.005" and 1234 gives "1.234". The longest
// result, a sign, 16 digits, the point and three decimals, fits the buffer.
std::string seconds_of(std::int64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

}  // namespace

int report_failure(Console& console, std::string_view program, const std::string& input,
                   const std::exception& error, int rejected_status) {
  console.err << program << ": ";
  // An InputError carries a position, so its message starts with the file and line. A column of 0
  // means that none is known and is left out: "FILE:3: what" against "FILE:3:10: what".
  if (const auto* input_error = dynamic_cast<const InputError*>(&error)) {
    console.err << input_shown(input) << ":" << input_error->line;
    if (input_error->column != 0) console.err << ":" << input_error->column;
    console.err << ": " << shown_text(error.what()) << "\n" << std::flush;
  } else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    // The conversions name what they hold; memory can still run out elsewhere.
    console.err << about_input(input, "not enough memory to convert it") << "\n" << std::flush;
  } else {
    console.err << shown_text(error.what()) << "\n" << std::flush;
  }
  // Asked apart from the choice of message above: only a NotATable with `opened` set yields
  // rejected_status, and any other failure yields 1.
  const auto* rejected = dynamic_cast<const NotATable*>(&error);
  return rejected != nullptr && rejected->opened ? rejected_status : 1;
}

int run_arguments(Console& console, const ArgumentProgram& program,
                  const std::vector<std::string>& arguments) {
  const std::string_view name = program.options.program;
  auto parsed = parse_command_line(program.options, arguments);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    console.err << name << ": " << shown_text(usage->message) << "\nTry '" << name << " --help'.\n"
                << std::flush;
    return 2;
  }
  const Request& request = std::get<Request>(parsed);
  // Comes before the check for inputs, so --help and --version need no file. The version text gets
  // its newline here, while the help text brings its own.
  if (request.help || request.version) {
    console.out << (request.help ? program.help : program.version) << (request.help ? "" : "\n")
                << std::flush;
    // Tested after the flush, which is when a full disk or a closed output shows.
    if (console.out) return 0;
    console.err << name << ": cannot write standard output\n" << std::flush;
    return 1;
  }
  if (request.inputs.empty()) {
    console.err << name << ": no input file named\nTry '" << name << " --help'.\n" << std::flush;
    return 2;
  }

  // One pattern can become several files, so the parser's check of --output against the number of
  // inputs has to be made again on the expanded list.
  const std::vector<ExpandedInput> inputs = expand_wildcards(request.inputs);
  if (request.output && inputs.size() > 1) {
    console.err << name << ": --output names one file, but " << inputs.size() << " inputs are given\nTry '"
                << name << " --help'.\n"
                << std::flush;
    return 2;
  }
  int status = 0;
  for (const ExpandedInput& each : inputs) {
    const std::string& input = each.name;
    // An interruption during the file before, once it was committed, stops
    // the run here, after its summary.
    release_signals_held_past_commit();
    // --output decides first; without it, standard input goes to standard output, and a named file
    // gets the program's extension.
    std::string output;
    if (request.output) {
      output = names_standard_output(*request.output) ? std::string(kStandardStream) : *request.output;
    } else if (input == kStandardStream) {
      output = kStandardStream;
    } else {
      output = output_name(input, program.output_extension(request));
    }
    // Once standard output carries a file, every other line goes to
    // standard error, so that the file comes out clean.
    std::ostream& report = output == kStandardStream && !request.check ? console.err : console.out;
    // The callbacks hold references to locals of this function, so they must not be used after it
    // returns. Warnings appear even with --quiet; notes do not.
    ConversionEvents events;
    events.warned = [&](const std::string& text) {
      console.err << name << ": warning: " << shown_text(text) << "\n" << std::flush;
    };
    events.noted = [&](const std::string& text) {
      if (!request.quiet) console.err << name << ": " << shown_text(text) << "\n" << std::flush;
    };
    const std::int64_t start = monotonic_ms();
    int file_status = 0;
    try {
      // Thrown inside the try so that a pattern without a match counts as the failure of one file
      // and the others still run.
      if (each.unmatched) throw std::runtime_error(input + ": no file matches");
      // Equal names also where the file does not exist yet.
      const auto one_file = [](const std::string& a, const std::string& b) {
        return a == b || same_file(a, b);
      };
      // Both checks must come before convert, which writes the output. Standard streams are left
      // out because their name is no path to compare.
      if (request.source && output != kStandardStream && one_file(output, *request.source)) {
        throw std::runtime_error(output +
                                 ": the output would replace the --source table; name another with --output");
      }
      if (input != kStandardStream && output != kStandardStream && one_file(input, output)) {
        throw std::runtime_error(input + ": the output would replace the input; name another with --output");
      }
      const std::int64_t count = program.convert(input, output, request, events);
      const std::int64_t elapsed = monotonic_ms() - start;
      if (!request.quiet) {
        // The line reads like "a.txt -> a.qln: 2 strings, 0.012 s", or with --check "a.txt: 2
        // strings, no errors".
        report << input_shown(input);
        if (!request.check) report << " -> " << output_shown(output);
        report << ": " << count << (count == 1 ? " string" : " strings");
        report << (request.check ? ", no errors" : ", " + seconds_of(elapsed) + " s") << "\n" << std::flush;
      }
    } catch (const std::exception& error) {
      file_status = report_failure(console, name, input, error, program.rejected_status);
    }
    // Later failures do not replace the first: statuses 0, 1 and then rejected_status give 1.
    if (file_status != 0 && status == 0) status = file_status;
  }
  // A stream that failed stays failed, so this also catches a summary line lost earlier in the
  // loop.
  if (!console.out.flush()) {
    console.err << name << ": cannot write standard output\n" << std::flush;
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace qln
