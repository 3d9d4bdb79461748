#include <iostream>

#include "program/process.h"
#include "unpacker/qlnunpack.h"

int main(int argc, char** argv) {
  qln::reserve_standard_descriptors();
  qln::PreparedConsole prepared(std::cin, std::cout, std::cerr);
  qln::ignore_broken_pipe_signal();
  qln::Console console{std::cin, std::cout, std::cerr, [] { qln::pause_for_key(std::cin, std::cout); }};
  const std::vector<std::string> arguments = qln::utf8_arguments(argc, argv);
  console.pause_after_arguments = qln::console_opened_for_this_process();
  return qln::run_qlnunpack(console, arguments);
}
