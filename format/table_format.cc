/*
 * Writes and reads a binary table: a 16-byte header, then records of a 9-byte head and
 * little-endian UTF-16 units. There are two ways to read. open_table and then next_record go
 * record by record over a buffered input and throw with the place of the damage. read_record_block
 * instead cuts the input into blocks of whole records, which next_block_record then takes apart
 * without further checks. Both ways keep the closing zero in a record's units and reuse the
 * caller's unit buffer, so a record's text lasts only until the next one is read.
 */
#include "format/table_format.h"

#include <cstring>

#include "format/encoding.h"

namespace qln {

namespace {

// records_read counts finished records, so the one that fails is the next, counted from 1.
std::string place(const TableReader& reader, std::uint64_t offset) {
  return "record " + std::to_string(reader.records_read + 1) + " of " + std::to_string(reader.Number) +
         " at offset " + std::to_string(offset);
}

}  // namespace

void append_table_header(OutputBuffer& out, std::int32_t Number) {
  char* p = room(out, kHeaderSize);
  std::memcpy(p, kSignature.data(), kSignature.size());
  std::memcpy(p + kHeadVOffset, kHeadV.data(), kHeadV.size());
  put_le32(p + kNumberOffset, static_cast<std::uint32_t>(Number));
  // The bytes count as written only from here on; `used` must move by just what was filled before
  // room is asked for again.
  out.used += kHeaderSize;
}

void append_string_record(OutputBuffer& out, std::int32_t ID, std::u16string_view text) {
  // An empty text is stored as length 0 without a closing zero, while "ab" is stored as length 3
  // and takes 6 bytes after the head. The length is read back signed, so units and zero together
  // must not pass 2147483647.
  const std::uint32_t length = text.empty() ? 0 : static_cast<std::uint32_t>(text.size() + 1);
  const std::size_t units_size = 2 * static_cast<std::size_t>(length);
  if (text.size() <= kUnitsPerChunk && kRecordHeadSize + units_size <= kBlockSize) {
    // The usual short text: head, units and closing zero in one piece of
    // room, which a block holds.
    char* p = room(out, kRecordHeadSize + units_size);
    put_le32(p, static_cast<std::uint32_t>(ID));
    p[4] = 0;  // bl
    put_le32(p + kLengthOffset, length);
    if (length != 0) {
      store_le_units(text, p + kRecordHeadSize);
      p[kRecordHeadSize + units_size - 2] = p[kRecordHeadSize + units_size - 1] = 0;
    }
    out.used += kRecordHeadSize + units_size;
    return;
  }
  char* p = room(out, kRecordHeadSize);
  put_le32(p, static_cast<std::uint32_t>(ID));
  p[4] = 0;  // bl
  put_le32(p + kLengthOffset, length);
  out.used += kRecordHeadSize;
  if (length == 0) return;

  // A long text goes out in pieces, so that no single request for room grows with the text.
  while (!text.empty()) {
    const std::size_t count = std::min(text.size(), kUnitsPerChunk);
    store_le_units(text.substr(0, count), room(out, 2 * count));
    out.used += 2 * count;
    text.remove_prefix(count);
  }
  char* nul = room(out, 2);
  nul[0] = nul[1] = 0;
  out.used += 2;
}

SignatureCheck check_signature(std::string_view first_bytes) {
  std::size_t compared = std::min(first_bytes.size(), kSignature.size());
  // Only the bytes at hand are compared, so a wrong start is told even from a short input, and
  // too_short means that what is there agrees so far.
  if (first_bytes.substr(0, compared) != kSignature.substr(0, compared)) return SignatureCheck::differs;
  return compared < kSignature.size() ? SignatureCheck::too_short : SignatureCheck::matches;
}

TableReader open_table(InputBuffer in) {
  TableReader reader;
  reader.in = std::move(in);
  if (!fill(reader.in, kHeaderSize)) {
    throw TableError("the file ends inside the 16-byte header (it has " +
                     std::to_string(available(reader.in)) + " bytes)");
  }
  const char* header = unread(reader.in);
  // A different value is only noted for the caller and does not stop the reading. The signature is
  // not looked at here; check_signature compares it.
  reader.standard_head_v = std::string_view(header + kHeadVOffset, kHeadV.size()) == kHeadV;
  reader.Number = static_cast<std::int32_t>(get_le32(header + kNumberOffset));
  consume(reader.in, kHeaderSize);
  return reader;
}

bool next_record(TableReader& reader, TableRecord& record) {
  if (reader.records_read >= reader.Number) return false;
  InputBuffer& in = reader.in;
  // Taken before anything is consumed, so that errors and the record's offset give the start of
  // its head.
  const std::uint64_t start = in.offset;
  if (!fill(in, kRecordHeadSize)) {
    throw TableError(place(reader, start) + ": the file ends inside the record's 9-byte head (" +
                     std::to_string(available(in)) + " bytes are left)");
  }
  const char* head = unread(in);
  const auto length = static_cast<std::int32_t>(get_le32(head + kLengthOffset));
  if (length < 0) throw TableError(place(reader, start) + ": negative length " + std::to_string(length));
  record.ID = static_cast<std::int32_t>(get_le32(head));
  record.bl = head[4];
  consume(in, kRecordHeadSize);

  const auto count = static_cast<std::size_t>(length);
  if (!fill(in, 2 * count)) {
    throw TableError(place(reader, start) + ": the file ends inside the record's " + std::to_string(length) +
                     " code units (" + std::to_string(available(in)) + " of their " +
                     std::to_string(2 * static_cast<std::uint64_t>(length)) + " bytes are left)");
  }
  // The buffer grows to the longest record and does not shrink, hence the view below is limited to
  // `count`. Growing may move it, which ends the views of earlier records.
  if (reader.units.size() < count) reader.units.resize(count);
  load_le_units(unread(in), count, reader.units.data());
  consume(in, 2 * count);
  record.units = std::u16string_view(reader.units.data(), count);
  record.offset = start;
  record.index = ++reader.records_read;
  return true;
}

// Gives the next run of whole records. When damage follows good records, they are still returned
// with true, and the next call gives false; `damaged` then tells this from a normal end.
bool read_record_block(RecordBlocks& records, BlockBytes& block) {
  if (records.left == 0 || records.damaged) return false;
  std::int32_t count = 0;
  const std::size_t cut = read_to_cut(records.kept, block, records.block_size, [&] {
    // `cut` is the end of the last whole record found. It and `count` are kept across reads, so
    // records already measured are not measured again.
    std::size_t cut = 0;
    bool short_read = false;
    for (;;) {
      // Whole records up to a block's size; then the cut, unless the next
      // record needs bytes not read yet.
      while (count < records.left && cut < records.block_size) {
        const std::size_t left = block.size - cut;
        if (left < kRecordHeadSize) break;
        const auto length = static_cast<std::int32_t>(get_le32(block.data.data() + cut + kLengthOffset));
        if (length < 0) {
          records.damaged = true;
          break;
        }
        // Needs 64 bits: the largest length, 2147483647, makes 4294967303 bytes.
        const std::uint64_t size = kRecordHeadSize + 2 * static_cast<std::uint64_t>(length);
        if (left < size) break;
        cut += static_cast<std::size_t>(size);
        ++count;
      }
      if (records.damaged || count == records.left || cut >= records.block_size) break;
      // A full block cuts before the record that runs past it, which starts
      // the next block, so that a block reads no more than its size. A pipe
      // that has nothing more for now may have given the record that fails,
      // which is then told at once.
      if (count > 0 && (short_read || block.size >= records.block_size)) break;
      if (records.source_ended) {
        records.damaged = true;  // the table ends inside a record
        break;
      }
      // Without a whole record yet, reading goes on past a block's size, so a record longer than a
      // block still comes in one piece.
      short_read = read_into_block(block, records.source, records.block_size, records.source_ended);
    }
    return cut;
  });
  // Only whole records are counted off; the start of a cut one belongs to the next block.
  records.offset += cut;
  records.left -= count;
  return count > 0;
}

// `bytes` must hold whole records with lengths already checked, as read_record_block cuts them.
// The record's offset and index are not set here.
bool next_block_record(std::string_view& bytes, std::u16string& units, TableRecord& record) {
  if (bytes.empty()) return false;
  const char* head = bytes.data();
  record.ID = static_cast<std::int32_t>(get_le32(head));
  record.bl = head[4];
  const std::size_t count = get_le32(head + kLengthOffset);
  if (units.size() < count) units.resize(count);
  load_le_units(head + kRecordHeadSize, count, units.data());
  record.units = std::u16string_view(units.data(), count);
  bytes.remove_prefix(kRecordHeadSize + 2 * count);
  return true;
}

// Call it after the last record: it reads the input to its end and counts what no record has
// taken.
std::uint64_t count_trailing_bytes(TableReader& reader) {
  std::uint64_t count = 0;
  while (fill(reader.in, 1)) {
    count += available(reader.in);
    consume(reader.in, available(reader.in));
  }
  return count;
}

}  // namespace qln
