// The dialogue of a run without arguments, one skeleton for both programs,
// which give it their own texts: the banner and prompt, the one typed name,
// the input's and the output's names derived from it, the conversion with
// its count and time lines, and the pause at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "program/console.h"
#include "program/conversion.h"

namespace qln {

struct Dialogue {
  std::string_view program;      // "qlnpack", as its messages start
  std::string_view credit_line;  // the banner's first line, before the version
  std::string_view prompt;       // after the version: its line end, then the prompt
  // The input's name is the typed one with input_extension, the output's
  // the input's with output_extension (derive_file_name).
  std::string_view input_extension;
  std::string_view output_extension;
  // Whether the clock starts before the names are derived, or after them.
  bool clock_before_names = false;
  // Around the number of strings, the count line.
  std::string_view before_count;
  std::string_view after_count;
  std::string_view time_label;  // before the seconds of the time line
  // Printed instead of the time line for an input that is no string table
  // (NotATable), which ends the run with rejected_status; empty where there
  // is no such input.
  std::string_view rejection;
  int rejected_status = 1;
  // The conversion of one file with the options the dialogue gives it (see
  // conversion.h).
  std::int64_t (*convert)(const std::string& input, const std::string& output,
                          ConversionEvents& events) = nullptr;
};

// Returns the exit status.
int run_dialogue(Console& console, const Dialogue& dialogue);

}  // namespace qln
