#include "program/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "format/block_pipeline.h"
#include "program/input_file_system.h"
#include "program/interruption.h"

namespace qln {

namespace {

const char* const kStandardInput = "standard input";

// A pipe or terminal can keep a read waiting for as long as its writer
// likes, and a termination signal held back while an output exists would
// wait with it: the wait looks for one every tenth of a second. Read without
// stdio, whose read of a pipe also waits until the whole block has come.
std::size_t read_when_ready(const InputFile& input, char* buffer, std::size_t capacity) {
  const int fd = descriptor_of(input.file.get());
  for (;;) {
    if (interruption_pending()) throw_file_error("cannot read", input.name, "interrupted");
    if (input.waits_cancelled->load()) throw ReadCancelled();
    struct pollfd ready = {fd, POLLIN, 0};
    const int polled = poll(&ready, 1, 100);
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    const ssize_t got = read(fd, buffer, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR && errno != EAGAIN) throw_file_error("cannot read", input.name, errno);
  }
}

}  // namespace

InputFile open_input_file(const std::string& name) {
  InputFile input;
  input.name = name;
  struct stat info;
  if (stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw_file_error("cannot open", name, "it is a folder");
  }
  input.file = open_for_reading("cannot open", name);
  if (!input.file) throw_file_error("cannot open", name, errno);
  return input;
}

InputFile open_standard_input() {
  InputFile input;
  input.name = kStandardInput;
  // A write-only standard input (the null device that stands in for a
  // closed one) cannot be read: the error a read would give.
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags != -1 && (flags & O_ACCMODE) == O_WRONLY) throw_file_error("cannot read", kStandardInput, EBADF);
  const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw_file_error("cannot read", kStandardInput, errno);
  input.file.reset(fdopen(fd, "rb"));
  if (!input.file) {
    const int error = errno;
    close(fd);
    throw_file_error("cannot read", kStandardInput, error);
  }
  // A file given as standard input may have been read partly before.
  if (can_rewind(input)) input.start = tell64(input.file.get());
  if (input.start < 0) input.start = 0;
  return input;
}

bool is_disk_file(std::FILE* file) {
  struct stat info;
  return fstat(descriptor_of(file), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::int64_t> modification_time(const InputFile& input) {
  struct stat info;
  if (fstat(descriptor_of(input.file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(info.st_mtime);
}

std::int64_t size_of(std::FILE* file) {
  struct stat info;
  if (fstat(descriptor_of(file), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

std::size_t read_at(std::FILE* file, std::int64_t offset, char* buffer, std::size_t capacity,
                    const std::string& name) {
  const int fd = descriptor_of(file);
  std::size_t got = 0;
  while (got < capacity) {
    const ssize_t count =
        pread(fd, buffer + got, capacity - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot read", name, errno);
    }
    got += static_cast<std::size_t>(count);
  }
  return got;
}

FileRead read_for(const InputFile& input) {
  return is_disk_file(input.file.get()) ? read_through_stdio : read_when_ready;
}

bool standard_input_is(const std::string& name) {
  struct stat input, file;
  return fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode) && stat(name.c_str(), &file) == 0 &&
         input.st_dev == file.st_dev && input.st_ino == file.st_ino;
}

}  // namespace qln
