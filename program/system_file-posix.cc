#include "program/system_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qln {

int descriptor_of(std::FILE* file) { return fileno(file); }

bool seek64(std::FILE* file, std::int64_t offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}
std::int64_t tell64(std::FILE* file) { return static_cast<std::int64_t>(ftello(file)); }

FileHandle open_for_reading(const std::string&, const std::string& name) {
  return FileHandle(std::fopen(name.c_str(), "rb"));
}

FileHandle create_spool(const std::string& what, const std::string& for_name, std::string& folder) {
  // In TMPDIR, where the user keeps room for such files; tmpfile() takes
  // the system's folder whatever TMPDIR says.
  const char* given = std::getenv("TMPDIR");
  folder = given != nullptr && *given != '\0' ? given : P_tmpdir;
  if (folder.back() != '/') folder += '/';
  std::string path = folder + "qln-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0)
    throw_file_error(what, for_name, "no temporary file in " + folder + ": " + std::strerror(errno));
  // Nameless from the start: the system removes it whenever the process ends.
  unlink(path.c_str());
  FileHandle file(fdopen(fd, "w+b"));
  if (!file) {
    const int error = errno;
    close(fd);
    throw_file_error(what, for_name, error);
  }
  return file;
}

}  // namespace qln
