#include "program/wildcard.h"

namespace qln {

// The shell has expanded the patterns; what is left are names.
std::vector<ExpandedInput> expand_wildcards(const std::vector<std::string>& inputs) {
  std::vector<ExpandedInput> expanded;
  for (const std::string& input : inputs) expanded.push_back({input});
  return expanded;
}

}  // namespace qln
