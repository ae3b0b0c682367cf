// The decompressor's recent output, and where each code's string was last
// written in it.
//
// Every string a code stands for has been written to the output before it
// is needed again: a new code's string is the previous code's string,
// which sits just before the current one, plus the first byte that
// follows it. So instead of walking the code's prefix chain backwards byte
// by byte, the decoder copies the string forward from where it last
// appeared, as long as that is still in the kept output. A code whose
// string has left it is rebuilt from the string table and then points at
// its new copy.
//
// Output collects here and goes to the output stream in large pieces; the
// last kKeep bytes stay behind each time for the codes to copy from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory.h"

namespace vossel::lzw {

class DecodeHistory {
 public:
  // Where each code's string was last written, packed in 32 bits so that
  // the entries of all codes take 256 KiB: the position in the buffer
  // above, the length below, with lengths of kLongLength and more found in
  // a second array. kGone marks a string no longer in the buffer.
  using Entry = std::uint32_t;
  static constexpr unsigned kLengthBits = 10;
  static constexpr std::uint32_t kLongLength = (1u << kLengthBits) - 1;
  static constexpr Entry kGone = 0xFFFFFFFFu;
  static constexpr Entry entry(std::size_t pos, std::uint32_t len) {
    return static_cast<Entry>(pos) << kLengthBits | (len < kLongLength ? len : kLongLength);
  }
  static constexpr std::size_t position(Entry e) { return e >> kLengthBits; }

  // The buffer starts with the 256 byte values, so that a byte code is a
  // string like any other, and some slack; output begins at kBase. It is
  // handed on every kHandOn bytes, and once it reaches kFlushAt the last
  // kKeep bytes move down to kBase. The longest string (65281 bytes) and the copy loop's
  // overrun fit in the room after kFlushAt.
  static constexpr std::size_t kBase = 256 + 16;
  static constexpr std::size_t kKeep = std::size_t{256} << 10;
  static constexpr std::size_t kHandOn = std::size_t{128} << 10;
  static constexpr std::size_t kFlushAt = std::size_t{2} << 20;
  static constexpr std::size_t kSize = kFlushAt + 65536 + 64;
  static constexpr std::size_t kEntries = 65536;
  static_assert(kSize < (std::size_t{1} << (32 - kLengthBits)) - 1, "positions fit their field");

  explicit DecodeHistory(BlockAllocator& allocator = heap_allocator()) : allocator_(allocator) {}
  ~DecodeHistory();
  DecodeHistory(const DecodeHistory&) = delete;
  DecodeHistory& operator=(const DecodeHistory&) = delete;

  // Gets the buffer and the entries on first use, and points the byte
  // codes at their values. False when the memory cannot be had.
  bool reserve();

  std::uint8_t* buffer() const { return buffer_; }
  Entry* entries() const { return entries_; }
  std::uint16_t* lengths() const { return lengths_; }  // full lengths of kLongLength and more

  // Moves the last kKeep bytes before `end` down to kBase and the entry
  // positions with them; returns the distance moved.
  std::size_t slide(std::size_t end);

 private:
  BlockAllocator& allocator_;
  std::uint8_t* buffer_ = nullptr;
  Entry* entries_ = nullptr;
  std::uint16_t* lengths_ = nullptr;
};

}  // namespace vossel::lzw
