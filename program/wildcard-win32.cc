/*
 * Finds the files behind a wildcard name by running the system's search in its folder, and leaves
 * filtering, sorting and the marking of unmatched patterns to expand_with. That search may return
 * too many names, so alike_ignoring_case settles by the system's own case rules which of them
 * stay.
 */
#include "program/wildcard.h"

#include <windows.h>

#include "format/encoding.h"
#include "program/system_file.h"
#include "program/wide_text.h"

namespace qln {

namespace {

std::vector<std::string> files_in(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  std::wstring search;
  try {
    search = wide_path("cannot open", folder + pattern);
  } catch (const FileError&) {
    // A name that is not valid UTF-8 gives no files, so expand_with reports it as an unmatched
    // pattern instead of passing on an exception.
    return names;
  }
  WIN32_FIND_DATAW found;
  HANDLE search_handle = FindFirstFileExW(search.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                          nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // A folder that is not there, or cannot be read, holds no match either.
  if (search_handle == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(utf8_of(found.cFileName));
  } while (FindNextFileW(search_handle, &found));
  FindClose(search_handle);
  return names;
}

// As the system compares names: each character upper-cased by its own table.
bool alike_ignoring_case(char32_t a, char32_t b) {
  if (a == b) return true;
  // Values from 0x110000 up are characters_of's marks for bytes that are not UTF-8. They have no
  // UTF-16 form, and each equals only itself, as the line above has settled.
  if (a > 0x10FFFF || b > 0x10FFFF) return false;
  char16_t units_a[2], units_b[2];
  const auto size_a = static_cast<int>(put_code_point(a, units_a));
  const auto size_b = static_cast<int>(put_code_point(b, units_b));
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(units_a), size_a,
                              reinterpret_cast<const wchar_t*>(units_b), size_b, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::vector<ExpandedInput> expand_wildcards(const std::vector<std::string>& inputs) {
  return expand_with(inputs, files_in, alike_ignoring_case);
}

}  // namespace qln
