#include "format/byte_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace qln {

ByteSource memory_source(std::string_view bytes) {
  return [bytes](char* buffer, std::size_t capacity) mutable {
    std::size_t count = std::min(capacity, bytes.size());
    std::memcpy(buffer, bytes.data(), count);
    bytes.remove_prefix(count);
    return count;
  };
}

ByteSink string_sink(std::string& out) {
  return [&out](std::string_view bytes) { out.append(bytes); };
}

RereadableSource memory_rereadable(std::string_view bytes) {
  auto left = std::make_shared<std::string_view>(bytes);
  RereadableSource input;
  input.read = [left](char* buffer, std::size_t capacity) {
    std::size_t count = std::min(capacity, left->size());
    std::memcpy(buffer, left->data(), count);
    left->remove_prefix(count);
    return count;
  };
  input.rewind = [left, bytes] { *left = bytes; };
  return input;
}

RewritableSink string_rewritable(std::string& out) {
  return {string_sink(out),
          [&out](std::uint64_t offset, std::string_view bytes) {
            out.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
          },
          [&out] { out.clear(); }};
}

RewritableSink discarding_sink() {
  return {[](std::string_view) {}, [](std::uint64_t, std::string_view) {}, [] {}};
}

InputBuffer make_input_buffer(ByteSource source, std::size_t block_size) {
  InputBuffer in;
  in.source = std::move(source);
  in.data.resize(block_size);
  return in;
}

InputBuffer resume_input(ByteSource source, std::vector<char> read, std::uint64_t offset) {
  InputBuffer in;
  in.source = std::move(source);
  in.end = read.size();
  in.data = std::move(read);
  // Room for the reads to come, as a new buffer would have.
  in.data.resize(std::max(in.data.size(), kBlockSize));
  in.offset = offset;
  return in;
}

bool refill(InputBuffer& in, std::size_t wanted) {
  while (available(in) < wanted && !in.source_ended) {
    if (in.begin > 0) {
      std::memmove(in.data.data(), unread(in), available(in));
      in.end -= in.begin;
      in.begin = 0;
    }
    // Doubling only once the buffer is full keeps it within twice the bytes
    // really there, however many a damaged length field asks for.
    if (in.end == in.data.size()) in.data.resize(in.data.size() * 2);
    std::size_t got = in.source(in.data.data() + in.end, in.data.size() - in.end);
    if (got == 0) in.source_ended = true;
    in.end += got;
  }
  return available(in) >= wanted;
}

bool next_line_after_refill(InputBuffer& in, std::string_view& line) {
  for (;;) {
    const std::size_t searched = available(in);
    if (!fill(in, searched + 1)) {
      if (searched == 0) return false;
      line = std::string_view(unread(in), searched);  // the last line, without a line feed
      consume(in, searched);
      return true;
    }
    const void* line_feed = std::memchr(unread(in) + searched, '\n', available(in) - searched);
    if (line_feed != nullptr) {
      take_line(in, line_feed, line);
      return true;
    }
  }
}

OutputBuffer make_output_buffer(ByteSink sink, std::size_t block_size) {
  OutputBuffer out;
  out.sink = std::move(sink);
  out.data.resize(block_size);
  return out;
}

void start_gathering(OutputBuffer& out, std::size_t expected) {
  out.most_used = held_by(out);
  out.used = 0;
  if (out.data.size() >= expected) return;
  // Rounded up to a power of two, so that blocks a little larger than the
  // last do not each take new room; nothing held is copied over.
  const std::size_t size = std::bit_ceil(expected);
  out.data.clear();
  out.data.reserve(size);
  out.data.resize(size);
}

char* make_room(OutputBuffer& out, std::size_t count) {
  if (!out.sink) {
    // Exactly the room asked for, which a resize alone would round up to
    // twice the size, all of it to be kept while the block is.
    const std::size_t size =
        std::max({out.data.size() + out.data.size() / 2, out.used + count, kGatheredRoom});
    out.data.reserve(size);
    out.data.resize(size);
    return out.data.data() + out.used;
  }
  flush(out);
  if (out.data.size() < count) out.data.resize(count);
  return out.data.data();
}

void append(OutputBuffer& out, std::string_view bytes) {
  if (!out.sink) {
    if (bytes.empty()) return;
    std::memcpy(room(out, bytes.size()), bytes.data(), bytes.size());
    out.used += bytes.size();
    return;
  }
  while (!bytes.empty()) {
    std::size_t free_space = out.data.size() - out.used;
    if (free_space == 0) {
      flush(out);
      free_space = out.data.size();
    }
    std::size_t count = std::min(free_space, bytes.size());
    std::memcpy(out.data.data() + out.used, bytes.data(), count);
    out.used += count;
    bytes.remove_prefix(count);
  }
}

void flush(OutputBuffer& out) {
  if (out.used == 0 || !out.sink) return;
  out.sink(std::string_view(out.data.data(), out.used));
  out.used = 0;
}

}  // namespace qln
