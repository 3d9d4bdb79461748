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

#include "format/block_pipeline.h"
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

// The records cut into blocks of whole records, from where a reader stands,
// for converting on several threads. The blocks stop before a record that
// next_record would refuse (a negative length, or one that the table ends
// inside), which is next_record's to report; the reader then reads on
// from `kept` and `source`.
struct RecordBlocks {
  ByteSource source;
  std::size_t block_size = kPipelineBlock;
  BlockBytes kept;           // read past the last cut
  std::uint64_t offset = 0;  // in the table, of kept's first byte
  bool source_ended = false;
  std::int32_t left = 0;  // records not yet in a block
  bool damaged = false;   // the next record is one that next_record refuses
};
bool read_record_block(RecordBlocks& records, BlockBytes& block);

// The next of the whole records in a block's bytes, which it consumes;
// `units` is the room the record's units are copied into. The record's
// index and offset are left as they were.
bool next_block_record(std::string_view& bytes, std::u16string& units, TableRecord& record);

// The records that follow where `table` stands, `convert`ed block by block
// on `threads` (within their room as `measure` tells it) and given to
// `take` in order, which returns false to stop:
// then false, and the reader stands nowhere in particular (`cautious`: it
// may well stop at its first blocks; see BlockPipeline::start). Otherwise the
// reader stands after the last record that the blocks held, for
// next_record to go on with what they left.
template <typename Result>
bool for_record_blocks(TableReader& table, const Threads& threads, ConvertBlock<Result> convert,
                       MeasureBlock<Result> measure,
                       const std::function<bool(const Result& result, std::string_view& to_write)>& take,
                       const ByteSink& write, bool cautious = false) {
  RecordBlocks records;
  records.source = std::move(table.in.source);
  records.block_size = threads.block_size;
  const std::string_view unread_bytes(unread(table.in), available(table.in));
  records.kept.data.assign(unread_bytes.begin(), unread_bytes.end());
  records.kept.size = unread_bytes.size();
  records.offset = table.in.offset;
  records.source_ended = table.in.source_ended;
  records.left = std::max(table.Number - table.records_read, 0);
  table.in = InputBuffer{};
  const std::int32_t before = records.left;
  BlockPipeline<Result> pipeline(
      threads, [&records](BlockBytes& block) { return read_record_block(records, block); },
      std::move(convert), std::move(measure));
  pipeline.start(cautious);
  while (Block<Result>* block = pipeline.next()) {
    std::string_view to_write;
    if (!take(block->result, to_write)) {
      pipeline.stop();
      return false;
    }
    if (!to_write.empty()) pipeline.write_behind([&write, to_write] { write(to_write); });
  }
  pipeline.stop();
  table.records_read += before - records.left;
  std::vector<char> rest(records.kept.data.begin(),
                         records.kept.data.begin() + static_cast<std::ptrdiff_t>(records.kept.size));
  table.in = resume_input(std::move(records.source), std::move(rest), records.offset);
  table.in.source_ended = records.source_ended;
  return true;
}

}  // namespace qln
