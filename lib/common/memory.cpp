/*
 * Backs the engines' block allocator with malloc and free, through one function-local static
 * object that every caller of heap_allocator() shares.
 */
#include "common/memory.h"

#include <cstdlib>

namespace vossel::lzw {

namespace {

class HeapAllocator final : public BlockAllocator {
 public:
  void* alloc_block(std::size_t count, std::size_t size) override {
    return std::malloc(count * size);
  }
  void free_block(void* block) override { std::free(block); }
};

}  // namespace

BlockAllocator& heap_allocator() {
  static HeapAllocator allocator;
  return allocator;
}

}  // namespace vossel::lzw
