// The memory service behind the engines' tables. Tests replace it to refuse
// or record single requests.
#pragma once

#include <cstddef>

namespace vossel::lzw {

class BlockAllocator {
 public:
  virtual ~BlockAllocator() = default;
  // A block of count * size bytes, or nullptr when refused.
  virtual void* alloc_block(std::size_t count, std::size_t size) = 0;
  // Releases a block from alloc_block; nullptr is ignored.
  virtual void free_block(void* block) = 0;
};

// malloc-backed allocator, shared and stateless.
BlockAllocator& heap_allocator();

}  // namespace vossel::lzw
