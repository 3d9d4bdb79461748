/*
 * These are string operations alone, with no look at the disk. One function cuts a typed name by
 * position; the others find the last component first, so that a dot in a folder's name starts no
 * extension.
 */
#include "program/file_name.h"

namespace qln {

std::string derive_file_name(std::string_view name, std::string_view extension) {
  const std::size_t L = name.size();
  // Only the dot's place counts: "my.file" has it five from the end and stays whole, while ".txt"
  // leaves an empty stem.
  std::string_view stem = (L >= 4 && name[L - 4] == '.') ? name.substr(0, L - 4) : name;
  std::string result;
  result.reserve(stem.size() + extension.size());
  result.append(stem);
  result.append(extension);
  // A letter first means the dot is not first, so the stem holds that letter.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') result[0] = static_cast<char>(name[0] - 32);
  return result;
}

}  // namespace qln

namespace qln {

namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\:";
#else
constexpr std::string_view kSeparators = "/";
#endif

}  // namespace

std::string output_name(std::string_view input, std::string_view extension) {
  const std::size_t separator = input.find_last_of(kSeparators);
  const std::size_t component = separator == std::string_view::npos ? 0 : separator + 1;
  const std::size_t dot = input.rfind('.');
  // For "v1.0/menu" the dot is at 2 and the component starts at 5, so nothing is cut.
  const bool has_extension = dot != std::string_view::npos && dot > component;
  std::string result(has_extension ? input.substr(0, dot) : input);
  result.append(extension);
  return result;
}

std::string base_name(std::string_view path) {
  const std::size_t separator = path.find_last_of(kSeparators);
  const std::string_view component = separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = component.rfind('.');
  return std::string(dot != std::string_view::npos && dot > 0 ? component.substr(0, dot) : component);
}

}  // namespace qln
