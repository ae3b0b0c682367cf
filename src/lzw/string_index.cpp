#include "lzw/string_index.h"

#include <cstring>

namespace vossel::lzw {

StringIndex::~StringIndex() {
  allocator_.free_block(slots_);
  allocator_.free_block(keys_);
}

Status StringIndex::reserve(int maxbits) {
  const unsigned bits = static_cast<unsigned>(maxbits) + 1;
  if (maxbits > reserved_bits_) {
    allocator_.free_block(slots_);
    allocator_.free_block(keys_);
    slots_ = nullptr;
    keys_ = nullptr;
    reserved_bits_ = 0;
    slots_ = static_cast<std::uint32_t*>(allocator_.alloc_block(std::size_t{1} << bits, sizeof *slots_));
    if (slots_ == nullptr) return STATUS_NO_MEMORY;
    keys_ = static_cast<std::uint32_t*>(allocator_.alloc_block(std::size_t{1} << maxbits, sizeof *keys_));
    if (keys_ == nullptr) return STATUS_NO_MEMORY;
    reserved_bits_ = maxbits;
  }
  // A narrower table uses the front of a larger block, so that clearing it
  // costs no more than its own size.
  slot_mask_ = (1u << bits) - 1;
  key_mask_ = (1u << (maxbits + 8)) - 1;
  clear();
  return STATUS_OK;
}

// Only the slots: a key is read only through a slot that names its code.
void StringIndex::clear() { std::memset(slots_, 0, slot_count() * sizeof *slots_); }

}  // namespace vossel::lzw
