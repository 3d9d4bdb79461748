// What the modules that read and replace files share: the error that names a
// file, a file of the C library owned until it is closed, 64-bit positions
// in one, a file opened by a UTF-8 name, and the anonymous spool that keeps
// bytes for later. One face over POSIX and Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace qln {

// A file that cannot be opened, read or written; the message names it.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Throws FileError("WHAT NAME: REASON"), the reason given as text or as an
// errno value.
[[noreturn]] void throw_file_error(const std::string& what, const std::string& name,
                                   const std::string& reason);
[[noreturn]] void throw_file_error(const std::string& what, const std::string& name, int error);

int descriptor_of(std::FILE* file);
bool seek64(std::FILE* file, std::int64_t offset, int origin);
std::int64_t tell64(std::FILE* file);

// The file `name` opened for reading in binary mode, or null with errno set.
// A name that the system cannot take (on Windows one that is not UTF-8)
// throws FileError, with `what` before the name.
FileHandle open_for_reading(const std::string& what, const std::string& name);

// A file for the bytes of standard output, or of a piped input kept for a
// second reading, that no one else can open and that the system removes
// once it is closed, also when the process dies. Sets `folder` to the
// temporary folder that holds it, for the messages of writes that fail
// there. Throws FileError, with `what` and `for_name` before the reason.
FileHandle create_spool(const std::string& what, const std::string& for_name, std::string& folder);

}  // namespace qln
