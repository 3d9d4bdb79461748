#include "program/platform.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <iterator>
#include <ostream>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
// Needs what windows.h defines first.
#include <shellapi.h>

#include <atomic>
#else
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

#ifdef __linux__
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace qln {

struct SignalsHeld {
#ifndef _WIN32
  sigset_t previous;
#endif
};

#ifdef __linux__
// The thread waits for bytes to make durable and runs fdatasync for them;
// the file's own thread only writes and asks. A failure is kept for commit,
// since the system reports a writeback error to one sync call only.
struct BackgroundSync {
  int descriptor = -1;
  std::mutex lock;
  std::condition_variable wake;
  std::uint64_t asked = 0;  // bytes written and to be made durable
  bool stopping = false;
  int error = 0;
  std::thread thread;

  void stop() {
    if (!thread.joinable()) return;
    {
      const std::lock_guard<std::mutex> held(lock);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }
};
#else
struct BackgroundSync {
  int error = 0;
  void stop() {}
};
#endif

void BackgroundSyncStopper::operator()(BackgroundSync* sync) const {
  sync->stop();
  delete sync;
}

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& name, const std::string& reason) {
  throw FileError(what + " " + name + ": " + reason);
}

[[noreturn]] void fail(const std::string& what, const std::string& name, int error) {
  fail(what, name, std::string(std::strerror(error)));
}

const char* const kCannotWrite = "cannot write";
const char* const kCannotKeep = "cannot keep the earlier file as";
const char* const kCannotKeepBytes = "cannot keep the bytes of";
const char* const kStandardOutput = "standard output";
const char* const kStandardInput = "standard input";

// Short, so that a new file fits beside a name as long as the system allows.
const char* const kTemporaryPrefix = ".qln-";

#ifdef _WIN32

std::string utf8_of(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

std::string error_text(DWORD error) {
  wchar_t text[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                text, sizeof text / sizeof text[0], nullptr);
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L'.')) {
    --length;
  }
  return length > 0 ? utf8_of(std::wstring_view(text, length)) : "system error " + std::to_string(error);
}

std::string last_error_text() { return error_text(GetLastError()); }

// The UTF-8 name as the wide-character API takes it. Past the old limit of
// 260 characters only the \\?\ form of a full path reaches a file.
std::wstring wide_path(const std::string& what, const std::string& name) {
  std::wstring path;
  if (!name.empty()) {
    const int size = static_cast<int>(name.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (length <= 0) fail(what, name, "the name is not valid UTF-8");
    path.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, path.data(), length);
  }
  if (path.empty() || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  // Leaves room for the longest name of a folder's entry, as CreateDirectory does.
  if (full.size() < MAX_PATH - 12) return path;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int descriptor_of(std::FILE* file) { return _fileno(file); }

bool seek(std::FILE* file, std::int64_t offset, int origin) { return _fseeki64(file, offset, origin) == 0; }
std::int64_t tell(std::FILE* file) { return _ftelli64(file); }

#else

int descriptor_of(std::FILE* file) { return fileno(file); }

bool seek(std::FILE* file, std::int64_t offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}
std::int64_t tell(std::FILE* file) { return static_cast<std::int64_t>(ftello(file)); }

#endif

// The path up to and including its last separator: the folder of `path` as
// a prefix for other names in it, empty for a name in the current folder.
std::string folder_prefix(const std::string& path) {
#ifdef _WIN32
  std::size_t end = path.find_last_of("/\\");
  if (end == std::string::npos && path.size() >= 2 && path[1] == ':') end = 1;
#else
  std::size_t end = path.rfind('/');
#endif
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// What a name is, without following a link at its end.
struct Status {
  std::string error;  // why it could not be looked at; empty when it could, or does not exist
  bool exists = false;
  bool folder = false;
  bool link = false;
  bool regular = false;
  bool read_only = false;
  unsigned mode = 0;  // POSIX permission bits
};

Status status_of(const std::string& what, const std::string& path) {
  Status status;
#ifdef _WIN32
  const std::wstring wide = wide_path(what, path);
  // Some systems say only that such a name is not there; none can make it.
  constexpr std::size_t kLongestComponent = 255;
  const std::size_t leaf = wide.find_last_of(L"\\/:");
  if (wide.size() - (leaf == std::wstring::npos ? 0 : leaf + 1) > kLongestComponent) {
    status.error = error_text(ERROR_FILENAME_EXCED_RANGE);
    return status;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) status.error = error_text(error);
    return status;
  }
  status.exists = true;
  status.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  status.regular = !status.folder && !status.link && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  status.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
  (void)what;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) status.error = std::strerror(errno);
    return status;
  }
  status.exists = true;
  status.folder = S_ISDIR(info.st_mode);
  status.link = S_ISLNK(info.st_mode);
  status.regular = S_ISREG(info.st_mode);
  status.read_only = (info.st_mode & S_IWUSR) == 0;
  status.mode = static_cast<unsigned>(info.st_mode & 07777);
#endif
  return status;
}

// Refuses what is never replaced: `what` and `name` start the message.
void check_replaceable(const std::string& what, const std::string& name, const Status& status) {
  if (!status.error.empty()) fail(what, name, status.error);
  if (!status.exists) return;
  if (status.folder) fail(what, name, "it is a folder");
#ifdef _WIN32
  if (status.link)
    fail(what, name, "it is a symbolic link or junction, which is not written through on Windows");
#else
  if (status.link) fail(what, name, "it is a symbolic link");
#endif
  if (!status.regular) fail(what, name, "it is not a regular file");
  if (status.read_only) fail(what, name, "the file is read-only");
}

#ifndef _WIN32
std::string read_link(const std::string& path, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got = readlink(path.c_str(), target.data(), target.size());
    if (got < 0) fail(kCannotWrite, name, errno);
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}
#endif

// The file that writing `name` replaces, and what it is: `name` itself, or
// the end of the chain of symbolic links that starts there, which may not
// exist yet. Windows has no links to follow here: they are refused.
std::string resolve_links(const std::string& name, Status& status) {
  std::string path = name;
  status = status_of(kCannotWrite, path);
#ifndef _WIN32
  // As many as the system itself follows before it gives up with ELOOP.
  constexpr int kMostLinks = 40;
  for (int links = 0; status.link; ++links) {
    if (links == kMostLinks) fail(kCannotWrite, name, ELOOP);
    const std::string link = read_link(path, name);
    path = link.starts_with('/') ? link : folder_prefix(path) + link;
    status = status_of(kCannotWrite, path);
  }
#endif
  return path;
}

bool remove_file(const std::string& path) {
#ifdef _WIN32
  try {
    return DeleteFileW(wide_path(kCannotWrite, path).c_str()) != 0;
  } catch (const FileError&) {
    return false;
  }
#else
  return unlink(path.c_str()) == 0;
#endif
}

// Puts `from` under the name `to`, replacing what is there. Returns why it
// could not, or nothing.
std::string replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  if (MoveFileExW(wide_path(kCannotWrite, from).c_str(), wide_path(kCannotWrite, to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return last_error_text();
#else
  return std::rename(from.c_str(), to.c_str()) == 0 ? std::string() : std::strerror(errno);
#endif
}

// Makes the rename of an entry in `folder` durable. Windows: the rename was
// written through already.
std::string sync_folder(const std::string& folder) {
#ifdef _WIN32
  (void)folder;
  return {};
#else
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems cannot sync a folder at all; their renames are as
  // durable as they get.
  if (error == EINVAL || error == ENOTSUP) error = 0;
  return error == 0 ? std::string() : std::strerror(error);
#endif
}

FileHandle open_for_reading(const std::string& what, const std::string& name) {
#ifdef _WIN32
  return FileHandle(_wfopen(wide_path(what, name).c_str(), L"rb"));
#else
  (void)what;
  return FileHandle(std::fopen(name.c_str(), "rb"));
#endif
}

// Whether two files hold the same bytes; false also when either cannot be
// read, which keeps a backup rather than losing one.
bool same_bytes(const std::string& first, const std::string& second) {
  FileHandle a = open_for_reading(kCannotWrite, first), b = open_for_reading(kCannotWrite, second);
  if (!a || !b) return false;
  std::vector<char> bytes_a(std::size_t{1} << 16), bytes_b(bytes_a.size());
  for (;;) {
    const std::size_t got_a = std::fread(bytes_a.data(), 1, bytes_a.size(), a.get());
    const std::size_t got_b = std::fread(bytes_b.data(), 1, bytes_b.size(), b.get());
    if (got_a != got_b || std::memcmp(bytes_a.data(), bytes_b.data(), got_a) != 0) return false;
    if (got_a < bytes_a.size()) return !std::ferror(a.get()) && !std::ferror(b.get());
  }
}

#ifndef _WIN32
// A durable copy of `from` made as the new file `to`, with its permissions.
std::string copy_file(const std::string& from, const std::string& to) {
  FileHandle in(std::fopen(from.c_str(), "rb"));
  struct stat info;
  if (!in || fstat(descriptor_of(in.get()), &info) != 0) return std::strerror(errno);
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
  if (fd < 0) return std::strerror(errno);
  FileHandle out(fdopen(fd, "wb"));
  if (!out) {
    const int error = errno;
    close(fd);
    unlink(to.c_str());
    return std::strerror(error);
  }
  std::vector<char> bytes(std::size_t{1} << 16);
  int error = 0;
  for (std::size_t got; error == 0 && (got = std::fread(bytes.data(), 1, bytes.size(), in.get())) > 0;) {
    if (std::fwrite(bytes.data(), 1, got, out.get()) != got) error = errno;
  }
  if (error == 0 && std::ferror(in.get())) error = EIO;
  if (error == 0 && (std::fflush(out.get()) != 0 || fsync(fd) != 0)) error = errno;
  if (std::fclose(out.release()) != 0 && error == 0) error = errno;
  if (error != 0) unlink(to.c_str());
  return error == 0 ? std::string() : std::strerror(error);
}
#endif

// A second name for the file `from`, or where the system has no such names,
// a copy of it. Returns why neither could be made, or nothing.
std::string link_or_copy(const std::string& from, const std::string& to) {
#ifdef _WIN32
  const std::wstring wide_from = wide_path(kCannotWrite, from), wide_to = wide_path(kCannotWrite, to);
  if (CreateHardLinkW(wide_to.c_str(), wide_from.c_str(), nullptr)) return {};
  if (CopyFileW(wide_from.c_str(), wide_to.c_str(), TRUE)) return {};
  return last_error_text();
#else
  if (link(from.c_str(), to.c_str()) == 0) return {};
  return copy_file(from, to);
#endif
}

// The new file beside the one it replaces, with its permissions, or for a
// new name the ones the umask gives.
#ifdef _WIN32
FileHandle create_temporary(const std::string& name, const std::string& target, FileMode mode, const Status&,
                            std::string& temporary_name) {
  const int translation = mode == FileMode::text ? _O_TEXT : _O_BINARY;
  const std::string folder = folder_prefix(target);
  const auto seed = static_cast<unsigned long long>(_getpid()) * 2654435761u + GetTickCount64();
  for (unsigned attempt = 0;; ++attempt) {
    unsigned long long value = seed + attempt * 40503u;
    std::string letters;
    for (int i = 0; i < 6; ++i, value /= 36) letters += "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
    temporary_name = folder + kTemporaryPrefix + letters;
    const int fd = _wopen(wide_path(kCannotWrite, temporary_name).c_str(),
                          _O_CREAT | _O_EXCL | _O_WRONLY | _O_NOINHERIT | translation, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      std::FILE* file = _fdopen(fd, mode == FileMode::text ? "w" : "wb");
      if (file == nullptr) {
        const int error = errno;
        _close(fd);
        remove_file(temporary_name);
        temporary_name.clear();
        fail(kCannotWrite, name, error);
      }
      return FileHandle(file);
    }
    if (errno != EEXIST || attempt > 1000) {
      const int error = errno;
      temporary_name.clear();
      fail(kCannotWrite, name, error);
    }
  }
}
#else
FileHandle create_temporary(const std::string& name, const std::string& target, FileMode,
                            const Status& status, std::string& temporary_name) {
  std::string pattern = folder_prefix(target) + kTemporaryPrefix + "XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) fail(kCannotWrite, name, errno);
  temporary_name = pattern;
  auto mode = static_cast<mode_t>(status.mode);
  if (!status.exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  std::FILE* file = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temporary_name.c_str());
    temporary_name.clear();
    fail(kCannotWrite, name, error);
  }
  return FileHandle(file);
}
#endif

// A file for the bytes of standard output, or of a piped input kept for a
// second reading, that no one else can open and that the system removes
// once it is closed, also when the process dies.
FileHandle create_spool(const std::string& what, const std::string& for_name) {
#ifdef _WIN32
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) fail(what, for_name, last_error_text());
  const auto seed = static_cast<unsigned long long>(_getpid()) * 2654435761u + GetTickCount64();
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring path =
        std::wstring(folder, length) + L"qln-" + std::to_wstring(seed + attempt) + L".tmp";
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS && attempt < 1000) continue;
      fail(what, for_name, last_error_text());
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (fd < 0) {
      CloseHandle(handle);
      fail(what, for_name, errno);
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) {
      const int error = errno;
      _close(fd);
      fail(what, for_name, error);
    }
    return FileHandle(file);
  }
#else
  // In TMPDIR, where the user keeps room for such files; tmpfile() takes
  // the system's folder whatever TMPDIR says.
  const char* given = std::getenv("TMPDIR");
  std::string folder = given != nullptr && *given != '\0' ? given : P_tmpdir;
  if (folder.back() != '/') folder += '/';
  std::string path = folder + "qln-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) fail(what, for_name, "no temporary file in " + folder + ": " + std::strerror(errno));
  // Nameless from the start: the system removes it whenever the process ends.
  unlink(path.c_str());
  FileHandle file(fdopen(fd, "w+b"));
  if (!file) {
    const int error = errno;
    close(fd);
    fail(what, for_name, error);
  }
  return file;
#endif
}

#ifdef _WIN32
// A console control handler is called on a thread of its own and is given
// nothing but the event, so what it shares with the outputs being written
// has to be reachable from there: this one record, for the whole process.
struct ConsoleInterruption {
  std::atomic<int> outputs{0};         // live outputs whose new files would stay behind
  std::atomic<bool> requested{false};  // Ctrl-C, Ctrl-Break or the window closed meanwhile
  std::atomic<bool> handler_installed{false};
};

ConsoleInterruption& console_interruption() {
  static ConsoleInterruption state;
  return state;
}

BOOL WINAPI on_console_event(DWORD event) {
  ConsoleInterruption& state = console_interruption();
  // Nothing to clean up: the system's own handling ends the process.
  if (state.outputs.load() == 0) return FALSE;
  state.requested = true;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Closing the window, logging off or shutting down end the process as
  // soon as this returns, and the system waits only a few seconds for it:
  // give the next write, which throws, that long to remove the new file.
  for (int waited_ms = 0; waited_ms < 4000 && state.outputs.load() > 0; waited_ms += 10) Sleep(10);
  return TRUE;
}
#else
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t signal_set(const int* signals, std::size_t count) {
  sigset_t set;
  sigemptyset(&set);
  for (std::size_t i = 0; i < count; ++i) sigaddset(&set, signals[i]);
  return set;
}

bool signal_pending(int signal) {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

// A signal that the process was started to ignore (nohup, a script's
// background job) stays pending while blocked, yet would do nothing.
bool signal_ignored(int signal) {
  struct sigaction action = {};
  return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}
#endif

bool interruption_pending() {
#ifdef _WIN32
  return console_interruption().requested.load();
#else
  for (int signal : kTerminationSignals) {
    if (signal_pending(signal) && !signal_ignored(signal)) return true;
  }
  return false;
#endif
}

#ifndef _WIN32
// While it lives, a write to a pipe that nobody reads fails with EPIPE and
// the SIGPIPE it raises is dropped, so that the failure can be reported.
struct BrokenPipeHeld {
  BrokenPipeHeld() {
    sigprocmask(SIG_BLOCK, &broken_pipe, &previous);
    was_pending = signal_pending(SIGPIPE);
  }
  ~BrokenPipeHeld() {
    if (!was_pending && signal_pending(SIGPIPE)) {
      const struct timespec no_wait = {};
      sigtimedwait(&broken_pipe, nullptr, &no_wait);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  BrokenPipeHeld(const BrokenPipeHeld&) = delete;
  BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

  const int signals[1] = {SIGPIPE};
  sigset_t broken_pipe = signal_set(signals, 1);
  sigset_t previous;
  bool was_pending = false;
};
#endif

void write_to_standard_output(std::FILE* spool, FileMode mode) {
  if (std::fflush(spool) != 0 || !seek(spool, 0, SEEK_SET)) fail(kCannotWrite, kStandardOutput, errno);
  // Lines printed before go first, in the stream's own mode.
  if (std::fflush(stdout) != 0) fail(kCannotWrite, kStandardOutput, errno);
#ifdef _WIN32
  const int previous_mode = _setmode(_fileno(stdout), _O_BINARY);
  const bool crlf = mode == FileMode::text;
#else
  BrokenPipeHeld held;
  (void)mode;
  const bool crlf = false;
#endif
  std::vector<char> bytes(std::size_t{1} << 16);
  int error = 0;
  for (std::size_t got; error == 0 && (got = std::fread(bytes.data(), 1, bytes.size(), spool)) > 0;) {
    for (std::size_t start = 0; error == 0 && start < got;) {
      std::size_t end = start;
      while (end < got && !(crlf && bytes[end] == '\n')) ++end;
      if (std::fwrite(bytes.data() + start, 1, end - start, stdout) != end - start) error = errno;
      if (error == 0 && end < got && std::fwrite("\r\n", 1, 2, stdout) != 2) error = errno;
      start = end + (end < got ? 1 : 0);
    }
  }
  if (error == 0 && std::ferror(spool)) error = EIO;
  if (error == 0 && std::fflush(stdout) != 0) error = errno;
#ifdef _WIN32
  std::fflush(stdout);
  if (previous_mode != -1) _setmode(_fileno(stdout), previous_mode);
#endif
  if (error != 0) fail(kCannotWrite, kStandardOutput, error);
}

// Closes the new file and removes it, or for standard output its spool.
#ifdef __linux__
void run_background_sync(BackgroundSync& sync) {
  std::uint64_t done = 0;
  std::unique_lock<std::mutex> held(sync.lock);
  for (;;) {
    sync.wake.wait(held, [&] { return sync.stopping || sync.asked > done; });
    if (sync.stopping) return;
    const std::uint64_t asked = sync.asked;
    held.unlock();
    const int error = fdatasync(sync.descriptor) == 0 ? 0 : errno;
    held.lock();
    if (sync.error == 0) sync.error = error;
    done = asked;
  }
}

// Asks for the bytes written so far, starting the thread the first time.
// Without a thread (none could be made) the commit's fsync does it all.
void ask_background_sync(ReplacementFile& output) {
  if (!output.background_sync) {
    std::unique_ptr<BackgroundSync, BackgroundSyncStopper> sync(new BackgroundSync);
    sync->descriptor = descriptor_of(output.file.get());
    try {
      sync->thread = std::thread(run_background_sync, std::ref(*sync));
    } catch (const std::system_error&) {
      return;
    }
    output.background_sync = std::move(sync);
  }
  BackgroundSync& sync = *output.background_sync;
  {
    const std::lock_guard<std::mutex> held(sync.lock);
    sync.asked = output.written;
  }
  sync.wake.notify_one();
}
#endif

// Stops the thread before the file changes hands; returns the error of a
// sync that failed, or 0.
int stop_background_sync(ReplacementFile& output) {
  if (!output.background_sync) return 0;
  output.background_sync->stop();
  const int error = output.background_sync->error;
  output.background_sync.reset();
  return error;
}

void discard(ReplacementFile& output) {
  stop_background_sync(output);
  output.file.reset();
  if (!output.temporary_name.empty()) remove_file(output.temporary_name);
  output.temporary_name.clear();
}

void require_open(const ReplacementFile& output, const char* operation) {
  if (!output.file) throw std::logic_error(std::string(operation) + " on an output that is no longer open");
}

SignalsHeld* hold_signals() {
  auto* held = new SignalsHeld;
#ifdef _WIN32
  ConsoleInterruption& state = console_interruption();
  ++state.outputs;
  if (!state.handler_installed.exchange(true)) SetConsoleCtrlHandler(on_console_event, TRUE);
#else
  const sigset_t signals = signal_set(kTerminationSignals, std::size(kTerminationSignals));
  sigprocmask(SIG_BLOCK, &signals, &held->previous);
#endif
  return held;
}

}  // namespace

void SignalsReleaser::operator()(SignalsHeld* held) const {
#ifdef _WIN32
  // The interruption ends the process now that no new file is left, as the
  // system would have ended it at once.
  ConsoleInterruption& state = console_interruption();
  if (--state.outputs == 0 && state.requested.load()) ExitProcess(STATUS_CONTROL_C_EXIT);
#else
  // A signal that came meanwhile takes effect here, after the cleanup.
  sigprocmask(SIG_SETMASK, &held->previous, nullptr);
#endif
  delete held;
}

InputFile open_input_file(const std::string& name) {
  InputFile input;
  input.name = name;
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(wide_path("cannot open", name).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    fail("cannot open", name, "it is a folder");
  }
#else
  struct stat info;
  if (stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) fail("cannot open", name, "it is a folder");
#endif
  input.file = open_for_reading("cannot open", name);
  if (!input.file) fail("cannot open", name, errno);
  return input;
}

InputFile open_standard_input() {
  InputFile input;
  input.name = kStandardInput;
#ifdef _WIN32
  // Its own descriptor, so that binary mode here leaves std::cin's alone.
  const int fd = _dup(0);
  if (fd >= 0) _setmode(fd, _O_BINARY);
#else
  // A write-only standard input (the null device that stands in for a
  // closed one) cannot be read: the error a read would give.
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags != -1 && (flags & O_ACCMODE) == O_WRONLY) fail("cannot read", kStandardInput, EBADF);
  const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
#endif
  if (fd < 0) fail("cannot read", kStandardInput, errno);
#ifdef _WIN32
  input.file.reset(_fdopen(fd, "rb"));
#else
  input.file.reset(fdopen(fd, "rb"));
#endif
  if (!input.file) {
    const int error = errno;
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
    fail("cannot read", kStandardInput, error);
  }
  // A file given as standard input may have been read partly before.
  if (can_rewind(input)) input.start = tell(input.file.get());
  if (input.start < 0) input.start = 0;
  return input;
}

namespace {

// A file on a disk, not a pipe, a terminal or a device: it can be read again,
// and a read of it never waits for a writer.
bool is_disk_file(std::FILE* file) {
  const int fd = descriptor_of(file);
#ifdef _WIN32
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
#else
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
#endif
}

#ifndef _WIN32
// A pipe or terminal can keep a read waiting for as long as its writer
// likes, and a termination signal held back while an output exists would
// wait with it: the wait looks for one every tenth of a second. Read without
// stdio, whose read of a pipe also waits until the whole block has come.
std::size_t read_when_ready(const InputFile& input, char* buffer, std::size_t capacity) {
  const int fd = descriptor_of(input.file.get());
  for (;;) {
    if (interruption_pending()) fail("cannot read", input.name, "interrupted");
    struct pollfd ready = {fd, POLLIN, 0};
    const int polled = poll(&ready, 1, 100);
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    const ssize_t got = read(fd, buffer, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR && errno != EAGAIN) fail("cannot read", input.name, errno);
  }
}
#endif

}  // namespace

ByteSource source_of(InputFile& input) {
#ifdef _WIN32
  const bool waits = false;
#else
  const bool waits = !is_disk_file(input.file.get());
#endif
  return [&input, waits](char* buffer, std::size_t capacity) {
    std::FILE* kept = input.kept.get();
    if (kept != nullptr && input.kept_given < input.kept_bytes) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(capacity, input.kept_bytes - input.kept_given));
      if (!seek(kept, static_cast<std::int64_t>(input.kept_given), SEEK_SET))
        fail("cannot read", input.name, errno);
      const std::size_t got = std::fread(buffer, 1, wanted, kept);
      if (got == 0) fail("cannot read", input.name, std::ferror(kept) ? errno : EIO);
      input.kept_given += got;
      return got;
    }
    std::size_t got = 0;
#ifdef _WIN32
    static_cast<void>(waits);
#else
    if (waits) {
      got = read_when_ready(input, buffer, capacity);
    } else
#endif
    {
      got = std::fread(buffer, 1, capacity, input.file.get());
      if (got == 0 && std::ferror(input.file.get())) fail("cannot read", input.name, errno);
    }
    if (kept != nullptr && got > 0) {
      if (!seek(kept, 0, SEEK_END) || std::fwrite(buffer, 1, got, kept) != got) {
        fail(kCannotKeepBytes, input.name, errno);
      }
      input.kept_bytes += got;
      input.kept_given = input.kept_bytes;
    }
    return got;
  };
}

void keep_for_rewind(InputFile& input) {
  if (input.kept || can_rewind(input)) return;
  input.kept = create_spool(kCannotKeepBytes, input.name);
}

bool can_rewind(const InputFile& input) { return input.kept || is_disk_file(input.file.get()); }

void rewind(InputFile& input) {
  if (input.kept) {
    input.kept_given = 0;
    return;
  }
  if (!seek(input.file.get(), input.start, SEEK_SET)) fail("cannot read", input.name, errno);
}

ReplacementFile::ReplacementFile(const std::function<void(ReplacementFile&)>& open) {
  try {
    open(*this);
  } catch (...) {
    discard(*this);
    throw;
  }
}

ReplacementFile::~ReplacementFile() { discard(*this); }

ReplacementFile create_replacement(const std::string& name, FileMode mode, Backup backup) {
  return ReplacementFile([&](ReplacementFile& output) {
    output.signals.reset(hold_signals());
    if (name.empty()) fail(kCannotWrite, "\"\"", "the name is empty");
    output.name = name;
    output.mode = mode;
    Status status;
    output.target = resolve_links(name, status);
    check_replaceable(kCannotWrite, name, status);
    // Without an earlier file there is nothing to keep, so a name too long
    // for its ".bak" does not stop a new one.
    if (backup == Backup::keep && status.exists) {
      output.backup_name = output.target + ".bak";
      const Status backup_status = status_of(kCannotKeep, output.backup_name);
      // A name that cannot even be looked at (too long) matters only if the
      // bytes differ, which commit finds out; anything else is refused now.
      if (backup_status.error.empty()) {
        check_replaceable(kCannotKeep, output.backup_name, backup_status);
      } else {
        output.backup_problem = backup_status.error;
      }
    }
    output.file = create_temporary(name, output.target, mode, status, output.temporary_name);
  });
}

ReplacementFile create_stdout_replacement(FileMode mode) {
  // No signal is held back: the system removes the spool whenever the
  // process ends, and a copy blocked on a full pipe stays interruptible.
  return ReplacementFile([&](ReplacementFile& output) {
    output.name = kStandardOutput;
    output.mode = mode;
    output.standard_output = true;
    output.file = create_spool(kCannotWrite, kStandardOutput);
  });
}

ByteSink sink_of(ReplacementFile& output) {
  return [&output](std::string_view bytes) {
    require_open(output, "a write");
    if (interruption_pending()) fail(kCannotWrite, output.name, "interrupted");
    if (std::fwrite(bytes.data(), 1, bytes.size(), output.file.get()) != bytes.size()) {
      fail(kCannotWrite, output.name, errno);
    }
    output.written += bytes.size();
#ifdef __linux__
    // Starting the writeback is only a hint; commit's fsync is what makes
    // the bytes durable, so a failure here changes nothing.
    constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;
    if (!output.standard_output && output.written - output.sent_to_disk >= kWritebackStep &&
        std::fflush(output.file.get()) == 0) {
      sync_file_range(descriptor_of(output.file.get()), static_cast<off_t>(output.sent_to_disk),
                      static_cast<off_t>(output.written - output.sent_to_disk), SYNC_FILE_RANGE_WRITE);
      output.sent_to_disk = output.written;
      ask_background_sync(output);
    }
#endif
  };
}

void patch(ReplacementFile& output, std::uint64_t offset, std::string_view bytes) {
  require_open(output, "a patch");
  // Text mode changes the number of bytes, so offsets would not hold.
  if (output.mode != FileMode::binary) throw std::logic_error("a patch of a text output");
  if (offset > output.written || bytes.size() > output.written - offset) {
    throw std::logic_error("a patch past the bytes written");
  }
  std::FILE* file = output.file.get();
  if (std::fflush(file) != 0 || !seek(file, static_cast<std::int64_t>(offset), SEEK_SET) ||
      std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0 ||
      !seek(file, 0, SEEK_END)) {
    fail(kCannotWrite, output.name, errno);
  }
}

void restart(ReplacementFile& output) {
  require_open(output, "a restart");
  std::FILE* file = output.file.get();
  if (std::fflush(file) != 0) fail(kCannotWrite, output.name, errno);
  const int background_error = stop_background_sync(output);
  if (background_error != 0) fail(kCannotWrite, output.name, background_error);
#ifdef _WIN32
  const int error = _chsize_s(descriptor_of(file), 0);
  if (error != 0) fail(kCannotWrite, output.name, error);
#else
  if (ftruncate(descriptor_of(file), 0) != 0) fail(kCannotWrite, output.name, errno);
#endif
  if (!seek(file, 0, SEEK_SET)) fail(kCannotWrite, output.name, errno);
  output.written = 0;
  output.sent_to_disk = 0;
}

namespace {

// Keeps the file that `output` is about to replace as its backup, when it
// exists and differs from the new one. The backup's temporary name is made
// from the new file's, which this process created and so owns.
void keep_backup(ReplacementFile& output, CommitResult& result) {
  const Status now = status_of(kCannotKeep, output.target);
  if (!now.exists || same_bytes(output.target, output.temporary_name)) return;
  if (!output.backup_problem.empty()) {
    discard(output);
    fail(kCannotKeep, output.backup_name, output.backup_problem);
  }
  const std::string held = output.temporary_name + "-old";
  remove_file(held);
  std::string reason = link_or_copy(output.target, held);
  if (reason.empty()) {
    reason = replace_file(held, output.backup_name);
    if (!reason.empty()) remove_file(held);
  }
  if (!reason.empty()) {
    discard(output);
    fail(kCannotKeep, output.backup_name, reason);
  }
  result.backup_kept = true;
  result.backup_name = output.backup_name;
}

}  // namespace

CommitResult commit(ReplacementFile& output) {
  require_open(output, "a commit");
  CommitResult result;
  if (output.standard_output) {
    write_to_standard_output(output.file.get(), output.mode);
    discard(output);
    return result;
  }
  std::FILE* file = output.file.get();
  int error = std::fflush(file) == 0 ? 0 : errno;
  const int background_error = stop_background_sync(output);
  if (error == 0) error = background_error;
#ifdef _WIN32
  if (error == 0 && _commit(descriptor_of(file)) != 0) error = errno;
#else
  if (error == 0 && fsync(descriptor_of(file)) != 0) error = errno;
#endif
  if (std::fclose(output.file.release()) != 0 && error == 0) error = errno;
  if (error != 0) {
    discard(output);
    fail(kCannotWrite, output.name, error);
  }
  if (!output.backup_name.empty()) keep_backup(output, result);
  const std::string reason = replace_file(output.temporary_name, output.target);
  if (!reason.empty()) {
    discard(output);
    fail(kCannotWrite, output.name, reason);
  }
  output.temporary_name.clear();
  const std::string unsynced = sync_folder(folder_prefix(output.target));
  if (!unsynced.empty()) fail(kCannotWrite, output.name, "its folder could not be synced: " + unsynced);
  return result;
}

void ignore_broken_pipe_signal() {
#ifndef _WIN32
  signal(SIGPIPE, SIG_IGN);
#endif
}

void reserve_standard_descriptors() {
#ifndef _WIN32
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened the other way round, so that using it fails with EBADF as
    // before; the lowest free descriptor is this one.
    const int reserved = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
    if (reserved != descriptor && reserved >= 0) close(reserved);
  }
#endif
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(utf8_of(wide[i]));
    LocalFree(wide);
    return arguments;
  }
#endif
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

#ifdef _WIN32
namespace {

// Console input as UTF-8: what ReadConsoleW gives, with CR LF line ends as
// line feeds, and a Ctrl-Z at the start of a read as the end of the input,
// as the C library's own console reading takes them.
struct ConsoleInput : std::streambuf {
  explicit ConsoleInput(HANDLE console) : console(console) {}

  int_type underflow() override {
    while (gptr() == egptr()) {
      if (ended) return traits_type::eof();
      wchar_t units[1024];
      DWORD got = 0;
      if (!ReadConsoleW(console, units, 1024, &got, nullptr) || got == 0 || units[0] == 0x1A) {
        ended = true;
        return traits_type::eof();
      }
      std::wstring text = high_surrogate + std::wstring(units, got);
      high_surrogate.clear();
      // Half of a pair is converted with its other half, on the next read.
      if (IS_HIGH_SURROGATE(text.back())) {
        high_surrogate = text.back();
        text.pop_back();
      }
      bytes.clear();
      for (char byte : utf8_of(text)) {
        if (byte == '\n' && !bytes.empty() && bytes.back() == '\r') bytes.pop_back();
        bytes.push_back(byte);
      }
      setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
    }
    return traits_type::to_int_type(*gptr());
  }

  HANDLE console;
  std::wstring high_surrogate;
  std::string bytes;
  bool ended = false;
};

bool is_console(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace
#endif

PreparedConsole::PreparedConsole(std::istream& in) : in(in) {
#ifdef _WIN32
  if (is_console(STD_INPUT_HANDLE)) {
    console_input = std::make_unique<ConsoleInput>(GetStdHandle(STD_INPUT_HANDLE));
    previous_input = in.rdbuf(console_input.get());
  }
  if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
    previous_output_code_page = GetConsoleOutputCP();
    if (previous_output_code_page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) previous_output_code_page = 0;
  }
#endif
}

PreparedConsole::~PreparedConsole() {
  if (previous_input != nullptr) in.rdbuf(previous_input);
#ifdef _WIN32
  // The console is shared with the command interpreter that started us.
  if (previous_output_code_page != 0) SetConsoleOutputCP(previous_output_code_page);
#endif
}

bool console_opened_for_this_process() {
#ifdef _WIN32
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
#else
  return false;
#endif
}

bool same_file(const std::string& first, const std::string& second) {
  const auto path = [](const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
  };
  std::error_code error;
  return std::filesystem::equivalent(path(first), path(second), error);
}

bool standard_input_is(const std::string& name) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION input{}, file{};
  if (!GetFileInformationByHandle(GetStdHandle(STD_INPUT_HANDLE), &input)) return false;
  std::wstring wide;
  try {
    wide = wide_path("cannot open", name);
  } catch (const FileError&) {
    return false;
  }
  HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool got = GetFileInformationByHandle(handle, &file) != 0;
  CloseHandle(handle);
  return got && input.dwVolumeSerialNumber == file.dwVolumeSerialNumber &&
         input.nFileIndexHigh == file.nFileIndexHigh && input.nFileIndexLow == file.nFileIndexLow;
#else
  struct stat input, file;
  return fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode) && stat(name.c_str(), &file) == 0 &&
         input.st_dev == file.st_dev && input.st_ino == file.st_ino;
#endif
}

std::int64_t monotonic_ms() {
  using namespace std::chrono;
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
#endif
}

}  // namespace qln
