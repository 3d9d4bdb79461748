#include "program/replacement_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "program/interruption.h"

namespace qln {

namespace {

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string read_link(const std::string& path, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got = readlink(path.c_str(), target.data(), target.size());
    if (got < 0) throw_file_error(kCannotWrite, name, errno);
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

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

// A file of the folder that has no name, so that nothing stays behind if
// the process dies before it is complete; -1 where the folder's file system
// cannot make one, or where it could not be given a name later.
int open_nameless(const std::string& folder) {
#ifdef O_TMPFILE
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat info;
  if (stat(descriptor_path(fd).c_str(), &info) == 0) return fd;
  close(fd);
#else
  (void)folder;
#endif
  return -1;
}

bool link_descriptor(int fd, const std::string& name) {
#ifdef AT_EMPTY_PATH
  return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
#else
  (void)fd;
  (void)name;
  return false;
#endif
}

// The bits of `value` spread over all of the result, so that neighbouring
// seeds give names that differ everywhere.
std::uint64_t mixed(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15u;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
  return value ^ (value >> 31);
}

}  // namespace

std::string folder_prefix(const std::string& path) {
  const std::size_t end = path.rfind('/');
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

Status status_of(const std::string&, const std::string& path) {
  Status status;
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
  return status;
}

const char* const kLinkRefusal = "it is a symbolic link";

namespace {

// As many as the system itself follows before it gives up with ELOOP.
constexpr int kMostLinks = 40;

// The folders whose entries are the descriptors of this process: a link
// there that leads to no path is a pipe, a socket or the like.
bool descriptor_folder(const std::string& folder) {
  return folder == "/dev/fd/" || (folder.starts_with("/proc/") && folder.ends_with("/fd/"));
}

}  // namespace

std::string resolve_links(const std::string& name, Status& status) {
  std::string path = name;
  status = status_of(kCannotWrite, path);
  for (int links = 0; status.link; ++links) {
    if (links == kMostLinks) throw_file_error(kCannotWrite, name, ELOOP);
    const std::string link = read_link(path, name);
    if (!link.starts_with('/') && descriptor_folder(folder_prefix(path))) {
      throw_file_error(kCannotWrite, name,
                       "it leads to a pipe or socket that the program was given, not to a file");
    }
    path = link.starts_with('/') ? link : folder_prefix(path) + link;
    status = status_of(kCannotWrite, path);
  }
  return path;
}

bool names_standard_output(const std::string& name) {
  std::string path = name;
  for (int links = 0; links <= kMostLinks; ++links) {
    if (path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1") return true;
    char link[4096];
    const ssize_t got = readlink(path.c_str(), link, sizeof link);
    if (got <= 0 || static_cast<std::size_t>(got) == sizeof link) return false;
    const std::string to(link, static_cast<std::size_t>(got));
    path = to.starts_with('/') ? to : folder_prefix(path) + to;
  }
  return false;
}

bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string replace_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? std::string() : std::strerror(errno);
}

std::string sync_folder(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems cannot sync a folder at all; their renames are as
  // durable as they get.
  if (error == EINVAL || error == ENOTSUP) error = 0;
  return error == 0 ? std::string() : std::strerror(error);
}

std::string link_or_copy(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return {};
  return copy_file(from, to);
}

FileHandle create_temporary(const std::string& name, const std::string& target, FileMode,
                            const Status& status, std::string& temporary_name) {
  const std::string folder = folder_prefix(target);
  int fd = open_nameless(folder);
  if (fd < 0) {
    std::string pattern = folder + kTemporaryPrefix + "XXXXXX";
    fd = mkstemp(pattern.data());
    if (fd < 0) throw_file_error(kCannotWrite, name, errno);
    temporary_name = pattern;
  }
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
    if (!temporary_name.empty()) unlink(temporary_name.c_str());
    temporary_name.clear();
    throw_file_error(kCannotWrite, name, error);
  }
  return FileHandle(file);
}

std::string name_for_reading(std::FILE* file, const std::string& temporary_name) {
  return temporary_name.empty() ? descriptor_path(descriptor_of(file)) : temporary_name;
}

std::string give_name(std::FILE* file, const std::string& target, std::string& temporary_name) {
  if (!temporary_name.empty()) return {};
  const int fd = descriptor_of(file);
  const std::string path = descriptor_path(fd);
  const std::string folder = folder_prefix(target);
  std::uint64_t seed = static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(fd);
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  seed ^= static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 20;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string name = folder + kTemporaryPrefix;
    std::uint64_t letters = mixed(seed + static_cast<std::uint64_t>(attempt));
    for (int i = 0; i < 6; ++i, letters /= 62) {
      name += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"[letters % 62];
    }
    // Through the descriptor's path, which anyone may link; the empty path
    // of the descriptor itself needs a privilege, but needs no /proc.
    bool linked = linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    error = linked ? 0 : errno;
    if (!linked && error != EEXIST) {
      linked = link_descriptor(fd, name);
      error = linked ? 0 : errno;
    }
    if (linked) {
      temporary_name = name;
      return {};
    }
  }
  return std::strerror(error);
}

void write_to_standard_output(std::FILE* spool, FileMode, bool) {
  if (std::fflush(spool) != 0 || !seek64(spool, 0, SEEK_SET)) {
    throw_file_error(kCannotWrite, kStandardOutput, errno);
  }
  // Lines printed before go first, in the stream's own mode.
  if (std::fflush(stdout) != 0) throw_file_error(kCannotWrite, kStandardOutput, errno);
  const auto held = hold_broken_pipe_signal();
  // Line feeds are the line ends here, in text mode too.
  std::vector<char> bytes(std::size_t{1} << 16);
  int error = 0;
  for (std::size_t got; error == 0 && (got = std::fread(bytes.data(), 1, bytes.size(), spool)) > 0;) {
    if (std::fwrite(bytes.data(), 1, got, stdout) != got) error = errno;
  }
  if (error == 0 && std::ferror(spool)) error = EIO;
  if (error == 0 && std::fflush(stdout) != 0) error = errno;
  if (error != 0) throw_file_error(kCannotWrite, kStandardOutput, error);
}

int truncate_to_empty(std::FILE* file) { return ftruncate(descriptor_of(file), 0) == 0 ? 0 : errno; }

int sync_to_disk(std::FILE* file) { return fsync(descriptor_of(file)) == 0 ? 0 : errno; }

}  // namespace qln
