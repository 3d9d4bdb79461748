#include "program/process.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <istream>
#include <ostream>

#include "program/interruption.h"

namespace qln {

void ignore_write_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void hand_back_freed_buffers() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void reserve_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened the other way round, so that using it fails with EBADF as
    // before; the lowest free descriptor is this one.
    const int reserved = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
    if (reserved != descriptor && reserved >= 0) close(reserved);
  }
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

PreparedConsole::PreparedConsole(std::istream& in, std::ostream& out, std::ostream& err)
    : in(in), out(out), err(err) {}

PreparedConsole::~PreparedConsole() {}

bool console_opened_for_this_process() { return false; }

unsigned processors_available() {
#ifdef __linux__
  // taskset, cgroups' cpusets and the like leave fewer than the machine has.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void pause_for_key(std::istream& in, std::ostream& out) {
  release_signals_held_past_commit();
  out << "Press any key to continue . . . " << std::flush;
  struct termios saved;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
    struct termios raw = saved;
    // Without ISIG, Ctrl-C is a key like any other and cannot leave the
    // terminal without echo.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Flushing drops keys typed ahead, so the Enter after the name is no key.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  } else {
    in.get();
  }
  out << '\n' << std::flush;
}

}  // namespace qln
