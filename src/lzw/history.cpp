/*
 * Manages the three blocks used for decoding: reserve() obtains them, slide() moves the last kKeep
 * bytes before `end` to the front of the buffer and shifts the entries to match, and the
 * destructor returns them.
 */
#include "lzw/history.h"

#include <cstring>

namespace vossel::lzw {

DecodeHistory::~DecodeHistory() {
  allocator_.free_block(buffer_);
  allocator_.free_block(entries_);
  allocator_.free_block(lengths_);
}

// A block already held is kept, so a call after a failure asks just for those still lacking.
Status DecodeHistory::reserve() {
  if (buffer_ == nullptr) buffer_ = static_cast<std::uint8_t*>(allocator_.alloc_block(kSize, 1));
  if (buffer_ == nullptr) return STATUS_NO_MEMORY;
  if (entries_ == nullptr) entries_ = static_cast<Entry*>(allocator_.alloc_block(kEntries, sizeof(Entry)));
  if (entries_ == nullptr) return STATUS_NO_MEMORY;
  if (lengths_ == nullptr)
    lengths_ = static_cast<std::uint16_t*>(allocator_.alloc_block(kEntries, sizeof(std::uint16_t)));
  if (lengths_ == nullptr) return STATUS_NO_MEMORY;
  return STATUS_OK;
}

std::size_t DecodeHistory::slide(std::size_t end) {
  // `end` must be at least kKeep. With end = kKeep + 100, shift is 100 and byte 100 becomes byte
  // 0.
  const std::size_t shift = end - kKeep;
  std::memmove(buffer_, buffer_ + shift, kKeep);
  const Entry by = entry(shift, 0);
  // Strings that start before the kept bytes are gone; the rest move.
  for (std::size_t c = 256; c < kEntries; ++c) {
    const Entry e = entries_[c];
    entries_[c] = e != kGone && e >= by ? e - by : kGone;
  }
  return shift;
}

}  // namespace vossel::lzw
