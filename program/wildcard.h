// Wildcards in the names of inputs. The shells of Windows pass `*` and `?`
// on to the program as they are, so there the program replaces each name
// whose last component holds one by the files it matches, as the shells of
// other systems do before a program starts. Elsewhere the shell has done so
// already, and a name may hold a `*` of its own: names stay as given.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qln {

struct ExpandedInput {
  std::string name;        // a name to convert, or the pattern that matched nothing
  bool unmatched = false;  // true for such a pattern, which is an error of its own
};

// Whether two characters count as alike in a name: on Windows without
// regard to case, as the system compares names.
using CharactersAlike = bool (*)(char32_t a, char32_t b);

// Whether the last component of `name` holds a `*` or a `?`. A component
// ends at `/`, `\` or the colon of a drive ("C:*.txt").
bool has_wildcard(std::string_view name);

// Whether `name`, one UTF-8 component, matches `pattern`: `*` stands for any
// run of characters, `?` for one character (not one byte), and anything
// else for a character alike. As in the shells, a leading "." of a name is
// matched only by a "." written in the pattern.
bool matches_wildcard(std::string_view pattern, std::string_view name, CharactersAlike alike);

// The names of the files, not folders, in `folder` (a prefix as typed, ""
// for the current one) that may match `pattern`. More than match is fine:
// the system's own search also finds names whose short 8.3 forms match.
using ListFiles =
    std::function<std::vector<std::string>(const std::string& folder, const std::string& pattern)>;

// Each input in turn, a pattern replaced by the files that `list` gives and
// that it matches, in the code-point order of their names, each with the
// folder part of the pattern as it was typed. Names without a wildcard and
// "-" stay as they are.
std::vector<ExpandedInput> expand_with(const std::vector<std::string>& inputs, const ListFiles& list,
                                       CharactersAlike alike);

// The inputs as the programs take them: on Windows expand_with the
// system's listing of folders and its comparison of names; elsewhere as
// given.
std::vector<ExpandedInput> expand_wildcards(const std::vector<std::string>& inputs);

}  // namespace qln
