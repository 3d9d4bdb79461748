#include "format/utf16_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "format/block_pipeline.h"
#include "format/encoding.h"

namespace qln {

namespace {

struct Utf16Input {
  InputBuffer raw;
  bool big_endian = false;
  char pending[3];  // the rest of a unit that did not fit the last buffer
  std::size_t pending_size = 0;
};

}  // namespace

ByteSource utf16_as_utf8(InputBuffer raw, bool big_endian) {
  auto input = std::make_shared<Utf16Input>();
  input->raw = std::move(raw);
  input->big_endian = big_endian;
  return [input](char* buffer, std::size_t capacity) {
    Utf16Input& state = *input;
    InputBuffer& raw = state.raw;
    std::size_t written = std::min(state.pending_size, capacity);
    std::memcpy(buffer, state.pending, written);
    std::memmove(state.pending, state.pending + written, state.pending_size - written);
    state.pending_size -= written;
    while (written < capacity) {
      bool more = false;
      try {
        more = fill(raw, 2);
      } catch (const ReadCancelled&) {
        // What was carried in is the caller's; the next read waits again,
        // and is cancelled then if it still is.
        if (written > 0) return written;
        throw;
      }
      if (!more) {
        // A byte no UTF-8 holds, for the reader to report.
        if (available(raw) == 1) {
          consume(raw, 1);
          buffer[written++] = kOddByte;
        }
        break;
      }
      const auto* p = reinterpret_cast<const unsigned char*>(unread(raw));
      // Whole units while each surely fits, then one into the pending bytes.
      const std::size_t units = std::min((capacity - written) / 3, available(raw) / 2);
      const auto unit_at = [&](std::size_t i) {
        return static_cast<char16_t>(state.big_endian ? p[2 * i] << 8 | p[2 * i + 1]
                                                      : p[2 * i] | p[2 * i + 1] << 8);
      };
      for (std::size_t i = 0; i < units; ++i) written += put_unit_utf8(unit_at(i), buffer + written);
      if (units > 0) {
        consume(raw, 2 * units);
        continue;
      }
      char bytes[3];
      const std::size_t size = put_unit_utf8(unit_at(0), bytes);
      consume(raw, 2);
      const std::size_t fits = std::min(size, capacity - written);
      std::memcpy(buffer + written, bytes, fits);
      written += fits;
      std::memcpy(state.pending, bytes + fits, size - fits);
      state.pending_size = size - fits;
    }
    return written;
  };
}

}  // namespace qln
