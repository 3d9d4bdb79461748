/*
 * Prepares the process, builds a Console over the standard streams and passes it with the
 * arguments to `run`; the choice between dialogue and argument mode is a separate function.
 */
#include "program/program_main.h"

#include <iostream>

#include "program/process.h"

namespace qln {

int dialogue_or_arguments(Console& console, const std::vector<std::string>& arguments,
                          const Dialogue& dialogue, const ArgumentProgram& program) {
  if (arguments.empty()) return run_dialogue(console, dialogue);
  const int status = run_arguments(console, program, arguments);
  if (console.pause_after_arguments) console.pause();
  return status;
}

int program_main(int argc, char** argv,
                 int (*run)(Console& console, const std::vector<std::string>& arguments)) {
  reserve_standard_descriptors();
  hand_back_freed_buffers();
  // Lives until `run` has returned, so the run and its pause both use the prepared streams.
  PreparedConsole prepared(std::cin, std::cout, std::cerr);
  ignore_write_signals();
  Console console{std::cin, std::cout, std::cerr, [] { pause_for_key(std::cin, std::cout); }};
  const std::vector<std::string> arguments = utf8_arguments(argc, argv);
  console.pause_after_arguments = console_opened_for_this_process();
  return run(console, arguments);
}

}  // namespace qln
