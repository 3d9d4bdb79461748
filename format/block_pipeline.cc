#include "format/block_pipeline.h"

#include <algorithm>

namespace qln {

char* block_room(BlockBytes& block, std::size_t count, std::size_t block_size) {
  if (block.data.size() - block.size < count) {
    // A block of the usual size stays in its room; one that grows past it,
    // for a long line or record, doubles, so that it grows in linear time.
    const std::size_t needed = block.size + count;
    block.data.resize(needed <= block_size ? block_size : std::max(needed, 2 * block.data.size()));
  }
  return block.data.data() + block.size;
}

void run_parts(unsigned parts, const std::function<void(unsigned)>& work) {
  std::vector<std::exception_ptr> errors(parts);
  const auto run = [&](unsigned part) {
    try {
      work(part);
    } catch (...) {
      errors[part] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  unsigned part = 1;
  for (; part < parts; ++part) {
    try {
      threads.emplace_back(run, part);
    } catch (const std::system_error&) {
      break;
    }
  }
  run(0);
  for (; part < parts; ++part) run(part);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

bool read_into_block(BlockBytes& block, const ByteSource& source, std::size_t block_size,
                     bool& source_ended) {
  // Up to the usual size, and past it a usual block's worth at a time.
  const std::size_t wanted = block.size < block_size ? block_size - block.size : block_size;
  const std::size_t got = source(block_room(block, wanted, block_size), wanted);
  block.size += got;
  if (got == 0) source_ended = true;
  return got < wanted;
}

}  // namespace qln
