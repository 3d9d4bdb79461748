#include "common/table_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/listing_format.h"

namespace qln {

namespace {

// Each listing byte as the two table bytes of its code unit.
constexpr std::array<std::array<char, 2>, 256> kEncodedUnits = [] {
  std::array<std::array<char, 2>, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    std::uint16_t unit = byte_to_code_unit(static_cast<char>(byte));
    table[byte] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  }
  return table;
}();

// Two bytes per unit: a chunk of units fits one block, so no buffer grows for it.
constexpr std::size_t kUnitsPerChunk = std::min<std::size_t>(32 * 1024, kBlockSize / 2);

}  // namespace

void append_table_header(OutputBuffer& out, std::int32_t Number) {
  char* p = room(out, kHeaderSize);
  std::memcpy(p, kSignature.data(), kSignature.size());
  const char head_v[4] = {0x00, 0x00, static_cast<char>(0x80), 0x3F};  // 1.0f
  std::memcpy(p + 8, head_v, 4);
  put_le32(p + kNumberOffset, static_cast<std::uint32_t>(Number));
  out.used += kHeaderSize;
}

void append_string_record(OutputBuffer& out, std::int32_t ID, std::string_view text) {
  const std::uint32_t length = text.empty() ? 0 : static_cast<std::uint32_t>(text.size() + 1);
  char* p = room(out, kRecordHeadSize);
  put_le32(p, static_cast<std::uint32_t>(ID));
  p[4] = 0;  // bl
  put_le32(p + kLengthOffset, length);
  out.used += kRecordHeadSize;
  if (length == 0) return;

  while (!text.empty()) {
    std::size_t count = std::min(text.size(), kUnitsPerChunk);
    char* units = room(out, 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& encoded = kEncodedUnits[static_cast<unsigned char>(text[i])];
      units[2 * i] = encoded[0];
      units[2 * i + 1] = encoded[1];
    }
    out.used += 2 * count;
    text.remove_prefix(count);
  }
  char* nul = room(out, 2);
  nul[0] = nul[1] = 0;
  out.used += 2;
}

SignatureCheck check_signature(std::string_view first_bytes) {
  std::size_t compared = std::min(first_bytes.size(), kSignature.size());
  if (first_bytes.substr(0, compared) != kSignature.substr(0, compared)) return SignatureCheck::differs;
  return compared < kSignature.size() ? SignatureCheck::too_short : SignatureCheck::matches;
}

}  // namespace qln
