// The replaced operator new of refusing_new.h, in a file of its own, so
// that no code that allocates is compiled with it. Every form is replaced,
// so that what one allocates another frees.
#include "refusing_new.h"

#include <cstdlib>
#include <new>

namespace vossel::test_allocations {
std::atomic<bool> refusing{false};
}  // namespace vossel::test_allocations

namespace {
void* grab(std::size_t size) noexcept {
  if (vossel::test_allocations::refusing.load()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void give_back(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = grab(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = grab(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return grab(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return grab(n); }
void operator delete(void* p) noexcept { give_back(p); }
void operator delete[](void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }
void operator delete[](void* p, std::size_t) noexcept { give_back(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give_back(p); }
