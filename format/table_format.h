// The binary string table: a 16-byte header ("QUILLANE", the float 1.0 and
// the record count) followed by string records back to back, each an ID, a
// zero byte, a code-unit count and that many little-endian UTF-16 code units.
//
// The reader checks every field against the bytes that are really there
// before it uses it, and allocates nothing from a field's value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "format/byte_stream.h"

namespace qln {

inline constexpr std::string_view kSignature = "QUILLANE";
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kHeadVOffset = 8;
inline constexpr std::size_t kNumberOffset = 12;
inline constexpr std::string_view kHeadV{"\x00\x00\x80\x3F", 4};  // the float 1.0
inline constexpr std::size_t kRecordHeadSize = 9;                 // ID, bl, length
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

// Code units are written in chunks of this many, whose two bytes each fit
// one block, so that no output buffer grows for a long text.
inline constexpr std::size_t kUnitsPerChunk = std::min<std::size_t>(32 * 1024, kBlockSize / 2);
static_assert(kUnitsPerChunk >= 1, "the record writer moves on by at least one unit per chunk");

void append_table_header(OutputBuffer& out, std::int32_t Number);

// Appends the record of one text, given without its closing zero unit: a
// non-empty text gets one, an empty text has no units at all. The caller
// makes sure that the text's length plus one fits the 32-bit `length`.
void append_string_record(OutputBuffer& out, std::int32_t ID, std::u16string_view text);

enum class SignatureCheck { matches, too_short, differs };

// Tests the first bytes of a file against the signature.
SignatureCheck check_signature(std::string_view first_bytes);

struct TableRecord {
  std::int32_t index = 0;    // counted from 1
  std::uint64_t offset = 0;  // of the record's first byte
  std::int32_t ID = 0;
  char bl = 0;
  std::u16string_view units;  // all `length` of them; valid until the next record
};

struct TableReader {
  InputBuffer in;
  std::int32_t Number = 0;
  bool standard_head_v = true;  // head_v holds 1.0, as the packer writes it
  std::int32_t records_read = 0;
  std::u16string units;
};

// Reads the 16-byte header. The signature is the caller's to check first,
// for its own message. Throws TableError when the table is shorter.
TableReader open_table(InputBuffer in);

// Gives the next of the `Number` records (none when `Number` is negative).
// Throws TableError, naming the record and its offset, for a damaged table.
bool next_record(TableReader& reader, TableRecord& record);

// Reads what follows the last record and returns how many bytes it was.
std::uint64_t count_trailing_bytes(TableReader& reader);

}  // namespace qln
