/*
 * Builds the binary string table in memory, straight into an OutputBuffer. A table is one
 * append_table_header followed by an append_string_record for each text; neither looks at the
 * other's bytes, so the caller keeps that order and passes the right count. Texts go through
 * encode_units, which widens each listing byte to a two-byte code unit in blocks. Reading shares
 * only check_signature, which judges a file by its first bytes.
 */
#include "common/table_format.h"

#include <algorithm>
#include <cstring>

#include "common/listing_format.h"

namespace qln {

namespace {

// byte_to_code_unit as the unit's two bytes, which the compiler turns into a
// few vector instructions for 16 bytes at a time: 0xC0-0xFF become the low
// byte plus 0x50 with the high byte 0x04, all other bytes keep their value.
constexpr bool is_cyrillic(unsigned char byte) { return byte >= 0xC0; }
constexpr char low_byte(unsigned char byte) {
  return static_cast<char>(is_cyrillic(byte) ? byte + 0x50 : byte);
}
constexpr char high_byte(unsigned char byte) { return is_cyrillic(byte) ? 0x04 : 0x00; }

// Tries all 256 byte values at compile time, so a change to byte_to_code_unit that the two helpers
// above don't follow stops the build.
constexpr bool agrees_with_byte_to_code_unit() {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const std::uint16_t unit = byte_to_code_unit(static_cast<char>(byte));
    const auto b = static_cast<unsigned char>(byte);
    if (low_byte(b) != static_cast<char>(unit & 0xFF) || high_byte(b) != static_cast<char>(unit >> 8)) {
      return false;
    }
  }
  return true;
}
static_assert(agrees_with_byte_to_code_unit());

// Byte 0xC0 becomes 0x10 0x04, which is U+0410: 0xC0 + 0x50 is 0x110, and the cast keeps the low
// eight bits.
void encode_bytes(const char* text, std::size_t count, char* units) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    units[2 * i] = low_byte(byte);
    units[2 * i + 1] = high_byte(byte);
  }
}

}  // namespace

void encode_units(std::string_view text, char* units) {
  // Twenty bytes run as items 0-15, then 4-19. Repeating 4-15 is harmless, as each unit depends
  // only on its own byte and place.
  for_blocks(text.size(), [&](std::size_t first, std::size_t count) {
    encode_bytes(text.data() + first, count, units + 2 * first);
  });
}

void append_table_header(OutputBuffer& out, std::int32_t Number) {
  char* p = room(out, kHeaderSize);
  std::memcpy(p, kSignature.data(), kSignature.size());
  const char head_v[4] = {0x00, 0x00, static_cast<char>(0x80), 0x3F};  // 1.0f
  std::memcpy(p + 8, head_v, 4);
  put_le32(p + kNumberOffset, static_cast<std::uint32_t>(Number));
  out.used += kHeaderSize;
}

void append_string_record(OutputBuffer& out, std::int32_t ID, std::string_view text) {
  // The closing zero counts: "abc" stores 4, while an empty text stores 0 and gets no zero unit.
  const std::uint32_t length = text.empty() ? 0 : static_cast<std::uint32_t>(text.size() + 1);
  char* p = room(out, kRecordHeadSize);
  put_le32(p, static_cast<std::uint32_t>(ID));
  p[4] = 0;  // bl
  put_le32(p + kLengthOffset, length);
  out.used += kRecordHeadSize;
  if (length == 0) return;

  while (!text.empty()) {
    std::size_t count = std::min(text.size(), kUnitsPerChunk);
    encode_units(text.substr(0, count), room(out, 2 * count));
    out.used += 2 * count;
    text.remove_prefix(count);
  }
  char* nul = room(out, 2);
  nul[0] = nul[1] = 0;
  out.used += 2;
}

SignatureCheck check_signature(std::string_view first_bytes) {
  // Only the shared prefix is compared, so a short file with a wrong byte differs, while an empty
  // one is too_short.
  std::size_t compared = std::min(first_bytes.size(), kSignature.size());
  if (first_bytes.substr(0, compared) != kSignature.substr(0, compared)) return SignatureCheck::differs;
  return compared < kSignature.size() ? SignatureCheck::too_short : SignatureCheck::matches;
}

}  // namespace qln
