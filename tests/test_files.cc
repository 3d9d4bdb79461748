/*
 * Gives a test its own folder, with helpers that read and write files, run shell commands there
 * and build table bytes. A TempDir deletes its folder when destroyed, so paths taken from it serve
 * only while it lives. Failed reads and writes throw, while a failed command shows in its status.
 */
#include "tests/test_files.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "format/encoding.h"
#include "format/table_format.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qln::testing {

TempDir::TempDir() {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    // create_directory gives false for a name already taken, so another number is tried; other
    // failures throw.
    root = base / ("qln-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(root)) break;
  }
  // run_tool changes folder before its redirections open, so the paths must not depend on the
  // current folder.
  root = std::filesystem::absolute(root);
}

TempDir::~TempDir() {
  // Errors are dropped here, since a destructor must not throw.
  std::error_code ignored;
  auto make_writable = [&ignored](const std::filesystem::path& path) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
  };
  make_writable(root);
  // Windows deletes no file that has the read-only attribute.
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) make_writable(entry.path());
  std::filesystem::remove_all(root, ignored);
}

std::string TempDir::path(std::string_view name) const { return (root / name).string(); }

std::string TempDir::listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

ToolRun run_tool(const TempDir& dir, const std::string& command) {
  const std::string out = dir.path("command.out"), err = dir.path("command.err");
  ToolRun result;
  // Compare the raw status with 0 only: on Linux, exit code 1 comes back as 256. In a list of
  // commands the redirections bind to the last one.
  result.status = std::system(
      ("cd '" + dir.root.string() + "' && " + command + " > '" + out + "' 2> '" + err + "'").c_str());
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

bool tool_runs(const std::string& command) {
#ifdef _WIN32
  (void)command;
  return false;
#else
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
#endif
}

bool makes_nameless_files([[maybe_unused]] const std::filesystem::path& folder) {
#if defined(__linux__) && defined(O_TMPFILE)
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  // The file has no name, so it vanishes at this close.
  close(fd);
  return true;
#else
  return false;
#endif
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  // Spaces separate the bytes: "51 55" gives two, but "5155" is one value, of which only the low
  // byte 0x55 stays. Reading stops at the first token that is not hexadecimal.
  std::istringstream in{std::string(hex)};
  unsigned value;
  while (in >> std::hex >> value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

std::string table_of(const std::vector<std::pair<std::int32_t, std::u16string>>& strings) {
  std::string table;
  OutputBuffer out = make_output_buffer(string_sink(table));
  append_table_header(out, static_cast<std::int32_t>(strings.size()));
  for (const auto& [ID, text] : strings) append_string_record(out, ID, text);
  // Records may still sit in the buffer; without this the table could come back cut short.
  flush(out);
  return table;
}

std::u16string single_byte_units(std::string_view bytes) {
  std::u16string units;
  for (char byte : bytes) units.push_back(byte_to_code_unit(byte));
  return units;
}

}  // namespace qln::testing
