#include "fuzz/fuzz_targets.h"

#include <algorithm>
#include <cstring>

namespace qln::fuzzing {

ByteSource trickle_source(std::string_view bytes, std::size_t most) {
  return [bytes, most](char* buffer, std::size_t capacity) mutable {
    std::size_t count = std::min({capacity, most, bytes.size()});
    std::memcpy(buffer, bytes.data(), count);
    bytes.remove_prefix(count);
    return count;
  };
}

std::string excerpt(std::string_view bytes) {
  constexpr std::size_t kShown = 80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown = "\"";
  for (char c : bytes.substr(0, kShown)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    }
  }
  shown += bytes.size() > kShown ? "\"... (" + std::to_string(bytes.size()) + " bytes)" : "\"";
  return shown;
}

}  // namespace qln::fuzzing
