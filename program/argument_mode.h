// A run with arguments, shared by both programs: each named input converted
// in turn to its output, one summary line per file, every failure reported
// and the others still run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "program/console.h"
#include "program/conversion.h"

namespace qln {

struct ArgumentProgram {
  ProgramOptions options;
  // The conversion of one file (see conversion.h) with the options that
  // `request` gives it.
  std::int64_t (*convert)(const std::string& input, const std::string& output, const Request& request,
                          ConversionEvents& events);
  // The extension of an output named after its input: ".qln", or for
  // qlnunpack ".txt", ".po" or ".pot" as --format asks.
  std::string_view (*output_extension)(const Request& request);
  int rejected_status;       // for an input that is no string table
  std::string_view help;     // all of --help
  std::string_view version;  // what --version prints: kPackerVersion or kUnpackerVersion
};

// Parses the arguments and does what they ask. Returns the exit status: 0
// when every file converted, 2 for a usage error, else that of the first
// file that failed.
int run_arguments(Console& console, const ArgumentProgram& program,
                  const std::vector<std::string>& arguments);

// Prints a failure of the conversion of `input` as "program: FILE:LINE:
// what" or "program: what" and returns its exit status; `error` is the
// exception caught. `rejected_status` is given to a table that is no table.
int report_failure(Console& console, std::string_view program, const std::string& input,
                   const std::exception& error, int rejected_status);

}  // namespace qln
