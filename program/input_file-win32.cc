#include "program/input_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "format/block_pipeline.h"
#include "program/input_file_system.h"
#include "program/interruption.h"
#include "program/wide_text.h"

namespace qln {

// A pipe or console can keep a read waiting for as long as its writer
// likes, and a Ctrl-C held back while an output exists would wait with it:
// the console's handler runs on a thread of its own, and no call it could
// make ends a waiting read everywhere (Wine honours none). So a thread of
// the input's own does the reading, one block when asked, and the reader
// waits for it, looking for an interruption every tenth of a second.
struct WaitingRead {
  HANDLE handle = INVALID_HANDLE_VALUE;  // a duplicate, which the thread closes as it ends
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> block;
  bool started = false;
  bool asked = false;     // a read is out, or its bytes not all given yet
  bool answered = false;  // the read is done: `got` bytes or `error`
  std::size_t wanted = 0, got = 0, given = 0;
  DWORD error = 0;
  bool ended = false;  // the input ended, or failed, and the thread with it
};

namespace {

const char* const kStandardInput = "standard input";

void read_when_asked(const std::shared_ptr<WaitingRead>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->asked && !state->answered; });
    const std::size_t wanted = state->wanted;
    lock.unlock();
    DWORD got = 0, error = 0;
    for (;;) {
      if (ReadFile(state->handle, state->block.data(), static_cast<DWORD>(wanted), &got, nullptr)) break;
      error = GetLastError();
      // A console's read ends so at Ctrl-C, before its handler has run.
      if (error != ERROR_OPERATION_ABORTED) break;
      error = 0;
      Sleep(10);
    }
    // A pipe whose writer has gone has come to its end.
    if (error == ERROR_BROKEN_PIPE) error = 0;
    lock.lock();
    state->got = got;
    state->error = error;
    state->answered = true;
    state->changed.notify_all();
    if (got == 0) break;
  }
  CloseHandle(state->handle);
}

std::size_t read_waiting(const InputFile& input, char* buffer, std::size_t capacity) {
  WaitingRead& state = *input.waiting_read;
  std::unique_lock lock(state.mutex);
  if (!state.asked) {
    if (state.ended) return 0;
    if (state.block.size() < capacity) state.block.resize(capacity);
    state.asked = true;
    state.answered = false;
    state.wanted = std::min(capacity, state.block.size());
    state.given = 0;
    state.changed.notify_all();
  }
  if (!state.started) {
    state.started = true;
    std::thread(read_when_asked, input.waiting_read).detach();
  }
  while (!state.changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return state.answered; })) {
    if (interruption_pending()) throw_file_error("cannot read", input.name, "interrupted");
    // The read stays asked: its bytes go to the next call.
    if (input.waits_cancelled->load()) throw ReadCancelled();
  }
  if (state.got == 0) {
    state.asked = false;
    state.ended = true;
    if (state.error != 0) throw_file_error("cannot read", input.name, error_text(state.error));
    return 0;
  }
  const std::size_t size = std::min(capacity, state.got - state.given);
  std::memcpy(buffer, state.block.data() + state.given, size);
  state.given += size;
  if (state.given == state.got) state.asked = false;
  return size;
}

// Pipes and consoles are read through a waiting thread; disk files, and
// devices that never wait, such as the null device, through stdio.
void wait_for_pipe_or_console(InputFile& input) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_of(input.file.get())));
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_PIPE && !(type == FILE_TYPE_CHAR && is_console(handle))) return;
  auto state = std::make_shared<WaitingRead>();
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &state->handle, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return;
  }
  input.waiting_read = std::move(state);
}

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
  wait_for_pipe_or_console(input);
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
  wait_for_pipe_or_console(input);
  return input;
}

bool is_disk_file(std::FILE* file) {
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_of(file)))) == FILE_TYPE_DISK;
}

std::optional<std::int64_t> modification_time(const InputFile& input) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_of(input.file.get())));
  FILETIME written;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileTime(handle, nullptr, nullptr, &written)) {
    return std::nullopt;
  }
  // Tenths of microseconds since 1601.
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  const std::uint64_t ticks = std::uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000) - kSecondsFrom1601To1970;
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

FileRead read_for(const InputFile& input) { return input.waiting_read ? read_waiting : read_through_stdio; }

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
