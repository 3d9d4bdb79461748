// Helpers for tests that work on real files: a fresh folder per test,
// whole-file reads and writes, and the other programs that some tests check
// against, run in such a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qln::testing {

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` inside the folder, as a string for the programs.
  std::string path(std::string_view name) const;
  // Names of the entries in the folder, sorted, to spot stray files.
  std::string listing() const;

  std::filesystem::path root;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// Whether the system makes a new file in `folder` without a name until it
// is complete (Linux's O_TMPFILE), so that a kill leaves nothing behind.
bool makes_nameless_files(const std::filesystem::path& folder);

// What a command of the shell gave.
struct ToolRun {
  int status = 0;
  std::string out, err;
};

// Runs a command of the shell in `dir`, its output kept in files there.
ToolRun run_tool(const TempDir& dir, const std::string& command);

// Whether a command runs and succeeds, such as a tool's --version: never on
// Windows, where the tools checked against are not found, and Wine runs no
// Linux program.
bool tool_runs(const std::string& command);

// "51 55 49" -> the three bytes.
std::string from_hex(std::string_view hex);

// The table the packer writes for these strings, each given without its
// closing zero unit.
std::string table_of(const std::vector<std::pair<std::int32_t, std::u16string>>& strings);

// The code units of a text in the single-byte listing form.
std::u16string single_byte_units(std::string_view bytes);

}  // namespace qln::testing
