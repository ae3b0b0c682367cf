// The compressor's dictionary: the code of each string in the table, found
// by its prefix code and last byte.
//
// Which strings the table holds, and their codes, are fixed by the stream
// format; how they are looked up is not. Compression spends its time in
// this lookup, one per input byte and each depending on the one before, so
// what counts is the memory a lookup touches. Here it is usually one slot
// of 32 bits:
//
// - There are twice as many slots as the table has codes, so the table is
//   at most half full and linear probing rarely goes past the first slot.
// - A key (prefix << 8 | byte, maxbits + 8 bits) is scrambled by a
//   multiplication that is invertible modulo 2^(maxbits + 8). The top
//   maxbits + 1 bits of the result pick the home slot; the low 7 bits (the
//   remainder) are kept in the slot with the code and the entry's distance
//   from its home. Home and remainder give the scrambled key back, so an
//   entry matches when both agree and no second access is needed.
// - Distances of 511 or more are stored as 511; such an entry is confirmed
//   against its full key, kept by code in a second array for these entries
//   only.
//
// At 16 bits the slots take 512 KiB and the keys 256 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory.h"

namespace vossel::lzw {

class StringIndex {
 public:
  explicit StringIndex(BlockAllocator& allocator = heap_allocator()) : allocator_(allocator) {}
  ~StringIndex();
  StringIndex(const StringIndex&) = delete;
  StringIndex& operator=(const StringIndex&) = delete;

  // Makes room for the codes of a table of `maxbits` (9..16) and empties
  // it. The memory is kept for later calls and only replaced when a wider
  // table needs more. False when it cannot be had.
  bool reserve(int maxbits);
  // Forgets every string (a new block of the stream, or a new run).
  void clear();

  static std::uint32_t key_of(std::uint32_t prefix, std::uint8_t byte) { return prefix << 8 | byte; }

  // Where a lookup ended: the slot, and the tag an entry for the key would
  // carry there.
  struct Place {
    std::uint32_t slot;
    std::uint32_t tag;
  };

  // Asks for the home slot of `key` ahead of its lookup.
  void prefetch(std::uint32_t key) const {
#if defined(__GNUC__)
    __builtin_prefetch(slots_ + home(key));
#else
    (void)key;
#endif
  }

  // The slot where a lookup of `key` starts.
  std::uint32_t home(std::uint32_t key) const { return ((key * kMultiplier) & key_mask_) >> kRemainderBits; }

  // The code of `key`, or 0 with `place` where the key would go.
  std::uint32_t find(std::uint32_t key, Place& place) const {
    const std::uint32_t scrambled = (key * kMultiplier) & key_mask_;
    std::uint32_t i = scrambled >> kRemainderBits;
    std::uint32_t tag = (scrambled & kRemainderMask) << 16;
    for (;;) {
      const std::uint32_t entry = slots_[i];
      if (entry == 0) break;
      if ((entry & 0xFFFF0000u) == tag && (tag < kFarTag || keys_[entry & 0xFFFF] == key))
        return entry & 0xFFFF;
      i = (i + 1) & slot_mask_;
      if (tag < kFarTag) tag += kDistanceStep;
    }
    place = {i, tag};
    return 0;
  }
  void insert(const Place& place, std::uint32_t key, std::uint32_t code) {
    slots_[place.slot] = place.tag | code;
    if (used_ < kTracked) recent_[used_] = place.slot;
    ++used_;
    // Only far entries are ever confirmed by key; writing the others
    // would only push slots out of the cache.
    if (place.tag >= kFarTag) keys_[code] = key;
  }

  std::size_t slot_count() const { return std::size_t{slot_mask_} + 1; }

 private:
  static constexpr std::uint32_t kMultiplier = 0x9E3779B1u;  // odd: invertible
  static constexpr unsigned kRemainderBits = 7;
  static constexpr std::uint32_t kRemainderMask = (1u << kRemainderBits) - 1;
  // Tag layout: bits 16..22 remainder, bits 23..31 distance from home.
  static constexpr std::uint32_t kDistanceStep = 1u << 23;
  static constexpr std::uint32_t kFarTag = 511u << 23;

  BlockAllocator& allocator_;
  std::uint32_t* slots_ = nullptr;  // tag | code; 0 is empty (stored codes are 256 or more)
  std::uint32_t* keys_ = nullptr;   // by code
  std::uint32_t slot_mask_ = 0;
  std::uint32_t key_mask_ = 0;
  int reserved_bits_ = 0;
  // Strings stored since the last clear, and the slots of the first ones.
  static constexpr std::uint32_t kTracked = 4096;
  std::uint32_t used_ = 0;
  std::uint32_t recent_[kTracked];
};

}  // namespace vossel::lzw
