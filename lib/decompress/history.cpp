#include "decompress/history.h"

#include <cstring>

#include "common/format.h"

namespace vossel::lzw {

DecodeHistory::~DecodeHistory() {
  allocator_.free_block(buffer_);
  allocator_.free_block(entries_);
  allocator_.free_block(codes_);
}

bool DecodeHistory::reserve(bool block_mode) {
  if (buffer_ == nullptr) {
    buffer_ = static_cast<std::uint8_t*>(allocator_.alloc_block(kSize, 1));
    if (buffer_ == nullptr) return false;
    // The copies read a little past the strings they copy; what they read
    // there is never output, but it is never uninitialised either.
    std::memset(buffer_, 0, kSize);
    for (std::size_t b = 0; b < 256; ++b) buffer_[b] = static_cast<std::uint8_t>(b);
  }
  if (entries_ == nullptr) entries_ = static_cast<Entry*>(allocator_.alloc_block(kEntries, sizeof(Entry)));
  if (entries_ == nullptr) return false;
  if (codes_ == nullptr) codes_ = static_cast<std::uint16_t*>(allocator_.alloc_block(kCodes, sizeof(std::uint16_t)));
  if (codes_ == nullptr) return false;
  for (std::uint32_t b = 0; b < 256; ++b) entries_[b] = kernel::make_entry(b, 1);
  // Code 256 is the clear code only in block mode; otherwise it is the
  // first entry a stream makes.
  entries_[clear_code] = block_mode ? kernel::make_entry(0, kernel::kClearLength) : kGone;
  return true;
}

std::size_t DecodeHistory::slide_kept(std::size_t end, std::uint32_t top) {
  const std::size_t shift = end - kKeep - kBase;
  std::memmove(buffer_ + kBase, buffer_ + end - kKeep, kKeep);
  const std::size_t kept = kBase + shift;
  // Byte codes and the clear code point below kBase and stay.
  for (std::uint32_t c = 256; c < top; ++c) {
    const Entry e = entries_[c];
    if (e == kGone || kernel::position_of(e) < kBase) continue;
    entries_[c] = kernel::position_of(e) >= kept ? kernel::moved_down(e, shift) : kGone;
  }
  return shift;
}

std::size_t DecodeHistory::slide_block(std::size_t from, std::size_t end, std::uint32_t first, std::uint32_t top) {
  const std::size_t shift = from - kBase;
  std::memmove(buffer_ + kBase, buffer_ + from, end - from);
  for (std::uint32_t c = first; c < top; ++c) entries_[c] = kernel::moved_down(entries_[c], shift);
  return shift;
}

}  // namespace vossel::lzw
