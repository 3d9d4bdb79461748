#include "format/utf16_stream.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "format/block_pipeline.h"

namespace qln {
namespace {

// The UTF-8 that `utf16` comes to, read `capacity` bytes at a time.
std::string carried(const std::string& utf16, bool big_endian, std::size_t capacity) {
  const ByteSource source = utf16_as_utf8(make_input_buffer(memory_source(utf16), 3), big_endian);
  std::string out, piece(capacity, '\0');
  while (const std::size_t count = source(piece.data(), capacity)) out.append(piece, 0, count);
  return out;
}

TEST(Utf16Stream, CarriesEveryUnitWhateverPiecesItIsReadIn) {
  // "a", "ж", "中", a pair for U+1F600, a lone high surrogate.
  const std::string le("a\0\x36\x04\x2D\x4E\x3D\xD8\x00\xDE\x00\xD8", 12);
  const std::string utf8 = "a\xD0\xB6\xE4\xB8\xAD\xED\xA0\xBD\xED\xB8\x80\xED\xA0\x80";
  std::string be = le;
  for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  for (std::size_t capacity : {1u, 2u, 4u, 64u}) {
    EXPECT_EQ(carried(le, false, capacity), utf8) << capacity;
    EXPECT_EQ(carried(be, true, capacity), utf8) << capacity;
  }
}

TEST(Utf16Stream, AnOddLastByteBecomesAByteNoUtf8Holds) {
  EXPECT_EQ(carried(std::string("a\0b", 3), false, 8), std::string("a") + kOddByte);
}

// A read that waits on a pipe and is cancelled, as a stopped conversion
// does, loses nothing: what was carried in before it comes back, and the
// units after it come with a later read.
TEST(Utf16Stream, ACancelledReadKeepsWhatWasCarriedIn) {
  for (const std::size_t capacity : {1u, 2u, 64u}) {
    SCOPED_TRACE(capacity);
    // "ab", a wait that is cancelled, "жc".
    const std::string pieces[] = {std::string("a\0b\0", 4), "",
                                  std::string("\x36\x04"
                                              "c\0",
                                              4)};
    std::size_t next = 0, taken = 0;
    bool resumed = false;  // the cancel holds until the caller has met it
    const ByteSource pipe = [&](char* buffer, std::size_t size) -> std::size_t {
      if (next < std::size(pieces) && pieces[next].empty()) {
        if (!resumed) throw ReadCancelled();
        ++next;
      }
      if (next == std::size(pieces)) return 0;
      const std::string& piece = pieces[next];
      const std::size_t count = piece.copy(buffer, size, taken);
      taken += count;
      if (taken == piece.size()) ++next, taken = 0;
      return count;
    };
    const ByteSource source = utf16_as_utf8(make_input_buffer(pipe, 4), false);
    std::string out, piece(capacity, '\0');
    int cancelled = 0;
    for (;;) {
      try {
        const std::size_t count = source(piece.data(), capacity);
        if (count == 0) break;
        out.append(piece, 0, count);
      } catch (const ReadCancelled&) {
        ++cancelled;
        resumed = true;
      }
    }
    EXPECT_EQ(out,
              "ab\xD0\xB6"
              "c");
    EXPECT_EQ(cancelled, 1);
  }
}

}  // namespace
}  // namespace qln
