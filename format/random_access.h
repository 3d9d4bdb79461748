// An input that can be read at any offset, as a file can, for containers
// whose directory is at their end. The programs give one for a file (or for
// piped bytes kept in a file); tests and fuzz targets give one over memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "format/byte_stream.h"

namespace qln {

struct RandomAccessSource {
  std::uint64_t size = 0;
  // Fills up to `capacity` bytes at `buffer` from `offset` on, which is at
  // most `size`; returns how many, fewer than asked only at the end. Throws
  // when the input cannot be read.
  std::function<std::size_t(std::uint64_t offset, char* buffer, std::size_t capacity)> read_at;
};

// `bytes` must outlive the source.
RandomAccessSource memory_random_access(std::string_view bytes);

// The bytes [offset, offset + length) of `input` as a stream, cut short
// where the input ends.
ByteSource range_source(const RandomAccessSource& input, std::uint64_t offset, std::uint64_t length);

}  // namespace qln
