#include "program/replacement_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "program/interruption.h"

namespace qln {

namespace {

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

std::string resolve_links(const std::string& name, Status& status) {
  std::string path = name;
  status = status_of(kCannotWrite, path);
  // As many as the system itself follows before it gives up with ELOOP.
  constexpr int kMostLinks = 40;
  for (int links = 0; status.link; ++links) {
    if (links == kMostLinks) throw_file_error(kCannotWrite, name, ELOOP);
    const std::string link = read_link(path, name);
    path = link.starts_with('/') ? link : folder_prefix(path) + link;
    status = status_of(kCannotWrite, path);
  }
  return path;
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
  std::string pattern = folder_prefix(target) + kTemporaryPrefix + "XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw_file_error(kCannotWrite, name, errno);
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
    throw_file_error(kCannotWrite, name, error);
  }
  return FileHandle(file);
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
