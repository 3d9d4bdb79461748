// Starts a real program as a child process on a given standard input, the
// way a user runs it, so that tests can limit its file size, kill it part-way
// and read what it printed. POSIX only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qln::testing {

struct ChildOptions {
  std::string input;  // all of standard input; it ends after these bytes
  // RLIMIT_FSIZE for the child. SIGXFSZ keeps its default action, which
  // ends a process that does not see to it itself.
  std::optional<std::uint64_t> file_size_limit;
  std::vector<std::string> arguments;  // after the program's own name
  // Standard input stays open after `input`, for the test to write more
  // through Child::in or to leave the program waiting.
  bool input_stays_open = false;
  // RLIMIT_AS for the child: the bytes of address space it may use.
  std::optional<std::uint64_t> memory_limit = std::nullopt;
  // A descriptor for the child's standard output instead of the pipe that
  // Child::out reads, such as a file or a terminal; start_child closes it.
  int standard_output = -1;
  // Extra variables of its environment, NAME=VALUE.
  std::vector<std::string> environment = {};
};

struct Child {
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  // Kills and reaps a child that was not finished, so that a test that
  // fails early leaves no process behind.
  ~Child();

  pid_t pid = -1;
  int in = -1;   // the write end of its standard input, when it stays open
  int out = -1;  // read ends of the pipes on its standard output and error
  int err = -1;
};

struct ChildResult {
  int status = -1;  // exit status, 0-255, or -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// Throws std::runtime_error when the child cannot be started.
Child start_child(const std::string& program, const ChildOptions& options);

// Whether the child has ended; it stays waitable for finish_child.
bool child_has_ended(const Child& child);

// Reads the child's output to its end and waits for it.
ChildResult finish_child(Child& child);

inline ChildResult run_child(const std::string& program, const ChildOptions& options) {
  Child child = start_child(program, options);
  return finish_child(child);
}

}  // namespace qln::testing
