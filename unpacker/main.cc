/*
 * Hands the command line to program_main, with run_qlnunpack as the program to run.
 */
#include "program/program_main.h"
#include "unpacker/qlnunpack.h"

int main(int argc, char** argv) { return qln::program_main(argc, argv, qln::run_qlnunpack); }
