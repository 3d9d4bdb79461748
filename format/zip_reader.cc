/*
 * Locates entries in a zip container and streams their bytes, checked against the stated size and
 * CRC. open_zip finds the directory from the end of the file, find_zip_entry walks it for a name,
 * and zip_entry_source checks the local header and sets up an Inflater. From then on produce makes
 * the bytes a piece at a time. It is called either straight from the returned source or by a
 * worker thread, which fills the InflateAhead queue that take_inflated empties. Just one of the
 * two calls it for a given entry, so the Inflater itself needs no lock.
 */
#include "format/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "format/zip_format.h"

namespace qln {

namespace {

// A 32-bit field holding this leaves its real value to a zip64 record.
constexpr std::uint64_t kUnset32 = 0xFFFFFFFF;
constexpr std::uint64_t kUnset16 = 0xFFFF;
// The bytes of one block inflated ahead, and how many blocks wait at most.
constexpr std::size_t kInflateBlock = std::min(std::size_t{256} << 10, 16 * kBlockSize);
// With the block the worker is filling, at most five blocks of up to 256 KiB, or 1.25 MiB, are
// held for one entry. The block being read counts among the four until it is used up.
constexpr std::size_t kBlocksAhead = 4;

// Loops because read_at may give fewer bytes than asked; a read of 0 ends it. The buffer is
// allocated before the range is checked, so size must be bounded by the caller and not taken from
// a field of the container.
std::string read_exactly(const RandomAccessSource& input, std::uint64_t offset, std::size_t size,
                         const char* what) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  // Compared by subtraction, because offset can come straight from the file: an offset near 2^64
  // plus size would wrap round and look small.
  if (offset <= input.size && size <= input.size - offset) {
    while (got < size) {
      const std::size_t part = input.read_at(offset + got, bytes.data() + got, size - got);
      if (part == 0) break;
      got += part;
    }
  }
  if (got < size) throw ZipError(std::string("the zip container ends inside ") + what);
  return bytes;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, whatever the locale; bytes of 0x80 and above must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The zip64 end record, for a directory whose place or size the end record
// leaves to it.
void read_zip64_end(ZipArchive& zip, std::uint64_t end_offset) {
  // The locator sits right before the end record. Without this check the subtraction below would
  // wrap for an end record in the first 20 bytes.
  if (end_offset < kZip64LocatorSize) throw ZipError("the zip64 end record is missing");
  const std::string locator =
      read_exactly(zip.input, end_offset - kZip64LocatorSize, kZip64LocatorSize, "the zip64 locator");
  if (get_le(locator, 0, 4) != kZip64LocatorSignature) throw ZipError("the zip64 end record is missing");
  const std::uint64_t record_offset = get_le(locator, 8, 8);
  const std::string record = read_exactly(zip.input, record_offset, kZip64EndSize, "the zip64 end record");
  if (get_le(record, 0, 4) != kZip64EndSignature) throw ZipError("the zip64 end record is damaged");
  // All three values are replaced, even those the end record did state. They are not checked here;
  // open_zip tests the directory's range after this returns.
  zip.entries = get_le(record, 32, 8);
  zip.directory_size = get_le(record, 40, 8);
  zip.directory_offset = get_le(record, 48, 8);
}

// Takes the zip64 extra field's values for the fields that say it holds them.
void read_zip64_extra(std::string_view extra, ZipEntry& entry, bool size_unset, bool compressed_unset,
                      bool offset_unset) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const auto id = get_le(extra, at, 2);
    const std::size_t length = static_cast<std::size_t>(get_le(extra, at + 2, 2));
    at += 4;
    // Compared with what is left, as at never passes extra.size(). A field that claims more ends
    // the walk, and the last line then reports the zip64 field as missing.
    if (length > extra.size() - at) break;
    if (id == kZip64ExtraId) {
      std::size_t field = at;
      // The extra field holds only the values that are unset, packed without gaps, so each one's
      // place depends on those before it. If only the offset is unset, it is the first 8 bytes; if
      // all three are, it starts at byte 16.
      const auto take = [&](bool unset, std::uint64_t& value) {
        if (!unset) return;
        if (field + 8 > at + length) throw ZipError("a zip64 extra field is too short");
        value = get_le(extra, field, 8);
        field += 8;
      };
      // The order is fixed, with the full size before the compressed one, the reverse of their
      // order in the directory record.
      take(size_unset, entry.size);
      take(compressed_unset, entry.compressed_size);
      take(offset_unset, entry.local_offset);
      return;
    }
    at += length;
  }
  if (size_unset || compressed_unset || offset_unset) throw ZipError("a zip64 extra field is missing");
}

// All that one entry's reading keeps between calls. It can't be copied, since two copies would
// each call inflateEnd on the same zlib state.
struct Inflater {
  RandomAccessSource input;
  ZipEntry entry;
  std::uint64_t next_in = 0;  // offset of the compressed bytes not yet read
  // Caps each read of compressed bytes, so that inflating never runs on into the next entry.
  std::uint64_t compressed_left = 0;
  // Never exceeds entry.size, which keeps the subtraction in produce from wrapping.
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  // Set only once size and CRC have both matched; after that produce gives 0.
  bool ended = false;
  // Set only after inflateInit2 succeeds, so the destructor ends no stream that was never begun.
  // It also tells produce which way to read.
  bool deflated = false;
  // Damaged data found after some bytes were made: those are given first,
  // so that a reader meets the damage where it is, however it reads.
  bool damaged = false;
  bool stream_done = false;  // the same for a stream that ends early
  std::vector<char> chunk;
  // The part of chunk that inflate has not yet taken; equal when there is none.
  std::size_t chunk_begin = 0, chunk_end = 0;
  z_stream stream{};

  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (deflated) inflateEnd(&stream);
  }
};

// The size is compared first, so that a stream which stops early is reported as short and not as a
// CRC failure. When either check throws, ended stays false and a later call to produce throws
// again.
void check_end(Inflater& state) {
  if (state.produced != state.entry.size) {
    throw ZipError("the zip entry " + state.entry.name + " is shorter than its stated size");
  }
  if (state.crc != state.entry.crc) throw ZipError("the zip entry " + state.entry.name + " fails its CRC");
  state.ended = true;
}

// Overwrites chunk from its start, so it may be called only when chunk_begin has reached
// chunk_end.
void read_chunk(Inflater& state) {
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(state.chunk.size(), state.compressed_left));
  const std::size_t got = wanted == 0 ? 0 : state.input.read_at(state.next_in, state.chunk.data(), wanted);
  if (got == 0) throw ZipError("the zip entry " + state.entry.name + " is cut off");
  state.next_in += got;
  state.compressed_left -= got;
  state.chunk_begin = 0;
  state.chunk_end = got;
}

// Inflates into `buffer` until something is made or the stream ends.
std::size_t inflate_some(Inflater& state, char* buffer, std::size_t capacity, bool& stream_end) {
  z_stream& stream = state.stream;
  stream.next_out = reinterpret_cast<Bytef*>(buffer);
  // zlib counts in 32 bits; produce passes at most kZipChunk, so the cast loses nothing.
  stream.avail_out = static_cast<uInt>(capacity);
  stream_end = false;
  // An untouched avail_out means nothing has been made yet. Inflate can take input without giving
  // a byte, for instance while it reads a block's code tables, and returning 0 then would look
  // like the end.
  while (stream.avail_out == capacity && !stream_end) {
    // Inflate may hold the stream's last bits already, so it is asked once
    // more before the input counts as cut off.
    if (state.chunk_begin == state.chunk_end && state.compressed_left > 0) read_chunk(state);
    stream.next_in = reinterpret_cast<Bytef*>(state.chunk.data() + state.chunk_begin);
    stream.avail_in = static_cast<uInt>(state.chunk_end - state.chunk_begin);
    const int status = inflate(&stream, Z_NO_FLUSH);
    // What inflate left is kept for the next call: with chunk_end at 100 and 10 bytes left over,
    // chunk_begin becomes 90.
    state.chunk_begin = state.chunk_end - stream.avail_in;
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    stream_end = status == Z_STREAM_END;
    // Z_BUF_ERROR only says that this call could make no progress, which more input may cure. Any
    // other status here counts as damage.
    if (!stream_end && status != Z_OK && status != Z_BUF_ERROR) {
      state.damaged = true;
      break;
    }
    // No progress, nothing in hand and nothing left to read: the stream can't go on. Since no byte
    // was made, throwing here loses none.
    if (status == Z_BUF_ERROR && state.chunk_begin == state.chunk_end && state.compressed_left == 0) {
      throw ZipError("the zip entry " + state.entry.name + " is cut off");
    }
  }
  return capacity - stream.avail_out;
}

// Gives no byte beyond the stated size, so that an entry that holds more
// fails where its reader asks for the first of them, however it reads.
std::size_t produce(Inflater& state, char* buffer, std::size_t capacity) {
  if (state.ended || capacity == 0) return 0;
  const auto check_damage = [&] {
    if (state.damaged) throw ZipError("the zip entry " + state.entry.name + " holds damaged deflate data");
  };
  check_damage();
  // The stream ended in an earlier call that still had bytes to give, so its size and CRC are
  // checked only now.
  if (state.stream_done) {
    check_end(state);
    return 0;
  }
  const std::uint64_t left = state.entry.size - state.produced;
  if (!state.deflated) {
    // A stored entry ends where its stated size is reached; zip_entry_source has made sure that
    // this equals its compressed size.
    if (left == 0) {
      check_end(state);
      return 0;
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>({capacity, kZipChunk, left}));
    const std::size_t got = state.input.read_at(state.next_in, buffer, wanted);
    if (got == 0) throw ZipError("the zip entry " + state.entry.name + " is cut off");
    state.next_in += got;
    state.produced += got;
    state.crc = static_cast<std::uint32_t>(
        crc32(state.crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got)));
    return got;
  }
  bool stream_end = false;
  // All stated bytes are given, but the stream may not have reported its end yet. One byte of room
  // is offered: a byte made means too much data, and none means the end or damage.
  if (left == 0) {
    char probe;
    if (inflate_some(state, &probe, 1, stream_end) > 0) {
      throw ZipError("the zip entry " + state.entry.name + " inflates past its stated size");
    }
    check_damage();
    check_end(state);
    return 0;
  }
  // For an entry of 100,000 bytes and a large buffer, wanted is first 65,536 and, once those are
  // made, 34,464.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>({capacity, kZipChunk, left}));
  const std::size_t made = inflate_some(state, buffer, wanted, stream_end);
  // Damage is thrown at once only when there is no byte to give, since a return of 0 would be
  // taken for the end. Otherwise the flag waits for the next call.
  if (made == 0) check_damage();
  state.produced += made;
  state.crc = static_cast<std::uint32_t>(
      crc32(state.crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(made)));
  state.stream_done = stream_end;
  if (stream_end && made == 0) {
    check_end(state);
    return 0;
  }
  return made;
}

// An entry inflated on a thread of its own, a few blocks ahead of its
// reader, so that inflating and reading what it gives take turns on two
// processors instead of one. What the reader meets, bytes or an error,
// comes to it in the same order as without the thread.
struct InflateAhead {
  struct Block {
    std::string bytes;
    bool last = false;
    std::exception_ptr error;  // met after the bytes of the last block
  };
  // Guards blocks, taken and stopping. The Inflater is left out, as only the worker touches it.
  std::mutex mutex;
  // Serves both sides, a block added for the reader and room made or a stop for the worker, so
  // each waits on its own condition.
  std::condition_variable changed;
  std::deque<Block> blocks;
  std::size_t taken = 0;  // of the front block's bytes
  bool stopping = false;
  std::thread worker;

  InflateAhead() = default;
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;
  ~InflateAhead() {
    {
      // Set under the lock, so that the worker can't test the flag, miss the notice and then sleep
      // for good.
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    // The worker uses this object by reference, so it has to finish before the members go. It may
    // first complete the block it is inflating.
    worker.join();
  }
};

void inflate_ahead(Inflater& state, InflateAhead& queue) {
  for (;;) {
    InflateAhead::Block block;
    block.bytes.resize(kInflateBlock);
    std::size_t size = 0;
    try {
      // Blocks are filled to the brim, so a short one marks the end. An entry of exactly
      // kInflateBlock bytes gives a full block that is not the last, then an empty one that is.
      while (size < kInflateBlock) {
        const std::size_t made = produce(state, block.bytes.data() + size, kInflateBlock - size);
        if (made == 0) break;
        size += made;
      }
    } catch (...) {
      // size still counts the bytes made before the error, so they travel in the same block and
      // are read first.
      block.error = std::current_exception();
    }
    block.bytes.resize(size);
    block.last = size < kInflateBlock || block.error;
    // Copied out because block is moved from before the loop tests it.
    const bool last = block.last;
    // Locked only after the inflating is done, so the reader can empty the queue meanwhile.
    std::unique_lock<std::mutex> lock(queue.mutex);
    queue.changed.wait(lock, [&] { return queue.stopping || queue.blocks.size() < kBlocksAhead; });
    if (queue.stopping) return;
    queue.blocks.push_back(std::move(block));
    queue.changed.notify_all();
    if (last) return;
  }
}

std::size_t take_inflated(InflateAhead& queue, char* buffer, std::size_t capacity) {
  std::unique_lock<std::mutex> lock(queue.mutex);
  for (;;) {
    // Can't wait for ever after the end: the worker's final block is marked last and is never
    // popped.
    queue.changed.wait(lock, [&] { return !queue.blocks.empty(); });
    InflateAhead::Block& block = queue.blocks.front();
    if (queue.taken < block.bytes.size()) {
      const std::size_t count = std::min(capacity, block.bytes.size() - queue.taken);
      std::memcpy(buffer, block.bytes.data() + queue.taken, count);
      queue.taken += count;
      return count;
    }
    if (block.last) {
      // The block stays at the front, so each later call throws the same error again.
      if (block.error) std::rethrow_exception(block.error);
      return 0;  // the end, which stays at the front for any later call
    }
    // A used-up block goes only when the next call finds it so; taken counts within the front
    // block and has to restart with it.
    queue.blocks.pop_front();
    queue.taken = 0;
    queue.changed.notify_all();
  }
}

}  // namespace

ZipArchive open_zip(RandomAccessSource input) {
  ZipArchive zip;
  zip.input = std::move(input);
  const std::uint64_t size = zip.input.size;
  // Also keeps tail_size - kEndSize from wrapping below.
  if (size < kEndSize) throw ZipError("the file is too short for a zip container");
  // The end record is 22 bytes and its comment at most 65,535, so the last 65,557 bytes are enough
  // to search.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kLongestComment));
  const std::uint64_t tail_offset = size - tail_size;
  const std::string tail = read_exactly(zip.input, tail_offset, tail_size, "its end record");
  // The last end record whose comment reaches no further than the file.
  std::size_t at = tail_size - kEndSize + 1;
  for (;;) {
    if (at == 0) throw ZipError("the file is no zip container (it has no end record)");
    --at;
    // Going backwards, a signature inside the comment is met before the real one. It is passed
    // over when the two bytes read as its comment length reach beyond the file; bytes after the
    // comment are allowed.
    if (get_le(tail, at, 4) == kEndSignature && at + kEndSize + get_le(tail, at + 20, 2) <= tail_size) break;
  }
  zip.entries = get_le(tail, at + 10, 2);
  zip.directory_size = get_le(tail, at + 12, 4);
  zip.directory_offset = get_le(tail, at + 16, 4);
  const std::uint64_t end_offset = tail_offset + at;
  if (zip.entries == kUnset16 || zip.directory_size == kUnset32 || zip.directory_offset == kUnset32) {
    read_zip64_end(zip, end_offset);
  }
  // Holds for values from either record. The number of entries is not checked, but too large a
  // number only makes find_zip_entry run out of directory.
  if (zip.directory_offset > end_offset || zip.directory_size > end_offset - zip.directory_offset) {
    throw ZipError("the zip container's directory lies outside it");
  }
  return zip;
}

// Stops at the first match, so a later record of the same name, or damage after it, is not seen.
std::optional<ZipEntry> find_zip_entry(const ZipArchive& zip, std::string_view name) {
  InputBuffer in = make_input_buffer(range_source(zip.input, zip.directory_offset, zip.directory_size),
                                     std::min<std::size_t>(kBlockSize, kZipChunk));
  for (std::uint64_t i = 0; i < zip.entries; ++i) {
    if (!fill(in, kCentralHeaderSize)) throw ZipError("the zip container's directory is cut off");
    const std::string_view head(unread(in), kCentralHeaderSize);
    if (get_le(head, 0, 4) != kCentralHeaderSignature)
      throw ZipError("the zip container's directory is damaged");
    const std::size_t name_size = static_cast<std::size_t>(get_le(head, 28, 2));
    const std::size_t extra_size = static_cast<std::size_t>(get_le(head, 30, 2));
    const std::size_t comment_size = static_cast<std::size_t>(get_le(head, 32, 2));
    // Three 16-bit lengths keep a record to 196,651 bytes at most, so the buffer's need stays
    // bounded.
    const std::size_t record_size = kCentralHeaderSize + name_size + extra_size + comment_size;
    if (!fill(in, record_size)) throw ZipError("the zip container's directory is cut off");
    // Viewed afresh after the second fill, so nothing depends on head still pointing at the right
    // bytes.
    const std::string_view record(unread(in), record_size);
    if (same_name(record.substr(kCentralHeaderSize, name_size), name)) {
      ZipEntry entry;
      entry.name = record.substr(kCentralHeaderSize, name_size);
      entry.flags = static_cast<unsigned>(get_le(record, 8, 2));
      entry.method = static_cast<unsigned>(get_le(record, 10, 2));
      entry.crc = static_cast<std::uint32_t>(get_le(record, 16, 4));
      entry.compressed_size = get_le(record, 20, 4);
      entry.size = get_le(record, 24, 4);
      entry.local_offset = get_le(record, 42, 4);
      const bool compressed_unset = entry.compressed_size == kUnset32, size_unset = entry.size == kUnset32,
                 offset_unset = entry.local_offset == kUnset32;
      if (compressed_unset || size_unset || offset_unset) {
        read_zip64_extra(record.substr(kCentralHeaderSize + name_size, extra_size), entry, size_unset,
                         compressed_unset, offset_unset);
      }
      return entry;
    }
    consume(in, record_size);
  }
  return std::nullopt;
}

ByteSource zip_entry_source(const ZipArchive& zip, const ZipEntry& entry) {
  const std::string what = "the zip entry " + entry.name;
  if ((entry.flags & kFlagEncrypted) != 0) throw ZipError(what + " is encrypted");
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    throw ZipError(what + " is compressed by a method other than deflate");
  }
  if (entry.size > kLargestZipEntry) throw ZipError(what + " states a size beyond 4 GiB");
  const std::string header = read_exactly(zip.input, entry.local_offset, kLocalHeaderSize, "a local header");
  if (get_le(header, 0, 4) != kLocalHeaderSignature) throw ZipError(what + " has a damaged local header");
  // The lengths come from the local header, as its extra field may differ from the directory's. An
  // entry at 100 with a 4-byte name and no extra has its data at 134. Sizes and CRC are the
  // directory's.
  const std::uint64_t data_offset =
      entry.local_offset + kLocalHeaderSize + get_le(header, 26, 2) + get_le(header, 28, 2);
  if (data_offset > zip.input.size || entry.compressed_size > zip.input.size - data_offset) {
    throw ZipError(what + " runs past the end of the container");
  }
  if (entry.method == kMethodStored && entry.compressed_size != entry.size) {
    throw ZipError(what + " is stored, but its two sizes differ");
  }
  auto state = std::make_shared<Inflater>();
  state->input = zip.input;
  state->entry = entry;
  state->next_in = data_offset;
  state->compressed_left = entry.compressed_size;
  if (entry.method == kMethodDeflate) {
    state->chunk.resize(kZipChunk);
    // Negative window bits ask zlib for raw deflate data, which is what a zip holds, without a
    // zlib header or checksum.
    if (inflateInit2(&state->stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    state->deflated = true;
  }
  if (!zip.inflate_ahead) {
    return [state](char* buffer, std::size_t capacity) { return produce(*state, buffer, capacity); };
  }
  auto ahead = std::make_shared<InflateAhead>();
  // The queue is passed by reference, not as a shared pointer: a worker that shared ownership
  // would keep the queue alive, and the destructor that stops it would not run while it waited.
  ahead->worker = std::thread([state, &queue = *ahead] { inflate_ahead(*state, queue); });
  // When the last copy of this source goes, so does the queue, and its destructor stops and joins
  // the worker.
  return [ahead](char* buffer, std::size_t capacity) { return take_inflated(*ahead, buffer, capacity); };
}

}  // namespace qln
