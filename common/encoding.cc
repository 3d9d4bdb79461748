#include "common/encoding.h"

namespace qln {

namespace {

// Runs step(first, count) over [0, size) in whole blocks of 16 and then over
// the last 16 once more, overlapping the block before, so that no text ends
// in a loop over single items; `step` must not mind doing an item twice.
constexpr std::size_t kBlockItems = 16;

template <typename Step>
void for_blocks(std::size_t size, Step step) {
  if (size < kBlockItems) {
    step(std::size_t{0}, size);
    return;
  }
  step(std::size_t{0}, size - size % kBlockItems);
  if (size % kBlockItems != 0) step(size - kBlockItems, kBlockItems);
}

}  // namespace

void bytes_to_units(std::string_view bytes, char16_t* units) {
  for_blocks(bytes.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) units[i] = byte_to_code_unit(bytes[i]);
  });
}

void units_to_bytes(std::u16string_view units, char* bytes) {
  for_blocks(units.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) bytes[i] = code_unit_to_byte(units[i]);
  });
}

std::size_t put_utf8(char32_t code_point, char* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | code_point >> 6);
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | code_point >> 12);
    out[1] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | code_point >> 18);
  out[1] = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

const char* describe(Utf8Problem problem) {
  switch (problem) {
    case Utf8Problem::none:
      break;
    case Utf8Problem::cut_off:
      return "a UTF-8 sequence is cut off before its end";
    case Utf8Problem::not_a_start:
      return "a byte that cannot start a UTF-8 sequence";
    case Utf8Problem::overlong:
      return "an overlong UTF-8 sequence";
    case Utf8Problem::surrogate:
      return "a UTF-8 sequence for a surrogate code point";
    case Utf8Problem::beyond_unicode:
      return "a UTF-8 sequence beyond U+10FFFF";
  }
  return "valid UTF-8";
}

Utf8Char decode_utf8(std::string_view bytes) {
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, Utf8Problem::none};
  std::size_t size;
  char32_t code_point;
  char32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, code_point = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, code_point = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    // 0xC0 and 0xC1 could only start overlong forms of ASCII.
    return {0, 1, lead == 0xC0 || lead == 0xC1 ? Utf8Problem::overlong : Utf8Problem::not_a_start};
  }
  for (std::size_t i = 1; i < size; ++i) {
    if (i == bytes.size() || (byte(i) & 0xC0) != 0x80) return {0, i, Utf8Problem::cut_off};
    code_point = code_point << 6 | (byte(i) & 0x3F);
  }
  if (code_point < smallest) return {0, size, Utf8Problem::overlong};
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return {0, size, Utf8Problem::surrogate};
  if (code_point > 0x10FFFF) return {0, size, Utf8Problem::beyond_unicode};
  return {code_point, size, Utf8Problem::none};
}

std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & kHighBits) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace qln
