#include "fuzz/fuzz_targets.h"

#include <algorithm>
#include <cstring>

#include "format/table_format.h"

namespace qln::fuzzing {

ByteSource trickle_source(std::string_view bytes, std::size_t most) {
  return [bytes, most](char* buffer, std::size_t capacity) mutable {
    std::size_t count = std::min({capacity, most, bytes.size()});
    std::memcpy(buffer, bytes.data(), count);
    bytes.remove_prefix(count);
    return count;
  };
}

std::string unpack_made_table(const std::string& table, UnpackReport& report, const std::string& what) {
  try {
    return unpack_table(table, &report);
  } catch (const TableError& error) {
    throw FuzzFinding(what + ": " + error.what());
  }
}

bool is_clean(const UnpackReport& report) {
  return report.without_own_byte.count == 0 && report.unlistable_byte.count == 0 &&
         report.cut_at_zero.count == 0 && report.not_packer_form.count == 0 && report.other_bl.count == 0 &&
         !report.other_head_v && report.trailing_bytes == 0;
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
