// The whole of either program: what its main() prepares (the standard
// descriptors, the console, the broken-pipe signal, the arguments as UTF-8)
// and the choice of its run, the dialogue without arguments or else the
// argument mode.
#pragma once

#include <string>
#include <vector>

#include "program/argument_mode.h"
#include "program/console.h"
#include "program/dialogue.h"

namespace qln {

// The dialogue without arguments, else the argument mode, which pauses at
// its end when console.pause_after_arguments asks for it.
int dialogue_or_arguments(Console& console, const std::vector<std::string>& arguments,
                          const Dialogue& dialogue, const ArgumentProgram& program);

// Everything main() does, `run` (run_qlnpack, run_qlnunpack) last: returns
// its exit status.
int program_main(int argc, char** argv,
                 int (*run)(Console& console, const std::vector<std::string>& arguments));

}  // namespace qln
