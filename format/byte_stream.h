// Block-wise input and output for the format code. The programs feed it from
// files; tests and fuzz targets feed it from memory. Reads and writes go in
// large blocks so that the format code never pays for small calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qln {

// Bytes that a buffer grows by are left unset, to be written before they are
// read: a buffer sized for the most a block can become never touches the
// part a block leaves unused, which the system then never hands out, and
// nothing is written twice.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const UnsetAllocator<U>&) const noexcept {
    return true;
  }
};

using ByteBuffer = std::vector<char, UnsetAllocator<char>>;

// Fills up to `capacity` bytes at `buffer` and returns how many it filled; 0
// means the input has ended. Throws when the input cannot be read.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// Takes a block of bytes. Throws when they cannot be kept.
using ByteSink = std::function<void(std::string_view bytes)>;

// `bytes` must outlive the source.
ByteSource memory_source(std::string_view bytes);
ByteSink string_sink(std::string& out);

// An input that can be read again from its start, as a file can; `rewind` is
// empty where it cannot (a pipe).
struct RereadableSource {
  ByteSource read;
  std::function<void()> rewind;
};

// An output that can also be changed where it was written already, and be
// begun again from nothing, as a file of the program's own can; either is
// empty where the output cannot do it (standard output).
struct RewritableSink {
  ByteSink write;
  std::function<void(std::uint64_t offset, std::string_view bytes)> patch;
  std::function<void()> restart;
};

RereadableSource memory_rereadable(std::string_view bytes);
RewritableSink string_rewritable(std::string& out);
// Takes everything and keeps nothing, for a check that writes no file.
RewritableSink discarding_sink();

// Fuzz builds define QLN_BLOCK_SIZE as a few bytes, so that short inputs
// reach the refills and growth that real files reach only past a megabyte.
#ifdef QLN_BLOCK_SIZE
inline constexpr std::size_t kBlockSize = QLN_BLOCK_SIZE;
#else
inline constexpr std::size_t kBlockSize = std::size_t{1} << 20;
#endif

// Input read ahead in blocks: data[begin, end) are the bytes not yet consumed.
struct InputBuffer {
  ByteSource source;
  std::vector<char> data;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool source_ended = false;
  std::uint64_t offset = 0;  // position in the input of data[begin]
};

InputBuffer make_input_buffer(ByteSource source, std::size_t block_size = kBlockSize);

// An input that goes on from bytes read already: `read` (the next bytes of
// the input, at `offset` in it), then what `source` gives.
InputBuffer resume_input(ByteSource source, std::vector<char> read, std::uint64_t offset);

inline std::size_t available(const InputBuffer& in) { return in.end - in.begin; }
inline const char* unread(const InputBuffer& in) { return in.data.data() + in.begin; }

// The part of fill that reads: called only when too few bytes are unread.
bool refill(InputBuffer& in, std::size_t wanted);

// Reads until at least `wanted` bytes are unread or the input ends, growing
// the buffer as the bytes arrive when `wanted` exceeds it. Returns whether `wanted` bytes are there.
// Moves the unread bytes, so pointers into the buffer do not survive it.
// Inline, as it is called for every record and nearly always returns at once.
inline bool fill(InputBuffer& in, std::size_t wanted) {
  return available(in) >= wanted || refill(in, wanted);
}

inline void consume(InputBuffer& in, std::size_t count) {
  in.begin += count;
  in.offset += count;
}

// Consumes the unread bytes up to the line feed at `line_feed` and gives
// them as the line, without a carriage return right before the line feed.
inline void take_line(InputBuffer& in, const void* line_feed, std::string_view& line) {
  const char* start = unread(in);
  std::size_t length = static_cast<std::size_t>(static_cast<const char*>(line_feed) - start);
  consume(in, length + 1);
  if (length > 0 && start[length - 1] == '\r') --length;
  line = std::string_view(start, length);
}

// The part of next_line that reads: for a line that runs past the bytes read.
bool next_line_after_refill(InputBuffer& in, std::string_view& line);

// Gives the next line without its line feed, and without a carriage return
// right before it, so that CR LF listings read alike on every platform. The
// last line may lack its line feed. Returns false once the input has ended.
// `line` points into the buffer and is valid until the next call. Inline, as
// it is called for every line and nearly always finds it in the buffer.
inline bool next_line(InputBuffer& in, std::string_view& line) {
  const void* line_feed = std::memchr(unread(in), '\n', available(in));
  if (line_feed == nullptr) return next_line_after_refill(in, line);
  take_line(in, line_feed, line);
  return true;
}

// Output gathered into blocks: data[0, used) waits to be passed to the sink.
// Without a sink, everything is gathered: the buffer grows instead, and
// data[0, used) is the whole output, for a block converted apart.
struct OutputBuffer {
  ByteSink sink;
  ByteBuffer data;
  std::size_t used = 0;
  std::size_t most_used = 0;  // gathering: the most a block written into it held
};

OutputBuffer make_output_buffer(ByteSink sink, std::size_t block_size = kBlockSize);

// The room a gathering output buffer starts with; it grows by half as much
// again, so that a block's buffer ends near the size of its largest output
// (blocks converted on several threads each keep one).
inline constexpr std::size_t kGatheredRoom = std::max<std::size_t>(kBlockSize / 16, 64);

// Empties a gathering output buffer for the next block, with room for the
// `expected` bytes that a converter can tell the block will become, at
// once: growing by halves would copy it several times over, each time into
// memory the system hands out anew.
void start_gathering(OutputBuffer& out, std::size_t expected);

// The memory a gathering output buffer holds: the most that its blocks
// wrote into it, as room it reserved and never wrote is never handed out.
inline std::size_t held_by(const OutputBuffer& out) {
  return out.used > out.most_used ? out.used : out.most_used;
}

// The part of room that passes what is held to the sink, or grows the buffer.
char* make_room(OutputBuffer& out, std::size_t count);

// Returns room for `count` bytes at data[used], passing what is held to the
// sink first when needed. The caller adds what it wrote to `used`.
inline char* room(OutputBuffer& out, std::size_t count) {
  if (out.data.size() - out.used >= count) return out.data.data() + out.used;
  return make_room(out, count);
}

void append(OutputBuffer& out, std::string_view bytes);

// Passes everything held to the sink; without one, does nothing.
void flush(OutputBuffer& out);

inline std::string_view gathered(const OutputBuffer& out) { return {out.data.data(), out.used}; }

}  // namespace qln
