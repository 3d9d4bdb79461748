/*
 * Runs dialogue_or_arguments in both modes over string streams, with a counter in place of the key
 * press and a conversion that opens no file.
 */
#include "program/program_main.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qln {
namespace {

// Ignores both names and reports a count of 1, which the dialogue's output is expected to show.
std::int64_t count_one(const std::string&, const std::string&, ConversionEvents& events) {
  events.counted(1);
  return 1;
}

std::int64_t count_one_named(const std::string& input, const std::string& output, const Request&,
                             ConversionEvents& events) {
  return count_one(input, output, events);
}

std::string_view any_extension(const Request&) { return ".out"; }

TEST(ProgramMain, ArgumentsChooseTheirModeAndPauseOnlyWhereAsked) {
  Dialogue dialogue{.program = "prog",
                    .credit_line = "",
                    .prompt = "Name: ",
                    .input_extension = ".aaa",
                    .output_extension = ".bbb",
                    .clock_before_names = false,
                    .before_count = "Count: ",
                    .after_count = "\n",
                    .time_label = "",
                    .rejection = "",
                    .rejected_status = 1,
                    .convert = count_one};
  const ArgumentProgram program{
      {"prog", false, false, false}, count_one_named, any_extension, 1, "help\n", "prog 9"};
  // Each round has its own streams and counter, so nothing carries over from the round before.
  for (const bool pause_after_arguments : {false, true}) {
    std::istringstream in("typed\n");
    std::ostringstream out, err;
    int pauses = 0;
    Console console{in, out, err, [&pauses] { ++pauses; }, pause_after_arguments};
    EXPECT_EQ(dialogue_or_arguments(console, {"--version"}, dialogue, program), 0);
    EXPECT_EQ(out.str(), "prog 9\n");
    EXPECT_EQ(pauses, pause_after_arguments ? 1 : 0);
    // The dialogue pauses once, whatever the arguments would.
    pauses = 0;
    dialogue_or_arguments(console, {}, dialogue, program);
    // Searched, not compared, because `out` still holds the version line of the first call. The
    // typed name is not echoed to it, so `Count: ` directly follows the prompt.
    EXPECT_NE(out.str().find("Name: Count: 1\n"), std::string::npos) << out.str();
    EXPECT_EQ(pauses, 1);
  }
}

}  // namespace
}  // namespace qln
