#include "format/block_pipeline.h"

#include <algorithm>
#include <cstring>

namespace qln {

char* block_room(BlockBytes& block, std::size_t count, std::size_t block_size) {
  const std::size_t needed = block.size + count;
  if (block.data.size() < needed) {
    // Room for a block of the usual size and the read past it to its cut,
    // at once; a block that grows past that, for a long line or record,
    // doubles, so that it grows in linear time.
    if (block.data.capacity() < 2 * block_size) block.data.reserve(2 * block_size);
    block.data.resize(std::max(needed, block.data.capacity()));
  }
  block.most_size = std::max(block.most_size, needed);
  return block.data.data() + block.size;
}

std::size_t read_to_cut(BlockBytes& kept, BlockBytes& block, std::size_t block_size,
                        const std::function<std::size_t()>& fill) {
  std::swap(block.data, kept.data);
  std::swap(block.most_size, kept.most_size);
  block.size = kept.size;
  kept.size = 0;
  try {
    const std::size_t cut = fill();
    const std::size_t left = block.size - cut;
    if (left > 0) std::memcpy(block_room(kept, left, block_size), block.data.data() + cut, left);
    kept.size = left;
    block.size = cut;
    return cut;
  } catch (...) {
    std::swap(block.data, kept.data);
    std::swap(block.most_size, kept.most_size);
    kept.size = block.size;
    block.size = 0;
    throw;
  }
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
    } catch (...) {
      break;  // no thread, or no memory for one: the caller's thread runs the rest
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
