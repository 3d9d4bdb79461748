// Helpers for the tests of the modules that meet the operating system: the
// message of the FileError a step throws, a file read through the input
// module, a pipe that holds given bytes, and a standard stream put in
// another file's place for a while.
#pragma once

#include <string>
#include <string_view>

#include "program/input_file.h"

namespace qln::testing {

// The message of the FileError that `step` throws, or "" when it throws none.
template <typename Step>
std::string error_of(Step step) {
  try {
    step();
  } catch (const FileError& error) {
    return error.what();
  }
  return "";
}

// Read through the module, which reaches names that the narrow file streams
// of Windows cannot: long ones and UTF-8 ones.
std::string read_all(InputFile& input);
std::string read_named(const std::string& name);

// A descriptor of the C library, in binary mode on Windows.
int open_descriptor(const std::string& name, int flags);
void close_descriptor(int fd);

// The reading end of a pipe that holds `bytes`, at most a few thousand, and
// whose writing end is closed: what a program reads from a pipe that its
// writer has finished with. -1 where the pipe cannot be made or filled.
int pipe_holding(std::string_view bytes);

// Puts `fd` in the place of a standard stream for as long as it lives.
struct StreamRedirected {
  StreamRedirected(int stream, int fd);
  ~StreamRedirected();
  StreamRedirected(const StreamRedirected&) = delete;
  StreamRedirected& operator=(const StreamRedirected&) = delete;

  int stream;
  int saved;
};

#ifndef _WIN32
// A limit on the size of the files this process writes, for as long as it
// lives, with SIGXFSZ ignored as the programs ignore it: a write past the
// limit then fails as on a full disk.
struct FileSizeLimited {
  explicit FileSizeLimited(unsigned long long bytes);
  ~FileSizeLimited();
  FileSizeLimited(const FileSizeLimited&) = delete;
  FileSizeLimited& operator=(const FileSizeLimited&) = delete;

  void (*previous_action)(int);
  unsigned long long previous_limit;
};
#endif

}  // namespace qln::testing
