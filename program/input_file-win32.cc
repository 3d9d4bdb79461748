#include "program/input_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "program/input_file_system.h"
#include "program/wide_text.h"

namespace qln {

namespace {

const char* const kStandardInput = "standard input";

}  // namespace

InputFile open_input_file(const std::string& name) {
  InputFile input;
  input.name = name;
  const DWORD attributes = GetFileAttributesW(wide_path("cannot open", name).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw_file_error("cannot open", name, "it is a folder");
  }
  input.file = open_for_reading("cannot open", name);
  if (!input.file) throw_file_error("cannot open", name, errno);
  return input;
}

InputFile open_standard_input() {
  InputFile input;
  input.name = kStandardInput;
  // Its own descriptor, so that binary mode here leaves std::cin's alone.
  const int fd = _dup(0);
  if (fd >= 0) _setmode(fd, _O_BINARY);
  if (fd < 0) throw_file_error("cannot read", kStandardInput, errno);
  input.file.reset(_fdopen(fd, "rb"));
  if (!input.file) {
    const int error = errno;
    _close(fd);
    throw_file_error("cannot read", kStandardInput, error);
  }
  // A file given as standard input may have been read partly before.
  if (can_rewind(input)) input.start = tell64(input.file.get());
  if (input.start < 0) input.start = 0;
  return input;
}

bool is_disk_file(std::FILE* file) {
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_of(file)))) == FILE_TYPE_DISK;
}

std::int64_t size_of(std::FILE* file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_of(file))), &size)) {
    errno = EBADF;
    return -1;
  }
  return size.QuadPart;
}

// A read that names its offset leaves each thread's reads apart, also on a
// handle opened for synchronous reading.
std::size_t read_at(std::FILE* file, std::int64_t offset, char* buffer, std::size_t capacity,
                    const std::string& name) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_of(file)));
  std::size_t got = 0;
  while (got < capacity) {
    OVERLAPPED at{};
    const auto place = static_cast<std::uint64_t>(offset) + got;
    at.Offset = static_cast<DWORD>(place & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(place >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity - got, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(handle, buffer + got, wanted, &read, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      throw_file_error("cannot read", name, error_text(error));
    }
    if (read == 0) break;
    got += read;
  }
  return got;
}

FileRead read_for(const InputFile&) { return read_through_stdio; }

bool standard_input_is(const std::string& name) {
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
}

}  // namespace qln
