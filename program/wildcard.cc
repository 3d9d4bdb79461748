#include "program/wildcard.h"

#include <algorithm>

#include "format/encoding.h"
#include "program/command_line.h"

namespace qln {

namespace {

// Where the last component of a Windows path begins.
std::size_t last_component(std::string_view name) {
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) return separator + 1;
  return name.size() >= 2 && name[1] == ':' ? 2 : 0;
}

// A byte that is not UTF-8 stays a character of its own, unlike any real one.
std::u32string characters_of(std::string_view text) {
  std::u32string characters;
  while (!text.empty()) {
    const Utf8Char next = decode_utf8(text);
    characters +=
        next.problem == Utf8Problem::none ? next.code_point : 0x110000 + static_cast<unsigned char>(text[0]);
    text.remove_prefix(next.problem == Utf8Problem::none ? next.size : 1);
  }
  return characters;
}

}  // namespace

bool has_wildcard(std::string_view name) {
  return name.find_first_of("*?", last_component(name)) != std::string_view::npos;
}

bool matches_wildcard(std::string_view pattern_text, std::string_view name_text, CharactersAlike alike) {
  const std::u32string pattern = characters_of(pattern_text), name = characters_of(name_text);
  if (!name.empty() && name[0] == U'.' && (pattern.empty() || pattern[0] == U'*' || pattern[0] == U'?')) {
    return false;
  }
  // Each `*` takes as little as it can, and one more character whenever what
  // follows it fails; only the last `*` ever needs to take more.
  std::size_t p = 0, n = 0, star = std::u32string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || alike(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

std::vector<ExpandedInput> expand_with(const std::vector<std::string>& inputs, const ListFiles& list,
                                       CharactersAlike alike) {
  std::vector<ExpandedInput> expanded;
  for (const std::string& input : inputs) {
    if (input == kStandardStream || !has_wildcard(input)) {
      expanded.push_back({input});
      continue;
    }
    const std::size_t start = last_component(input);
    const std::string folder = input.substr(0, start), pattern = input.substr(start);
    std::vector<std::string> names = list(folder, pattern);
    std::erase_if(names, [&](const std::string& name) { return !matches_wildcard(pattern, name, alike); });
    // UTF-8 sorts bytewise in the order of its code points.
    std::sort(names.begin(), names.end());
    if (names.empty()) expanded.push_back({input, true});
    for (const std::string& name : names) expanded.push_back({folder + name});
  }
  return expanded;
}

}  // namespace qln
