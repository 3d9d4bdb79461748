#include <iostream>

#include "common/platform.h"
#include "packer/qlnpack.h"

int main(int argc, char** argv) {
  qln::Console console{std::cin, std::cout, std::cerr, [] { qln::pause_for_key(std::cin, std::cout); }};
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return qln::run_qlnpack(console, arguments);
}
