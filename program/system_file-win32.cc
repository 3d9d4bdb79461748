/*
 * Gives the program 64-bit file positions, files opened by wide names, and spool files that vanish
 * when closed. In create_spool, ownership passes from a Windows handle to a C descriptor to a
 * FILE, and a failure on the way closes the layer that owns the file at that moment.
 */
#include "program/system_file.h"

#include <io.h>
#include <process.h>
#include <windows.h>

#include <cerrno>

#include "program/wide_text.h"

namespace qln {

int descriptor_of(std::FILE* file) { return _fileno(file); }

bool seek64(std::FILE* file, std::int64_t offset, int origin) { return _fseeki64(file, offset, origin) == 0; }
std::int64_t tell64(std::FILE* file) { return _ftelli64(file); }

FileHandle open_for_reading(const std::string& what, const std::string& name) {
  return FileHandle(_wfopen(wide_path(what, name).c_str(), L"rb"));
}

FileHandle create_spool(const std::string& what, const std::string& for_name, std::string& folder_name) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) throw_file_error(what, for_name, last_error_text());
  folder_name = utf8_of(std::wstring_view(folder, length));
  const auto seed = static_cast<unsigned long long>(_getpid()) * 2654435761u + GetTickCount64();
  // CREATE_NEW refuses a name already taken, and the number then goes up by one. Attempts 0 to
  // 1000 try at most 1001 names before the error is reported.
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring path =
        std::wstring(folder, length) + L"qln-" + std::to_wstring(seed + attempt) + L".tmp";
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS && attempt < 1000) continue;
      throw_file_error(what, for_name, last_error_text());
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (fd < 0) {
      CloseHandle(handle);
      throw_file_error(what, for_name, errno);
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) {
      // Read before _close, which may change errno. Closing the descriptor also closes the handle
      // under it, and that deletes the file.
      const int error = errno;
      _close(fd);
      throw_file_error(what, for_name, error);
    }
    return FileHandle(file);
  }
}

}  // namespace qln
