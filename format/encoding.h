// Characters: the one mapping between the single-byte listing's bytes and
// the tables' UTF-16 code units, the tables' byte order, and the UTF-8 and
// UTF-16 forms that Unicode listings and catalogs use. Code units in memory
// are char16_t in the host's order; tables store them little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qln {

// The single-byte listing: bytes 0x00-0xBF stand for U+0000-U+00BF, bytes
// 0xC0-0xFF for the Cyrillic letters U+0410-U+044F.
constexpr char16_t byte_to_code_unit(char byte) {
  const auto value = static_cast<char16_t>(static_cast<unsigned char>(byte));
  return value >= 0xC0 ? static_cast<char16_t>(value + 0x350) : value;
}

// The byte that a unit becomes in a single-byte listing. Units 0x0100-0x034F
// have none and give "?"; other units without a byte of their own give the
// byte of another character (0x0350 and 0x8000 the zero byte).
constexpr char code_unit_to_byte(char16_t letter) {
  if (letter < 0x100) return static_cast<char>(letter);
  if (letter < 0x350) return '?';
  if (letter < 0x8000) return static_cast<char>((letter - 0x350) & 0xFF);
  return static_cast<char>(letter & 0xFF);
}

// Whether a unit has a byte of its own in a single-byte listing, which packs
// back to it: U+0001-U+00BF and U+0410-U+044F. Written with & and | so that
// loops over units become vector code.
constexpr bool has_own_byte(char16_t unit) {
  return ((unit >= 0x0001) & (unit <= 0x00BF)) | ((unit >= 0x0410) & (unit <= 0x044F));
}

// Runs step(first, count) over [0, size) in whole blocks of 16 and then over
// the last 16 once more, overlapping the block before, so that no text ends
// in a loop over single items; `step` must not mind doing an item twice.
inline constexpr std::size_t kBlockItems = 16;

template <typename Step>
void for_blocks(std::size_t size, Step step) {
  if (size < kBlockItems) {
    step(std::size_t{0}, size);
    return;
  }
  step(std::size_t{0}, size - size % kBlockItems);
  if (size % kBlockItems != 0) step(size - kBlockItems, kBlockItems);
}

// The two mappings over a whole text, in loops that become vector code.
void bytes_to_units(std::string_view bytes, char16_t* units);
void units_to_bytes(std::u16string_view units, char* bytes);
// Whether the single-byte listing carries a text's units: each has a byte of
// its own and is neither "}" nor a line feed. Writes the bytes that
// units_to_bytes gives where it does, in the same pass and fewer steps.
bool carried_units_to_bytes(std::u16string_view units, char* bytes);

// Tables hold units little-endian; on a little-endian host that is a copy.
inline void load_le_units(const char* bytes, std::size_t count, char16_t* units) {
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0) std::memcpy(units, bytes, 2 * count);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
  }
}

inline void store_le_units(std::u16string_view units, char* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    if (!units.empty()) std::memcpy(bytes, units.data(), 2 * units.size());
  } else {
    for (std::size_t i = 0; i < units.size(); ++i) {
      bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
  }
}

// UTF-16: characters beyond U+FFFF take a pair of surrogate units.
constexpr bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool is_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
constexpr char32_t combine_surrogates(char16_t high, char16_t low) {
  return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
}

// Writes the one or two units of a character (at most U+10FFFF); returns
// how many.
inline std::size_t put_code_point(char32_t code_point, char16_t* out) {
  if (code_point < 0x10000) {
    out[0] = static_cast<char16_t>(code_point);
    return 1;
  }
  code_point -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (code_point >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
  return 2;
}

inline void append_code_point(std::u16string& units, char32_t code_point) {
  char16_t pair[2];
  units.append(pair, put_code_point(code_point, pair));
}

// UTF-8.
inline constexpr std::size_t kLongestUtf8 = 4;

// Writes the UTF-8 form of a character that is no surrogate and at most
// U+10FFFF; returns the number of bytes written, 1 to 4.
// Inline, as the Unicode listing's writer calls it for most characters.
inline std::size_t put_utf8(char32_t code_point, char* out) {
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

enum class Utf8Problem { none, cut_off, not_a_start, overlong, surrogate, beyond_unicode };

// Words for a message: "a sequence cut off before its end", ...
const char* describe(Utf8Problem problem);

struct Utf8Char {
  char32_t code_point = 0;
  std::size_t size = 0;  // bytes taken; for a problem, at least 1
  Utf8Problem problem = Utf8Problem::none;
};

// Decodes the character at the start of `bytes`, which is not empty. With
// `allow_surrogates`, the three-byte forms of U+D800-U+DFFF are characters
// too: the form a UTF-16 listing's lone surrogates take on their way in.
Utf8Char decode_utf8(std::string_view bytes, bool allow_surrogates = false);

// Where `bytes` stop being UTF-8 and why, and whether they hold a multi-byte
// sequence before that.
struct Utf8Scan {
  std::size_t bad = std::string_view::npos;  // offset of the first bad sequence
  Utf8Problem problem = Utf8Problem::none;
  bool multibyte = false;
};

Utf8Scan scan_utf8(std::string_view bytes, bool allow_surrogates = false);

// How many bytes (or units) the block conversions of UTF-8 go one character
// at a time after a run shorter than a block before they try blocks again,
// so that a text with few runs (Chinese, say) pays little for them.
inline constexpr std::size_t kBlockRetryStretch = 16;

// Room beyond the text that decode_utf8 needs, as it writes a block at a time.
inline constexpr std::size_t kDecodeRoom = 8;

// Decodes UTF-8 into code units, checking it as scan_utf8 does, up to the
// first bad sequence (scan.bad); `units` has room for bytes.size() +
// kDecodeRoom. Returns the number of units written.
std::size_t decode_utf8(std::string_view bytes, char16_t* units, bool allow_surrogates, Utf8Scan& scan);

// Writes the UTF-8 form of the leading units, in whole blocks of eight, that
// are each U+0020-U+007E but "\\" and "}", or U+00A0-U+07FF: what a Unicode
// listing writes as itself in one or two bytes, nearly every unit of a text.
// `out` has room for two bytes a unit. May take none where the processor
// lacks the instructions that make this fast.
struct Utf8Written {
  std::size_t units = 0;
  std::size_t bytes = 0;
};
Utf8Written encode_plain_units(std::u16string_view units, char* out);

// One unit in the form decode_utf8 takes back with `allow_surrogates`: a
// surrogate takes the three bytes of its own value. Returns 1 to 3.
std::size_t put_unit_utf8(char16_t unit, char* out);

// Writes the UTF-8 form of a text's units, a surrogate pair as one
// character and a lone surrogate in the form of put_unit_utf8, the usual
// runs a block at a time; `out` has room for three bytes a unit. Returns
// the end of what it wrote.
char* put_units_utf8(std::u16string_view units, char* out);

// The length of the leading run of ASCII bytes, found a word at a time.
std::size_t ascii_prefix(std::string_view bytes);

// How the bytes beyond ASCII of a text that may or may not be UTF-8 fall:
// into valid multi-byte sequences, or not. Walked as decode_utf8 walks, a bad
// sequence counting all the bytes it takes, so that bytes given in pieces
// count as the same bytes given whole: a sequence that the end of a piece
// cuts off waits in `pending` for the next.
struct Utf8Tally {
  std::uint64_t utf8 = 0;
  std::uint64_t other = 0;
  char pending[kLongestUtf8 - 1] = {};
  std::size_t pending_size = 0;
};

void tally_utf8(Utf8Tally& tally, std::string_view bytes);
// The bytes have ended: a sequence still waiting was cut off.
void end_tally(Utf8Tally& tally);

// How many bytes are 0x80 or above.
std::uint64_t count_high_bytes(std::string_view bytes);

}  // namespace qln
