// Windows only: the texts and names of the wide-character API, which are
// UTF-16, as the UTF-8 that the rest of the programs use, and the system's
// own words for an error.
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

}  // namespace qln
