/*
 * Wraps the descriptor calls that differ between Windows and POSIX, and builds a filled pipe and
 * stream redirection on them. The redirection and the file size limit change the whole process
 * when made and restore it when destroyed. Nested ones must therefore end in reverse order.
 */
#include "tests/system_files.h"

#include <fcntl.h>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

namespace qln::testing {

namespace {

#ifdef _WIN32
int duplicate(int fd) { return _dup(fd); }
void put(int from, int onto) { _dup2(from, onto); }
#else
int duplicate(int fd) { return dup(fd); }
void put(int from, int onto) { dup2(from, onto); }
#endif

}  // namespace

std::string read_all(InputFile& input) {
  std::string bytes;
  char buffer[4096];
  ByteSource source = source_of(input);
  for (std::size_t got; (got = source(buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
  return bytes;
}

std::string read_named(const std::string& name) {
  InputFile input = open_input_file(name);
  return read_all(input);
}

#ifdef _WIN32
void close_descriptor(int fd) { _close(fd); }
int open_descriptor(const std::string& name, int flags) {
  return _open(name.c_str(), flags | _O_BINARY, 0600);
}
#else
void close_descriptor(int fd) { close(fd); }
int open_descriptor(const std::string& name, int flags) { return open(name.c_str(), flags, 0600); }
#endif

int pipe_holding(std::string_view bytes) {
  // Nothing reads yet, so bytes beyond the pipe's capacity could block the write forever.
  int ends[2];
#ifdef _WIN32
  if (_pipe(ends, 4096, _O_BINARY) != 0) return -1;
  const bool filled =
      _write(ends[1], bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
#else
  if (pipe(ends) != 0) return -1;
  const bool filled = write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
#endif
  close_descriptor(ends[1]);
  if (filled) return ends[0];
  close_descriptor(ends[0]);
  return -1;
}

StreamRedirected::StreamRedirected(int stream, int fd) : stream(stream), saved(duplicate(stream)) {
  // Text still buffered belongs to the old target, so it leaves before the descriptor changes.
  std::fflush(stdout);
  put(fd, stream);
  close_descriptor(fd);
}

StreamRedirected::~StreamRedirected() {
  std::fflush(stdout);
  // A write that failed while redirected leaves an error flag, which would fail later checks of
  // stdout.
  std::clearerr(stdout);
  put(saved, stream);
  close_descriptor(saved);
}

#ifndef _WIN32
FileSizeLimited::FileSizeLimited(unsigned long long bytes) : previous_action(signal(SIGXFSZ, SIG_IGN)) {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  previous_limit = limit.rlim_cur;
  // Only the soft limit drops, so the destructor can raise it again without privileges.
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimited::~FileSizeLimited() {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = previous_limit;
  // The limit goes back first, while SIGXFSZ is still ignored.
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, previous_action);
}
#endif

}  // namespace qln::testing
