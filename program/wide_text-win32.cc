/*
 * Carries text between the program's UTF-8 and the UTF-16 of the Windows calls: system messages,
 * file paths and console output. Console text goes through write_console piece by piece, and a
 * UTF-8 sequence split between two pieces waits in ConsoleText::cut_off. finish_console therefore
 * has to follow the last piece, or an unfinished sequence would go unshown.
 */
#include "program/wide_text.h"

#include <algorithm>

#include "format/encoding.h"
#include "program/system_file.h"

namespace qln {

std::string utf8_of(std::wstring_view wide) {
  // The conversion call reports a length of 0 as an error.
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // With no buffer the call just returns the bytes needed; the second call fills them.
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

std::string error_text(DWORD error) {
  wchar_t text[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                text, sizeof text / sizeof text[0], nullptr);
  // Strips the closing period and line break, so that the text can stand inside a longer message.
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L'.')) {
    --length;
  }
  return length > 0 ? utf8_of(std::wstring_view(text, length)) : "system error " + std::to_string(error);
}

std::string last_error_text() { return error_text(GetLastError()); }

std::wstring wide_path(const std::string& what, const std::string& name) {
  std::wstring path;
  if (!name.empty()) {
    const int size = static_cast<int>(name.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (length <= 0) throw_file_error(what, name, "the name is not valid UTF-8");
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
  // \\server\share becomes \\?\UNC\server\share, its own two backslashes dropped.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool is_console(HANDLE handle) {
  // The call fails for a file or a pipe.
  DWORD mode;
  return GetConsoleMode(handle, &mode) != 0;
}

namespace {

bool write_units(HANDLE console, std::wstring_view units) {
  // Consoles of older systems take only so much in one call.
  constexpr std::size_t kMostUnits = 8192;
  while (!units.empty()) {
    std::size_t size = std::min(units.size(), kMostUnits);
    // Keeps a surrogate pair in one call: if unit 8192 is a high surrogate, 8191 units go out and
    // it opens the next call.
    if (size < units.size() && IS_HIGH_SURROGATE(units[size - 1])) --size;
    DWORD written = 0;
    // Zero units written counts as failure, or the loop would not end.
    if (!WriteConsoleW(console, units.data(), static_cast<DWORD>(size), &written, nullptr) || written == 0) {
      return false;
    }
    units.remove_prefix(std::min<std::size_t>(written, units.size()));
  }
  return true;
}

void append_unit(std::wstring& units, char32_t code_point) {
  if (code_point == U'\n') units += L'\r';
  char16_t pair[2];
  const std::size_t size = put_code_point(code_point, pair);
  units.append(reinterpret_cast<const wchar_t*>(pair), size);
}

}  // namespace

bool write_console(ConsoleText& text, std::string_view bytes) {
  std::wstring units;
  units.reserve(bytes.size() + bytes.size() / 8);
  if (text.single_byte_listing) {
    for (char byte : bytes) append_unit(units, byte_to_code_unit(byte));
    return write_units(text.console, units);
  }
  std::string joined;
  if (!text.cut_off.empty()) {
    // joined lives outside this block because bytes views it during the loop.
    joined = text.cut_off + std::string(bytes);
    bytes = joined;
    text.cut_off.clear();
  }
  while (!bytes.empty()) {
    const Utf8Char next = decode_utf8(bytes);
    // For example, E2 82 at the end of one piece is kept, and AC at the start of the next
    // completes U+20AC.
    if (next.problem == Utf8Problem::cut_off && next.size == bytes.size()) {
      text.cut_off = std::string(bytes);
      break;
    }
    append_unit(units, next.problem == Utf8Problem::none ? next.code_point : U'\uFFFD');
    bytes.remove_prefix(next.size);
  }
  return write_units(text.console, units);
}

bool finish_console(ConsoleText& text) {
  if (text.cut_off.empty()) return true;
  text.cut_off.clear();
  // No more bytes can complete the sequence, so one replacement character stands for it.
  return write_units(text.console, L"\uFFFD");
}

}  // namespace qln
