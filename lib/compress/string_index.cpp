#include "compress/string_index.h"

#include <cstring>

namespace vossel::lzw {

StringIndex::~StringIndex() {
  allocator_.free_block(slots_);
  allocator_.free_block(keys_);
}

bool StringIndex::reserve(int maxbits) {
  const unsigned bits = static_cast<unsigned>(maxbits) + 1;
  if (maxbits > reserved_bits_) {
    allocator_.free_block(slots_);
    allocator_.free_block(keys_);
    slots_ = nullptr;
    keys_ = nullptr;
    reserved_bits_ = 0;
    slot_mask_ = 0;
    used_ = 0;
    slots_ = static_cast<std::uint32_t*>(allocator_.alloc_block(std::size_t{1} << bits, sizeof *slots_));
    if (slots_ == nullptr) return false;
    keys_ = static_cast<std::uint32_t*>(allocator_.alloc_block(std::size_t{1} << maxbits, sizeof *keys_));
    if (keys_ == nullptr) return false;
    std::memset(slots_, 0, (std::size_t{1} << bits) * sizeof *slots_);
    reserved_bits_ = maxbits;
  } else {
    // Empty before the layout changes: what the last run stored lies in
    // the old one.
    clear();
  }
  // A narrower table uses the front of a larger block, so that clearing it
  // costs no more than its own size.
  slot_mask_ = (1u << bits) - 1;
  key_mask_ = (1u << (maxbits + 8)) - 1;
  return true;
}

// Only the slots: a key is read only through a slot that names its code.
// A few strings are cleared one by one, so that a small input does not pay
// for the whole table.
void StringIndex::clear() {
  if (used_ <= kTracked) {
    for (std::uint32_t i = 0; i < used_; ++i) slots_[recent_[i]] = 0;
  } else {
    std::memset(slots_, 0, slot_count() * sizeof *slots_);
  }
  used_ = 0;
}

}  // namespace vossel::lzw
