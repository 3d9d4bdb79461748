/*
 * Converts text between single bytes, UTF-16 code units and UTF-8. The two whole-text UTF-8 loops
 * take ASCII and two-byte characters themselves and pass other sequences to the one-character
 * decode_utf8, which decides what is wrong with a bad one. Both stop at the first bad sequence and
 * leave its offset and problem in a Utf8Scan. Output goes to buffers that the caller has made
 * large enough, as no size is checked here.
 */
#include "common/encoding.h"

namespace qln {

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

// Gathers failures in `lost` without leaving the loop, so every byte is written even when the
// result is false, and the bytes are of use only when it is true. The shift picks the subtraction
// without a branch: 0x410 >> 10 is 1 and gives 0xC0, while 0xE4 >> 10 is 0 and leaves 0xE4.
bool carried_units_to_bytes(std::u16string_view units, char* bytes) {
  unsigned char lost = 0;
  for_blocks(units.size(), [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      const char16_t unit = units[i];
      lost |= static_cast<unsigned char>(!has_own_byte(unit) | (unit == u'}') | (unit == u'\n'));
      // A unit with a byte of its own is below 0x400 exactly when it is
      // below 0x100, and stands for itself there.
      bytes[i] = static_cast<char>(unit - 0x350 * (unit >> 10));
    }
  });
  return lost == 0;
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

// Needs at least one byte, as the lead is read before any size check. On a problem the size covers
// the bytes up to the fault: E2 82 41 is cut off with size 2, so the 41 is not counted.
Utf8Char decode_utf8(std::string_view bytes, bool allow_surrogates) {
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
  // A lead of E0 or F0 can still spell a value that fits fewer bytes: E0 80 80 gives 0, below
  // 0x800.
  if (code_point < smallest) return {0, size, Utf8Problem::overlong};
  if (code_point >= 0xD800 && code_point <= 0xDFFF && !allow_surrogates)
    return {0, size, Utf8Problem::surrogate};
  // Leads stop at F4, but F4 90 80 80 still reaches 0x110000.
  if (code_point > 0x10FFFF) return {0, size, Utf8Problem::beyond_unicode};
  return {code_point, size, Utf8Problem::none};
}

Utf8Scan scan_utf8(std::string_view bytes, bool allow_surrogates) {
  Utf8Scan scan;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = ascii_prefix(bytes);
  while (i < size) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Two-byte characters (accented Latin, Greek, Cyrillic) are the common
    // case, and need no more than this.
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size && (p[i + 1] & 0xC0) == 0x80) {
      scan.multibyte = true;
      i += 2;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes.substr(i), allow_surrogates);
    if (c.problem != Utf8Problem::none) {
      scan.bad = i;
      scan.problem = c.problem;
      break;
    }
    scan.multibyte = true;
    i += c.size;
  }
  return scan;
}

// Needs room for bytes.size() units at most, since four bytes give two units and shorter sequences
// one. Writes scan.bad and scan.problem only on a problem, so the caller passes a fresh scan; the
// count returned then covers the units before the bad sequence.
std::size_t decode_utf8(std::string_view bytes, char16_t* units, bool allow_surrogates, Utf8Scan& scan) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      std::uint64_t word;
      // The size test must come first, as it keeps the eight-byte copy inside the text.
      if (i + 8 <= size && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080u) == 0)) {
        for (std::size_t k = 0; k < 8; ++k) units[count + k] = p[i + k];
        count += 8;
        i += 8;
      } else {
        units[count++] = lead;
        ++i;
      }
      continue;
    }
    scan.multibyte = true;
    // Two-byte characters (accented Latin, Greek, Cyrillic) are the common
    // case, and need no more than this.
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size && (p[i + 1] & 0xC0) == 0x80) {
      units[count++] = static_cast<char16_t>((lead & 0x1F) << 6 | (p[i + 1] & 0x3F));
      i += 2;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes.substr(i), allow_surrogates);
    if (c.problem != Utf8Problem::none) {
      scan.bad = i;
      scan.problem = c.problem;
      return count;
    }
    if (c.code_point < 0x10000) {
      units[count++] = static_cast<char16_t>(c.code_point);
    } else {
      // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
      const char32_t offset = c.code_point - 0x10000;
      units[count++] = static_cast<char16_t>(0xD800 + (offset >> 10));
      units[count++] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    }
    i += c.size;
  }
  return count;
}

// Encodes a surrogate on its own as three bytes, 0xD83D as ED A0 BD, which decode_utf8 takes back
// only with allow_surrogates.
std::size_t put_unit_utf8(char16_t unit, char* out) {
  if (unit >= 0x800) {
    out[0] = static_cast<char>(0xE0 | unit >> 12);
    out[1] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (unit & 0x3F));
    return 3;
  }
  return put_utf8(unit, out);
}

std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    // Only says that one of the eight bytes is not ASCII; the loop below finds which.
    if (word & kHighBits) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace qln
