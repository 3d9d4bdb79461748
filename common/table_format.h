// The binary string table: a 16-byte header ("QUILLANE", the float 1.0 and
// the record count) followed by string records back to back, each an ID, a
// zero byte, a code-unit count and that many little-endian UTF-16 code units.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "common/byte_stream.h"

namespace qln {

inline constexpr std::string_view kSignature = "QUILLANE";
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kNumberOffset = 12;
inline constexpr std::size_t kRecordHeadSize = 9;  // ID, bl, length
inline constexpr std::size_t kLengthOffset = 5;

// A table that is damaged beyond its signature; the message names the place.
struct TableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void put_le32(char* out, std::uint32_t value) {
  out[0] = static_cast<char>(value);
  out[1] = static_cast<char>(value >> 8);
  out[2] = static_cast<char>(value >> 16);
  out[3] = static_cast<char>(value >> 24);
}

inline std::uint32_t get_le32(const char* in) {
  auto byte = [in](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])); };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

inline std::uint16_t get_le16(const char* in) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1])
                                                                            << 8);
}

// Runs step(first, count) over the items [0, size) of a text in loops that
// the compiler turns into vector code: over the whole blocks of 16, then over
// the last 16 once more when the size is not a multiple of 16, overlapping
// the block before, so that no text ends in a loop over single items; `step`
// must not mind doing an item twice. A text shorter than a block goes in one
// step.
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

// Code units are written and read in chunks of this many, whose two bytes
// each fit one block, so that no buffer grows for a long text.
inline constexpr std::size_t kUnitsPerChunk = std::min<std::size_t>(32 * 1024, kBlockSize / 2);

void append_table_header(OutputBuffer& out, std::int32_t Number);

// Writes the 2 * text.size() bytes of the text's code units, one unit per
// listing byte as byte_to_code_unit maps it.
void encode_units(std::string_view text, char* units);

// Appends the record of one listing text: each byte becomes one code unit,
// and a non-empty text gets the closing zero code unit. The caller makes sure
// that the text's length plus one fits the 32-bit `length` field.
void append_string_record(OutputBuffer& out, std::int32_t ID, std::string_view text);

enum class SignatureCheck { matches, too_short, differs };

// Tests the first bytes of a file against the signature.
SignatureCheck check_signature(std::string_view first_bytes);

}  // namespace qln
