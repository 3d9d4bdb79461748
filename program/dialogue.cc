/*
 * Runs one prompted conversion from the banner to the final pause, with the texts, extensions and
 * conversion taken from the Dialogue. The typed name gives the input's name and that gives the
 * output's; both go to convert, whose callbacks print the count on out and the messages on err.
 * Each return follows a pause, which read_typed_name has already made when it finds no name.
 */
#include "program/dialogue.h"

#include <exception>
#include <istream>
#include <ostream>

#include "format/version.h"
#include "program/argument_mode.h"
#include "program/file_name.h"
#include "program/process.h"

namespace qln {

int run_dialogue(Console& console, const Dialogue& dialogue) {
  console.out << dialogue.credit_line << kVersion << dialogue.prompt << std::flush;

  std::string typed_name;
  if (!read_typed_name(console, dialogue.program, typed_name)) return 1;
  std::int64_t start = 0;
  if (dialogue.clock_before_names) start = monotonic_ms();
  const std::string input_name = derive_file_name(typed_name, dialogue.input_extension);
  const std::string output_name = derive_file_name(input_name, dialogue.output_extension);
  if (!dialogue.clock_before_names) start = monotonic_ms();

  ConversionEvents events;
  events.counted = [&](std::int64_t Number) {
    console.out << dialogue.before_count << Number << dialogue.after_count << std::flush;
  };
  events.warned = [&](const std::string& text) {
    console.err << dialogue.program << ": warning: " << text << "\n";
  };
  events.noted = [&](const std::string& text) { console.err << dialogue.program << ": " << text << "\n"; };
  try {
    dialogue.convert(input_name, output_name, events);
  } catch (const std::exception& error) {
    // On a pointer, dynamic_cast gives null for other exception types instead of throwing. With an
    // empty rejection text, NotATable is reported as an ordinary failure with status 1.
    const bool rejected = !dialogue.rejection.empty() && dynamic_cast<const NotATable*>(&error) != nullptr;
    if (rejected) {
      console.out << dialogue.rejection << std::flush;
      console.err << dialogue.program << ": " << error.what() << "\n";
    } else {
      report_failure(console, dialogue.program, input_name, error, 1);
    }
    console.pause();
    return rejected ? dialogue.rejected_status : 1;
  }

  // Only the difference is narrowed to 32 bits, not the clock's own reading.
  const auto elapsed = static_cast<std::int32_t>(monotonic_ms() - start);
  console.out << dialogue.time_label << format_seconds(elapsed) << " seconds\n" << std::flush;
  console.pause();
  return 0;
}

}  // namespace qln
