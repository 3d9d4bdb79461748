/*
 * Starts the program by handing the command line and run_qlnpack to program_main.
 */
#include "packer/qlnpack.h"
#include "program/program_main.h"

int main(int argc, char** argv) { return qln::program_main(argc, argv, qln::run_qlnpack); }
