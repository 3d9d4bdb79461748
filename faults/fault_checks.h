// What the fault tests share: the large listing they convert, how they tell
// how far a child has got with its new output, what it left in the folder
// beyond its inputs and outputs, and which sanitizer the tests run under.
// POSIX only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace qln::testing {

// A listing of `count` entries of about a hundred bytes each, a third of
// their bytes beyond ASCII.
std::string large_listing(int count);

// How far the program `pid` has got with its new output in `folder`,
// wherever it writes it: under a name in the folder, or on Linux in a file
// that has no name yet and that it holds open there; nothing while the
// folder holds only what `unchanged` names, each of a file that keeps its
// size (the input, the earlier output).
struct UnchangedFile {
  std::filesystem::path path;
  std::uintmax_t size;
};
std::optional<std::uintmax_t> new_output_size(const std::filesystem::path& folder,
                                              const std::vector<UnchangedFile>& unchanged, pid_t pid);

std::size_t entry_count(const TempDir& dir);

// The entries of the folder that are neither an input nor an output of the
// run nor the backup of an output.
std::vector<std::string> strays(const TempDir& dir, const std::vector<std::string>& expected);

// Checks what a run that may have been killed left in `dir`: at
// `output_path` the earlier output ("OLD") or the whole new one, beside its
// own files (`own`) at most one temporary file, or where files have no name
// until complete (`nameless`) only whole ones; and after a run that was not
// killed, success, the new output and nothing else. Gives the output as it
// is now.
std::string expect_what_a_kill_leaves(int signal, int status, const std::string& err, const TempDir& dir,
                                      const std::string& output_path, const std::vector<std::string>& own,
                                      const std::string& output, bool nameless);

bool under_address_sanitizer();
bool under_thread_sanitizer();

}  // namespace qln::testing
