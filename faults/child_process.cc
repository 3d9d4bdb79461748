/*
 * Runs a program under fork and execve with its three standard streams on pipes, and collects what
 * it printed and how it ended. start_child prepares input, arguments, limits and environment,
 * forks, and hands the parent's pipe ends to a Child. child_has_ended may then be asked any number
 * of times before finish_child drains both outputs and reaps the process. Until then the Child
 * owns the process and the descriptors, and its destructor cleans up whatever is still set.
 */
#include "faults/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace qln::testing {

namespace {

// Reads errno, so call it straight after the failed call, before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int ends[2];
  if (pipe(ends) != 0) fail("pipe");
  // Only the child's own ends, duplicated onto 0, 1 and 2, survive its exec.
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return {ends[0], ends[1]};
}

// Reads whatever `fd` has now; returns false at its end.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  ssize_t got = read(fd, buffer, sizeof buffer);
  // An interrupted or empty read is not the end, so the caller polls again; any other error ends
  // the stream as its real end does.
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  into.append(buffer, static_cast<std::size_t>(got));
  return got > 0;
}

void wait_for(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
}

}  // namespace

// The source is left with -1 everywhere, so its destructor neither closes these descriptors nor
// kills the child.
Child::Child(Child&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      in(std::exchange(other.in, -1)),
      out(std::exchange(other.out, -1)),
      err(std::exchange(other.err, -1)) {}

Child::~Child() {
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  // The test matters: kill with -1 would signal every process the user may signal. Killing first
  // keeps the wait from hanging on a child that is still running.
  if (pid > 0) {
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

Child start_child(const std::string& program, const ChildOptions& options) {
  // The whole input waits in the pipe before the child starts, so it must
  // fit the pipe's buffer; a typed name always does.
  if (options.input.size() > 4096) throw std::runtime_error("child input too long for a pipe");
  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
  if (write(in.write, options.input.data(), options.input.size()) !=
      static_cast<ssize_t>(options.input.size())) {
    fail("writing the child's input");
  }
  // With the last write end closed, the child meets end of file right after these bytes.
  if (!options.input_stays_open) {
    close(in.write);
    in.write = -1;
  }

  // Everything the child needs is made before fork: after it, only calls
  // that are safe between fork and exec.
  std::string path = program;
  // argv and environment point into these copies, so the strings must not be changed or moved
  // before execve.
  std::vector<std::string> words = options.arguments;
  std::vector<char*> argv = {path.data()};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  struct rlimit limit = {}, memory = {};
  if (options.file_size_limit) {
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*options.file_size_limit);
  }
  if (options.memory_limit) memory.rlim_cur = memory.rlim_max = static_cast<rlim_t>(*options.memory_limit);
  std::vector<std::string> variables = options.environment;
  // First, since the first of two alike is the one that counts.
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
  environment.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    const int output = options.standard_output >= 0 ? options.standard_output : out.write;
    if (dup2(in.read, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(err.write, STDERR_FILENO) < 0) {
      // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
      // otherwise be flushed twice. 126 means the setup failed, 127 that execve did.
      _exit(126);
    }
    // Whatever the test runner was started with.
    signal(SIGXFSZ, SIG_DFL);
    if (options.file_size_limit && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    if (options.memory_limit && setrlimit(RLIMIT_AS, &memory) != 0) _exit(126);
    execve(argv[0], argv.data(), environment.data());
    _exit(127);
  }
  // While the parent held a write end of out or err, those pipes would never reach their end and
  // finish_child would wait forever.
  close(in.read);
  close(out.write);
  close(err.write);
  if (options.standard_output >= 0) close(options.standard_output);
  Child child;
  child.pid = pid;
  child.in = in.write;
  child.out = out.read;
  child.err = err.read;
  return child;
}

bool child_has_ended(const Child& child) {
  siginfo_t info;
  // With WNOHANG, waitid also succeeds when nothing has ended; si_pid still being 0 tells the two
  // apart. WNOWAIT leaves the status for finish_child to collect.
  info.si_pid = 0;
  if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    fail("waitid");
  }
  return info.si_pid != 0;
}

// Both pipes are polled together, because a child blocked on a full error pipe would never close
// its output. child.in is left alone: a child that reads to the end of its input needs the caller
// to close it, or this never returns.
ChildResult finish_child(Child& child) {
  ChildResult result;
  struct pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open_ends = 2;
  while (open_ends > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0 && !drain(fds[i].fd, *into[i])) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_ends;
      }
    }
  }
  // Both are closed by now; a second close in the destructor could hit a reused number.
  child.out = child.err = -1;

  int status = 0;
  wait_for(child.pid, status);
  // Once reaped, the pid may belong to another process, which the destructor must not kill.
  child.pid = -1;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace qln::testing
