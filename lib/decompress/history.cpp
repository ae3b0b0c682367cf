#include "decompress/history.h"

#include <cstring>

namespace vossel::lzw {

DecodeHistory::~DecodeHistory() {
  allocator_.free_block(buffer_);
  allocator_.free_block(entries_);
  allocator_.free_block(lengths_);
}

bool DecodeHistory::reserve() {
  if (buffer_ == nullptr) buffer_ = static_cast<std::uint8_t*>(allocator_.alloc_block(kSize, 1));
  if (buffer_ == nullptr) return false;
  if (entries_ == nullptr) entries_ = static_cast<Entry*>(allocator_.alloc_block(kEntries, sizeof(Entry)));
  if (entries_ == nullptr) return false;
  if (lengths_ == nullptr)
    lengths_ = static_cast<std::uint16_t*>(allocator_.alloc_block(kEntries, sizeof(std::uint16_t)));
  if (lengths_ == nullptr) return false;
  // Each run starts with the byte codes at their values; earlier runs may
  // have pointed them at output since replaced.
  for (std::size_t b = 0; b < 256; ++b) {
    buffer_[b] = static_cast<std::uint8_t>(b);
    entries_[b] = entry(b, 1);
  }
  std::memset(buffer_ + 256, 0, kBase - 256);
  return true;
}

std::size_t DecodeHistory::slide(std::size_t end) {
  const std::size_t shift = end - kKeep - kBase;
  std::memmove(buffer_ + kBase, buffer_ + end - kKeep, kKeep);
  const Entry base = entry(kBase, 0);
  const Entry kept = entry(kBase + shift, 0);
  const Entry by = entry(shift, 0);
  // Strings that start before the kept bytes are gone and the rest move;
  // byte codes that still point at their values stay.
  for (std::size_t c = 0; c < kEntries; ++c) {
    const Entry e = entries_[c];
    if (e < base) continue;
    entries_[c] = e != kGone && e >= kept ? e - by : kGone;
  }
  return shift;
}

}  // namespace vossel::lzw
