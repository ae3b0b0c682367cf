#include "compress/string_index.h"

#include <cstring>

namespace vossel::lzw {

StringIndex::~StringIndex() {
  allocator_.free_block(slots_);
  allocator_.free_block(keys_);
  allocator_.free_block(pairs_);
}

bool StringIndex::reserve(int maxbits) {
  const unsigned bits = static_cast<unsigned>(maxbits) + 1;
  if (maxbits > reserved_bits_) {
    allocator_.free_block(slots_);
    allocator_.free_block(keys_);
    allocator_.free_block(pairs_);
    slots_ = nullptr;
    keys_ = nullptr;
    pairs_ = nullptr;
    reserved_bits_ = 0;
    slot_mask_ = 0;
    slots_used_ = pairs_used_ = 0;
    slots_ = static_cast<std::uint32_t*>(allocator_.alloc_block(std::size_t{1} << bits, sizeof *slots_));
    if (slots_ == nullptr) return false;
    keys_ = static_cast<std::uint32_t*>(allocator_.alloc_block(std::size_t{1} << maxbits, sizeof *keys_));
    if (keys_ == nullptr) return false;
    pairs_ = static_cast<std::uint16_t*>(allocator_.alloc_block(kPairs, sizeof *pairs_));
    if (pairs_ == nullptr) return false;
    std::memset(slots_, 0, (std::size_t{1} << bits) * sizeof *slots_);
    std::memset(pairs_, 0, kPairs * sizeof *pairs_);
    reserved_bits_ = maxbits;
  } else {
    // Empty before the layout changes: what the last run stored lies in
    // the old one.
    clear();
  }
  // A narrower table uses the front of a larger block, so that clearing it
  // costs no more than its own size.
  slot_mask_ = (1u << bits) - 1;
  // Multiples of the golden ratio modulo 1 lie evenly over [0, 1) whatever
  // their number, and neighbouring bytes (letters, digits) land far apart.
  for (std::uint32_t b = 0; b < 256; ++b) off_[b] = (b * 0x9E3779B9u) >> (32 - bits);
  return true;
}

// Only the slots and pairs: a key is read only through a slot that names
// its code. A few strings are cleared one by one, so that a small input or
// a narrow table does not pay for the whole of the memory.
void StringIndex::clear() {
  if (slots_used_ <= kTracked) {
    for (std::uint32_t i = 0; i < slots_used_; ++i) slots_[recent_slots_[i]] = 0;
  } else {
    std::memset(slots_, 0, slot_count() * sizeof *slots_);
  }
  if (pairs_used_ <= kTracked) {
    for (std::uint32_t i = 0; i < pairs_used_; ++i) pairs_[recent_pairs_[i]] = 0;
  } else {
    std::memset(pairs_, 0, kPairs * sizeof *pairs_);
  }
  slots_used_ = pairs_used_ = 0;
}

}  // namespace vossel::lzw
