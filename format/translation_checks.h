// Checks of a translated text against its original, so that a translation
// that would crash or garble the game is named before it is packed: the
// printf directives, brace placeholders and markup tags it must keep, its
// line breaks, the white space at its ends, and its length against a limit.
// Each finding is one short sentence about the translation, for a warning
// that the caller prefixes with the place and the identifier. A pair without
// any of % { < [ costs one pass over each text, and one whose directives,
// placeholders and tags are written alike a pass more; neither allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qln {

enum class Check : std::uint8_t {
  printf_directives,
  brace_placeholders,
  markup_tags,
  line_breaks,
  edge_white_space,
  length
};

struct CheckSet {
  std::uint8_t bits = 0;

  constexpr bool has(Check check) const { return (bits >> static_cast<unsigned>(check) & 1u) != 0; }
  constexpr void add(Check check) {
    bits = static_cast<std::uint8_t>(bits | 1u << static_cast<unsigned>(check));
  }
  // As for an entry that a catalog marks no-c-format.
  constexpr void remove(Check check) {
    bits = static_cast<std::uint8_t>(bits & ~(1u << static_cast<unsigned>(check)));
  }
  friend constexpr bool operator==(CheckSet, CheckSet) = default;
};

// The name each check goes by in a list, and a line for the help.
struct CheckName {
  Check check;
  std::string_view name;
  std::string_view description;
};

inline constexpr CheckName kCheckNames[] = {
    {Check::printf_directives, "printf",
     "printf directives (%d, %-5.2f, %2$s) as C reads them; numbered ones in any order"},
    {Check::brace_placeholders, "braces", "brace placeholders ({0}, {name}, {0:N2}) as a set"},
    {Check::markup_tags, "tags", "markup tags (<b>, </b>, <br/>, [color=red], [/color]) in any order"},
    {Check::line_breaks, "newlines", "the number of line breaks"},
    {Check::edge_white_space, "whitespace", "white space at the start and at the end"},
    {Check::length, "length", "the length in code units against the maximum, when one is given"},
};

constexpr CheckSet every_check() {
  CheckSet all;
  for (const CheckName& name : kCheckNames) all.add(name.check);
  return all;
}

// What is wrong with a list of check names, in one line for a usage error:
// "unknown check 'prinf'; the checks are printf, braces, ...".
struct CheckListError {
  std::string message;
};

// Names separated by commas, each of kCheckNames, in any order; white space
// around a name is allowed. An empty list, or an empty name, is an error.
std::variant<CheckSet, CheckListError> parse_check_list(std::string_view list);

struct CheckOptions {
  CheckSet checks = every_check();
  // In code units, the closing zero unit not counted. The length check runs
  // only with a maximum.
  std::optional<std::size_t> max_length;
};

struct Finding {
  Check check;
  std::string message;  // UTF-8: "the translation lacks %d of its original"
  friend bool operator==(const Finding&, const Finding&) = default;
};

// Appends the findings on `translation` against `original`, in the order of
// kCheckNames; none when they agree. At most a few per check: beyond that, one
// finding counts the rest.
void check_translation(std::u16string_view original, std::u16string_view translation,
                       const CheckOptions& options, std::vector<Finding>& findings);

// The length check alone, for a text that no original goes with: "the text is
// 130 code units long, ...".
void check_length(std::u16string_view text, const CheckOptions& options, std::vector<Finding>& findings);

}  // namespace qln
