#include <iostream>

#include "common/platform.h"
#include "packer/qlnpack.h"

int main() {
  qln::Console console{std::cin, std::cout, std::cerr, [] { qln::pause_for_key(std::cin, std::cout); }};
  return qln::run_qlnpack(console);
}
