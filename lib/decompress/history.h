// The decompressor's output buffer, the entry of every code, and the codes
// of the current block.
//
// A block's whole output normally stays in the buffer while the block is
// decoded (decompress/kernel.h), so each entry simply says where its
// string is. A block that outgrows the buffer, which only streams that let
// a full table go on for long can make, is finished the way that needs no
// such promise: the buffer then keeps the last kKeep bytes each time it
// fills, each entry points at its string's newest copy, and a string no
// longer kept is rebuilt from the string table (decompress/tables.h). The
// codes kept here are what that table is rebuilt from when a block turns
// to that way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory.h"
#include "decompress/kernel.h"

namespace vossel::lzw {

class DecodeHistory {
 public:
  using Entry = kernel::Entry;
  // A string that has left the buffer (only ever seen in a block that
  // outgrew it).
  static constexpr Entry kGone = ~Entry{0};

  // The buffer starts with the 256 byte values, so that a byte code is a
  // string like any other, and room for a 16-byte read of the last; output
  // begins at kBase. A block's output may reach kWindowEnd; past it are
  // the 15 bytes a copy may write beyond a string. A block that has
  // outgrown the buffer goes on while the output is below kFlushAt and
  // then keeps its last kKeep bytes at kBase: the longest string (65,281
  // bytes) fits between kFlushAt and kWindowEnd.
  static constexpr std::size_t kBase = 256 + 16;
  static constexpr std::size_t kKeep = std::size_t{256} << 10;
  static constexpr std::size_t kFlushAt = std::size_t{2} << 20;
  static constexpr std::size_t kWindowEnd = kFlushAt + 65536;
  static constexpr std::size_t kSize = kWindowEnd + 64;
  static constexpr std::size_t kEntries = 65536;
  // A block's codes up to the point where its table is full (65,281 at
  // most), and a group's worth more that the fast path unpacks ahead.
  static constexpr std::size_t kCodes = 65536 + 16;

  explicit DecodeHistory(BlockAllocator& allocator = heap_allocator()) : allocator_(allocator) {}
  ~DecodeHistory();
  DecodeHistory(const DecodeHistory&) = delete;
  DecodeHistory& operator=(const DecodeHistory&) = delete;

  // Gets the buffer, the entries and the code record on first use, and
  // points the byte codes at their values, and in block mode the clear
  // code at its marker. False when the memory cannot be had.
  bool reserve(bool block_mode);

  std::uint8_t* buffer() const { return buffer_; }
  Entry* entries() const { return entries_; }
  std::uint16_t* codes() const { return codes_; }

  // A block that outgrew the buffer: moves the last kKeep bytes before
  // `end` down to kBase, and the entries of codes 256..top-1 with them
  // (those of strings not kept become kGone); returns the distance moved.
  std::size_t slide_kept(std::size_t end, std::uint32_t top);
  // A block that fits: moves [from, end) down to kBase, and the entries of
  // codes first..top-1, all of which lie there, with it; returns the
  // distance moved.
  std::size_t slide_block(std::size_t from, std::size_t end, std::uint32_t first, std::uint32_t top);

 private:
  BlockAllocator& allocator_;
  std::uint8_t* buffer_ = nullptr;
  Entry* entries_ = nullptr;
  std::uint16_t* codes_ = nullptr;
};

}  // namespace vossel::lzw
