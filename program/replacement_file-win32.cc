/*
 * Carries out on Win32 the steps by which a finished new file takes the place of an earlier one,
 * and copies a spool to standard output. A replacement begins with resolve_links, which fills the
 * Status that decides whether the target may be replaced; create_temporary then makes a file
 * beside it. At the commit, link_or_copy and replace_file keep the old bytes if asked and rename
 * the new file over the target. UTF-8 names pass through wide_path before each wide call.
 */
#include "program/replacement_file_system.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <vector>

#include "program/wide_text.h"

namespace qln {

std::string folder_prefix(const std::string& path) {
  std::size_t end = path.find_last_of("/\\");
  // A drive-relative name has no separator: "C:a.txt" gives "C:", so the temporary file lands in
  // the same folder of that drive.
  if (end == std::string::npos && path.size() >= 2 && path[1] == ':') end = 1;
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

Status status_of(const std::string& what, const std::string& path) {
  Status status;
  const std::wstring wide = wide_path(what, path);
  // Some systems say only that such a name is not there; none can make it.
  constexpr std::size_t kLongestComponent = 255;
  const std::size_t leaf = wide.find_last_of(L"\\/:");
  // Counts UTF-16 units of the last component alone: a one-letter folder, a backslash and 256
  // letters make 258 - 2 = 256, one too many.
  if (wide.size() - (leaf == std::wstring::npos ? 0 : leaf + 1) > kLongestComponent) {
    status.error = error_text(ERROR_FILENAME_EXCED_RANGE);
    return status;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // A missing name is no error: `exists` stays false and the caller goes on to make a new file.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) status.error = error_text(error);
    return status;
  }
  status.exists = true;
  status.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  status.regular = !status.folder && !status.link && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  status.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return status;
}

const char* const kLinkRefusal = "it is a symbolic link or junction, which is not written through on Windows";

std::string resolve_links(const std::string& name, Status& status) {
  // Describes the link itself, so check_replaceable refuses it before anything is created.
  status = status_of(kCannotWrite, name);
  return name;
}

bool remove_file(const std::string& path) {
  try {
    return DeleteFileW(wide_path(kCannotWrite, path).c_str()) != 0;
  } catch (const FileError&) {
    // Discarding an output runs this from a destructor, where an escaping FileError would end the
    // process.
    return false;
  }
}

std::string replace_file(const std::string& from, const std::string& to) {
  if (MoveFileExW(wide_path(kCannotWrite, from).c_str(), wide_path(kCannotWrite, to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return last_error_text();
}

// The rename was written through already.
std::string sync_folder(const std::string&) { return {}; }

std::string link_or_copy(const std::string& from, const std::string& to) {
  const std::wstring wide_from = wide_path(kCannotWrite, from), wide_to = wide_path(kCannotWrite, to);
  if (CreateHardLinkW(wide_to.c_str(), wide_from.c_str(), nullptr)) return {};
  // TRUE makes the copy fail if `to` exists, as the hard link does; keep_backup therefore removes
  // that name first.
  if (CopyFileW(wide_from.c_str(), wide_to.c_str(), TRUE)) return {};
  return last_error_text();
}

FileHandle create_temporary(const std::string& name, const std::string& target, FileMode mode, const Status&,
                            std::string& temporary_name) {
  const int translation = mode == FileMode::text ? _O_TEXT : _O_BINARY;
  const std::string folder = folder_prefix(target);
  const auto seed = static_cast<unsigned long long>(_getpid()) * 2654435761u + GetTickCount64();
  for (unsigned attempt = 0;; ++attempt) {
    unsigned long long value = seed + attempt * 40503u;
    std::string letters;
    // Base 36, lowest digit first: 37 gives "110000".
    for (int i = 0; i < 6; ++i, value /= 36) letters += "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
    temporary_name = folder + kTemporaryPrefix + letters;
    // _O_EXCL fails with EEXIST rather than opening a file that is already there.
    const int fd = _wopen(wide_path(kCannotWrite, temporary_name).c_str(),
                          _O_CREAT | _O_EXCL | _O_WRONLY | _O_NOINHERIT | translation, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      std::FILE* file = _fdopen(fd, mode == FileMode::text ? "w" : "wb");
      if (file == nullptr) {
        // Saved first, since closing and removing can change errno.
        const int error = errno;
        _close(fd);
        remove_file(temporary_name);
        temporary_name.clear();
        throw_file_error(kCannotWrite, name, error);
      }
      return FileHandle(file);
    }
    if (errno != EEXIST || attempt > 1000) {
      const int error = errno;
      // After EEXIST the name belongs to another file, which discard would delete if it were still
      // set here.
      temporary_name.clear();
      throw_file_error(kCannotWrite, name, error);
    }
  }
}

std::string name_for_reading(std::FILE*, const std::string& temporary_name) { return temporary_name; }

// Every new file has a name from the start.
std::string give_name(std::FILE*, const std::string&, std::string&) { return {}; }

bool names_standard_output(const std::string&) { return false; }

namespace {

// A console is shown the characters, without the byte-order mark that
// tells a Unicode listing's editor how to read it.
void write_to_console(std::FILE* spool, HANDLE console, bool single_byte_listing) {
  // One ConsoleText serves all blocks, because a block ends at a byte count and can split a
  // multi-byte character.
  ConsoleText text{console, single_byte_listing, {}};
  std::vector<char> bytes(std::size_t{1} << 16);
  bool first = true;
  for (std::size_t got; (got = std::fread(bytes.data(), 1, bytes.size(), spool)) > 0; first = false) {
    std::string_view block(bytes.data(), got);
    if (first && !single_byte_listing && block.starts_with("\xEF\xBB\xBF")) block.remove_prefix(3);
    if (!write_console(text, block)) throw_file_error(kCannotWrite, kStandardOutput, last_error_text());
  }
  // fread returns 0 at the end and on failure alike; only ferror tells them apart.
  if (std::ferror(spool)) throw_file_error(kCannotWrite, kStandardOutput, EIO);
  if (!finish_console(text)) throw_file_error(kCannotWrite, kStandardOutput, last_error_text());
}

}  // namespace

void write_to_standard_output(std::FILE* spool, FileMode mode, bool single_byte_listing) {
  if (std::fflush(spool) != 0 || !seek64(spool, 0, SEEK_SET)) {
    throw_file_error(kCannotWrite, kStandardOutput, errno);
  }
  // Lines printed before go first, in the stream's own mode.
  if (std::fflush(stdout) != 0) throw_file_error(kCannotWrite, kStandardOutput, errno);
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  if (is_console(handle)) {
    write_to_console(spool, handle, single_byte_listing);
    return;
  }
  // Binary, so that the "\r\n" written below does not become "\r\r\n"; the flush above came first
  // so that earlier text kept its own translation.
  const int previous_mode = _setmode(_fileno(stdout), _O_BINARY);
  const bool crlf = mode == FileMode::text;
  std::vector<char> bytes(std::size_t{1} << 16);
  int error = 0;
  for (std::size_t got; error == 0 && (got = std::fread(bytes.data(), 1, bytes.size(), spool)) > 0;) {
    for (std::size_t start = 0; error == 0 && start < got;) {
      // In text mode "a\nb" goes out as "a", "\r\n", "b"; in binary mode `end` reaches `got` at
      // once and the block is written whole.
      std::size_t end = start;
      while (end < got && !(crlf && bytes[end] == '\n')) ++end;
      if (std::fwrite(bytes.data() + start, 1, end - start, stdout) != end - start) error = errno;
      if (error == 0 && end < got && std::fwrite("\r\n", 1, 2, stdout) != 2) error = errno;
      start = end + (end < got ? 1 : 0);
    }
  }
  if (error == 0 && std::ferror(spool)) error = EIO;
  if (error == 0 && std::fflush(stdout) != 0) error = errno;
  // Empties what an error left buffered before the mode changes back; the first error is already
  // in `error`, and is thrown only after the mode is restored.
  std::fflush(stdout);
  if (previous_mode != -1) _setmode(_fileno(stdout), previous_mode);
  if (error != 0) throw_file_error(kCannotWrite, kStandardOutput, error);
}

// _chsize_s returns the error code itself, whereas _commit returns -1 and sets errno. The file
// position is not reset here; restart seeks to 0 afterwards.
int truncate_to_empty(std::FILE* file) { return _chsize_s(descriptor_of(file), 0); }

int sync_to_disk(std::FILE* file) { return _commit(descriptor_of(file)) == 0 ? 0 : errno; }

}  // namespace qln
