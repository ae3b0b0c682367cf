// The replaced operator new of failing_new.h, and the engines' block
// allocator.
#include "failing_new.h"

#include <cstdlib>
#include <new>

#include "common/memory.h"

namespace vossel::test_allocations {

std::atomic<bool> armed{false};
std::atomic<long> seen{0};
std::atomic<long> fail_at{-1};
std::atomic<bool> fail_after{false};
std::atomic<bool> blocks_too{false};

}  // namespace vossel::test_allocations

namespace {

namespace ta = vossel::test_allocations;

bool refuse() {
  if (!ta::armed.load(std::memory_order_relaxed)) return false;
  const long n = ta::seen.fetch_add(1);
  const long at = ta::fail_at.load();
  return at >= 0 && (ta::fail_after.load() ? n >= at : n == at);
}

// Out of line, so that the compiler does not pair malloc with delete.
[[gnu::noinline]] void* allocate(std::size_t n) {
  if (refuse()) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

class Blocks final : public vossel::lzw::BlockAllocator {
 public:
  void* alloc_block(std::size_t count, std::size_t size) override {
    if (ta::blocks_too.load() && refuse()) return nullptr;
    return std::malloc(count * size);
  }
  void free_block(void* block) override { std::free(block); }
};

}  // namespace

// In place of lib/common/memory.cpp's, whose object file the link then
// leaves out of the library's archive.
vossel::lzw::BlockAllocator& vossel::lzw::heap_allocator() {
  static Blocks blocks;
  return blocks;
}

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
