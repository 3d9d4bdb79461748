/*
 * Runs the dialogue with made-up texts and a conversion whose outcome depends on the typed name,
 * then compares the status, both streams and the number of pauses. Each row of the table is one
 * complete run, so a new outcome needs a name in the conversion and a row.
 */
#include "program/dialogue.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "format/input_error.h"
#include "format/version.h"
#include "tests/console_runs.h"

namespace qln {
namespace {

// What the typed name asks of the conversion, so that each case is one run.
std::int64_t convert_as_named(const std::string& input, const std::string& output, ConversionEvents& events) {
  // The names arrive already derived: typing rejected gives Rejected.aaa, with a capital and the
  // extension added.
  if (input == "Rejected.aaa") throw NotATable("Rejected.aaa: no table", true);
  if (input == "Failed.aaa") throw std::runtime_error("cannot write " + output);
  // The error holds only the line and the text; the failure report puts the name in front, giving
  // Misread.aaa:3:.
  if (input == "Misread.aaa") throw InputError(3, "no closing marker");
  // A negative count must be printed as it is, as Count: -2.
  events.counted(-2);
  events.noted(input + " becomes " + output);
  events.warned("careful");
  return -2;
}

Dialogue dialogue_with(std::string_view rejection) {
  return {
      .program = "prog",
      .credit_line = "prog: credits\n",
      .prompt = "\nName: \n",
      .input_extension = ".aaa",
      .output_extension = ".bbb",
      .clock_before_names = false,
      .before_count = "Count: ",
      .after_count = "\n\n",
      .time_label = " time packing: ",
      .rejection = rejection,
      .rejected_status = 7,
      .convert = convert_as_named,
  };
}

// The table holds functions and not Dialogue values, so each rejection text has a function of its
// own.
int run_with_rejection(Console& console, const std::vector<std::string>&) {
  return run_dialogue(console, dialogue_with("Not one\n"));
}

int run_without_rejection(Console& console, const std::vector<std::string>&) {
  return run_dialogue(console, dialogue_with(""));
}

TEST(Dialogue, RunsTheProgramsTextsAroundTheConversion) {
  const std::string banner = "prog: credits\n" + std::string(kVersion) + "\nName: \n";
  const struct {
    testing::Program program;
    std::string typed;
    int status;
    std::string out;  // after the banner, seconds hidden
    std::string err;
  } cases[] = {
      {run_with_rejection, "converted.aaa\n", 0, "Count: -2\n\n time packing: S seconds\n",
       "prog: Converted.aaa becomes Converted.bbb\nprog: warning: careful\n"},
      {run_with_rejection, "rejected", 7, "Not one\n", "prog: Rejected.aaa: no table\n"},
      // Without a rejection text, no table is a failure like any other.
      {run_without_rejection, "rejected", 1, "", "prog: Rejected.aaa: no table\n"},
      {run_with_rejection, "failed", 1, "", "prog: cannot write Failed.bbb\n"},
      {run_with_rejection, "misread", 1, "", "prog: Misread.aaa:3: no closing marker\n"},
      {run_with_rejection, " \n", 1, "", "prog: no file name given\n"},
  };
  for (const auto& c : cases) {
    const testing::ProgramRun run = testing::run_program(c.program, c.typed);
    EXPECT_EQ(run.status, c.status) << c.typed;
    // The elapsed time varies between runs, so its figure is replaced by S first. The banner is
    // expected in failing runs too, since it is printed before the name is read.
    EXPECT_EQ(testing::with_seconds_hidden(run.out), banner + c.out) << c.typed;
    EXPECT_EQ(run.err, c.err) << c.typed;
    // A second pause on a failure path would keep the user waiting twice.
    EXPECT_EQ(run.pauses, 1) << c.typed;
  }
}

}  // namespace
}  // namespace qln
