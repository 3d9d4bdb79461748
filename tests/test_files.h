// Helpers for tests that work on real files: a fresh folder per test, and
// whole-file reads and writes.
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

// "51 55 49" -> the three bytes.
std::string from_hex(std::string_view hex);

// The table the packer writes for these strings, each given without its
// closing zero unit.
std::string table_of(const std::vector<std::pair<std::int32_t, std::u16string>>& strings);

// The code units of a text in the single-byte listing form.
std::u16string single_byte_units(std::string_view bytes);

}  // namespace qln::testing
