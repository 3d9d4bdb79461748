// Windows only: the texts and names of the wide-character API, which are
// UTF-16, as the UTF-8 that the rest of the programs use; the system's own
// words for an error; and text shown on a console as characters.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qln {

std::string utf8_of(std::wstring_view wide);

// The system's message for `error`, without its final full stop.
std::string error_text(DWORD error);
std::string last_error_text();

// The UTF-8 name as the wide-character API takes it. Past the old limit of
// 260 characters only the \\?\ form of a full path reaches a file. Throws
// FileError, with `what` before the name, when the name is not valid UTF-8.
std::wstring wide_path(const std::string& what, const std::string& name);

// Whether the handle is a console's, which takes text through the wide call.
bool is_console(HANDLE handle);

// Bytes shown on a console as the characters they stand for, whatever its
// code page: UTF-8, or a single-byte listing's bytes by that listing's own
// table. Line feeds become CR LF, as the C library's text mode writes them.
struct ConsoleText {
  HANDLE console;
  bool single_byte_listing = false;
  std::string cut_off;  // the start of a UTF-8 sequence whose end is still to come
};

// Writes the characters of `bytes`, each byte that is not UTF-8 as U+FFFD;
// a sequence cut off at the end waits for the next call. Returns false when
// the console takes them not.
bool write_console(ConsoleText& text, std::string_view bytes);

// The end of the text: a sequence still cut off is shown as U+FFFD.
bool finish_console(ConsoleText& text);

}  // namespace qln
