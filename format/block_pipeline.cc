#include "format/block_pipeline.h"

#include <algorithm>

namespace qln {

char* block_room(BlockBytes& block, std::size_t count) {
  if (block.data.size() - block.size < count) {
    block.data.resize(std::max({2 * block.data.size(), block.size + count, kPipelineBlock}));
  }
  return block.data.data() + block.size;
}

bool read_into_block(BlockBytes& block, const ByteSource& source, bool& source_ended) {
  const std::size_t got = source(block_room(block, kPipelineBlock), kPipelineBlock);
  block.size += got;
  if (got == 0) source_ended = true;
  return got < kPipelineBlock;
}

}  // namespace qln
