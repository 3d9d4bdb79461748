/*
 * Opens input files, replaces output files in one step, reads a clock and waits for a key, with
 * separate Windows and POSIX branches. An output starts in create_replacement, which checks the
 * target, holds back termination signals and opens a temporary file beside it. The sink from
 * sink_of fills that file, and commit syncs, closes and renames it. Until commit releases the
 * handle, the destructor of ReplacementFile closes and removes the temporary file, so an exception
 * at any earlier point needs no other cleanup.
 */
#include "common/platform.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <ostream>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace qln {

namespace {

#ifdef _WIN32
std::string last_error_text() {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                GetLastError(), 0, text, sizeof text, nullptr);
  // System messages end with a full stop and a line break, which would spoil the one-line error
  // they are put into.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) {
    --length;
  }
  return length > 0 ? std::string(text, length) : "the new file could not replace the old one";
}

int descriptor_of(std::FILE* file) { return _fileno(file); }
#else
int descriptor_of(std::FILE* file) { return fileno(file); }
#endif

// The error code comes in as a value because cleanup before the throw may overwrite errno.
[[noreturn]] void fail(const std::string& what, const std::string& name, int error) {
  throw FileError(what + " " + name + ": " + std::strerror(error));
}

[[noreturn]] void fail(const std::string& what, const std::string& name, const char* reason) {
  throw FileError(what + " " + name + ": " + reason);
}

struct TargetState {
  bool exists = false;
  bool read_only = false;
  // Permission bits, filled in only on POSIX and only for a target that exists.
  int mode = 0;
};

TargetState inspect_target(const std::string& name) {
  TargetState state;
#ifdef _WIN32
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return state;
  state.exists = true;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail("cannot write", name, "it is a folder");
  if (attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) {
    fail("cannot write", name, "it is not a regular file");
  }
  state.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
  struct stat info;
  // A failed lookup counts as no target, and the state keeps its defaults.
  if (stat(name.c_str(), &info) != 0) return state;
  state.exists = true;
  if (S_ISDIR(info.st_mode)) fail("cannot write", name, "it is a folder");
  if (!S_ISREG(info.st_mode)) fail("cannot write", name, "it is not a regular file");
  // Looks at the owner's write bit, not at what this process may do: mode 0444 is refused even for
  // root, and 0644 passes.
  state.read_only = (info.st_mode & S_IWUSR) == 0;
  // Drops the file type bits, so 0100644 becomes 0644.
  state.mode = static_cast<int>(info.st_mode & 07777);
#endif
  // On POSIX a rename needs write permission only for the folder and would replace a read-only
  // file, so the refusal has to be made here.
  if (state.read_only) fail("cannot write", name, "the file is read-only");
  return state;
}

#ifdef _WIN32
FileHandle create_temporary(const std::string& name, FileMode mode, const TargetState&,
                            std::string& temporary_name) {
  const int translation = mode == FileMode::text ? _O_TEXT : _O_BINARY;
  for (unsigned attempt = 0;; ++attempt) {
    temporary_name = name + ".tmp-" + std::to_string(_getpid()) + "-" + std::to_string(attempt);
    // With _O_EXCL an existing file gives EEXIST instead of being opened, and the loop tries the
    // next number.
    int fd =
        _open(temporary_name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | translation, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      std::FILE* file = _fdopen(fd, mode == FileMode::text ? "w" : "wb");
      if (file == nullptr) {
        int error = errno;
        _close(fd);
        std::remove(temporary_name.c_str());
        fail("cannot write", name, error);
      }
      return FileHandle(file);
    }
    if (errno != EEXIST || attempt > 1000) fail("cannot write", name, errno);
  }
}
#else
FileHandle create_temporary(const std::string& name, FileMode, const TargetState& target,
                            std::string& temporary_name) {
  // The same folder means the same file system, which rename needs. mkstemp replaces the X's in
  // place and creates the file.
  std::string pattern = name + ".tmp-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) fail("cannot write", name, errno);
  temporary_name = pattern;
  mode_t mode = static_cast<mode_t>(target.mode);
  if (!target.exists) {
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives a
    // new file 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // mkstemp makes the file private to its owner, so the mode must be set. If either call fails,
  // file is null and one cleanup serves both.
  std::FILE* file = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    int error = errno;
    close(fd);
    unlink(temporary_name.c_str());
    fail("cannot write", name, error);
  }
  return FileHandle(file);
}
#endif

#ifndef _WIN32
// Both the blocking and the pending test go through this list, so a signal added here gets both.
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : kTerminationSignals) sigaddset(&signals, signal);
  return signals;
}

// A blocked signal stays pending, and asking does not consume it, so it still takes effect once
// the old mask is back.
bool termination_pending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int signal : kTerminationSignals) {
    if (sigismember(&pending, signal) == 1) return true;
  }
  return false;
}
#endif

}  // namespace

struct SignalsHeld {
#ifndef _WIN32
  sigset_t previous;
#endif
};

// Members are destroyed after the body of ~ReplacementFile has run, so the temporary file is gone
// before the mask is restored.
void SignalsReleaser::operator()(SignalsHeld* held) const {
#ifndef _WIN32
  // A signal that came meanwhile takes effect here, after the cleanup.
  sigprocmask(SIG_SETMASK, &held->previous, nullptr);
#endif
  delete held;
}

InputFile open_input_file(const std::string& name) {
  InputFile input;
  input.name = name;
  std::error_code ignored;
  // On Linux fopen can open a folder for reading and only the read fails. The error_code overload
  // does not throw; other trouble with the path is left to fopen.
  if (std::filesystem::is_directory(name, ignored)) fail("cannot open", name, "it is a folder");
  input.file.reset(std::fopen(name.c_str(), "rb"));
  if (!input.file) fail("cannot open", name, errno);
  return input;
}

// The source holds a reference, so the InputFile must outlive it and must not be moved meanwhile.
ByteSource source_of(InputFile& input) {
  return [&input](char* buffer, std::size_t capacity) {
    std::size_t got = std::fread(buffer, 1, capacity, input.file.get());
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (got == 0 && std::ferror(input.file.get())) fail("cannot read", input.name, errno);
    return got;
  };
}

void rewind(InputFile& input) {
  // A successful fseek also clears the end-of-file flag, so a source made earlier can read the
  // file again.
  if (std::fseek(input.file.get(), 0, SEEK_SET) != 0) fail("cannot read", input.name, errno);
}

ReplacementFile::~ReplacementFile() {
  if (file) {
    // Closed first, because Windows does not remove a file that is still open this way. After a
    // move or a commit the handle is null and nothing is removed.
    file.reset();
    std::remove(temporary_name.c_str());
  }
}

ReplacementFile create_replacement(const std::string& name, FileMode mode) {
  TargetState target = inspect_target(name);
  ReplacementFile output;
  output.name = name;
  // Signals are blocked before the temporary file exists, leaving no moment in which one could end
  // the process and strand it. If creating the file throws, destroying output restores the mask.
  output.signals.reset(new SignalsHeld);
#ifndef _WIN32
  sigset_t signals = termination_signals();
  sigprocmask(SIG_BLOCK, &signals, &output.signals->previous);
#endif
  output.file = create_temporary(name, mode, target, output.temporary_name);
  return output;
}

ByteSink sink_of(ReplacementFile& output) {
  return [&output](std::string_view bytes) {
#ifndef _WIN32
    // Blocked signals would otherwise go unnoticed until the run ends; throwing here unwinds,
    // removes the temporary file and then lets the signal through.
    if (termination_pending()) fail("cannot write", output.name, "interrupted");
#endif
    if (std::fwrite(bytes.data(), 1, bytes.size(), output.file.get()) != bytes.size()) {
      fail("cannot write", output.name, errno);
    }
    output.written += bytes.size();
#ifdef __linux__
    // Starting the writeback is only a hint; commit's fsync is what makes
    // the bytes durable, so a failure here changes nothing.
    constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;
    // The flush comes first because sync_file_range sees only bytes that have left the stdio
    // buffer.
    if (output.written - output.sent_to_disk >= kWritebackStep && std::fflush(output.file.get()) == 0) {
      sync_file_range(descriptor_of(output.file.get()), static_cast<off_t>(output.sent_to_disk),
                      static_cast<off_t>(output.written - output.sent_to_disk), SYNC_FILE_RANGE_WRITE);
      output.sent_to_disk = output.written;
    }
#endif
  };
}

// The order matters: syncing before the rename keeps a crash from leaving the name on incomplete
// contents. If flush or sync fails, the destructor still owns the handle and cleans up.
void commit(ReplacementFile& output) {
  std::FILE* file = output.file.get();
  if (std::fflush(file) != 0) fail("cannot write", output.name, errno);
#ifdef _WIN32
  if (_commit(descriptor_of(file)) != 0) fail("cannot write", output.name, errno);
#else
  if (fsync(descriptor_of(file)) != 0) fail("cannot write", output.name, errno);
#endif
  // fclose gives up the stream even when it fails, so the handle is released first to prevent a
  // second close. From here on, commit must remove the temporary file itself.
  int closed = std::fclose(output.file.release());
  if (closed != 0) {
    int error = errno;
    std::remove(output.temporary_name.c_str());
    fail("cannot write", output.name, error);
  }
#ifdef _WIN32
  if (!MoveFileExA(output.temporary_name.c_str(), output.name.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Taken before the removal, which could change the last error.
    std::string reason = last_error_text();
    std::remove(output.temporary_name.c_str());
    fail("cannot write", output.name, reason.c_str());
  }
#else
  // Swaps the name in one step, so others who open it find either the old file or the whole new
  // one.
  if (std::rename(output.temporary_name.c_str(), output.name.c_str()) != 0) {
    int error = errno;
    std::remove(output.temporary_name.c_str());
    fail("cannot write", output.name, error);
  }
#endif
}

std::int64_t monotonic_ms() {
  using namespace std::chrono;
  // The clock's starting point is arbitrary; only differences between two calls mean anything.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void pause_for_key(std::istream& in, std::ostream& out) {
#ifdef _WIN32
  (void)in;
  out.flush();
  std::system("pause");
#else
  out << "Press any key to continue . . . " << std::flush;
  struct termios saved;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
    struct termios raw = saved;
    // Without ISIG, Ctrl-C is a key like any other and cannot leave the
    // terminal without echo.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    // Together with VTIME 0, this makes read wait without a time limit for a single byte.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Flushing drops keys typed ahead, so the Enter after the name is no key.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    char key;
    // Only an interrupted read is repeated; a key, the end of input or another error ends the
    // wait.
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    // Flushing again drops the remaining bytes of a key that sends several, such as an arrow key.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  } else {
    // Without a terminal, one character is taken from the stream, and at its end this returns at
    // once.
    in.get();
  }
  out << '\n' << std::flush;
#endif
}

}  // namespace qln
