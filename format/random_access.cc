/*
 * Gives a block of memory a read-by-offset interface and turns a window of such an input into a
 * forward stream that keeps its own position.
 */
#include "format/random_access.h"

#include <algorithm>
#include <cstring>

namespace qln {

RandomAccessSource memory_random_access(std::string_view bytes) {
  return {bytes.size(), [bytes](std::uint64_t offset, char* buffer, std::size_t capacity) {
            if (offset >= bytes.size()) return std::size_t{0};
            const std::size_t count = std::min<std::size_t>(capacity, bytes.size() - offset);
            std::memcpy(buffer, bytes.data() + offset, count);
            return count;
          }};
}

ByteSource range_source(const RandomAccessSource& input, std::uint64_t offset, std::uint64_t length) {
  // Clamping the start first keeps the subtraction below from wrapping: offset 12 of 10 bytes
  // gives start 10 and nothing left.
  const std::uint64_t start = std::min(offset, input.size);
  std::uint64_t left = std::min(length, input.size - start);
  return [read_at = input.read_at, at = start, left](char* buffer, std::size_t capacity) mutable {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
    if (wanted == 0) return std::size_t{0};
    const std::size_t got = read_at(at, buffer, wanted);
    at += got;
    // A read of nothing ends the stream for good, without asking the input again.
    left = got == 0 ? 0 : left - got;
    return got;
  };
}

}  // namespace qln
