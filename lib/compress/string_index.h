// The compressor's dictionary: the code of each string in the table, found
// by its prefix code and last byte.
//
// Which strings the table holds, and their codes, are fixed by the stream
// format; how they are looked up is not. Compression spends its time in
// this lookup, one per input byte and each depending on the one before, so
// what counts is the work between one load and the next on that chain.
// Here it is one load, and no multiply:
//
// - Strings of two bytes (a prefix below 256) are in a direct array indexed
//   by the key itself: 65,536 codes of 16 bits, 0 for absent. Every string
//   starts there, and its address comes from the input alone, so the
//   processor can have it loaded before the string before has ended.
// - Longer strings are in slots, twice as many as the table has codes, so
//   the table is at most half full and linear probing rarely goes past the
//   first slot. The home slot is 2 * prefix + off[byte] modulo the slot
//   count, an add on the chain: off[] spreads the bytes over the whole
//   table (confined to a small range, the entries pile up into long runs),
//   and a run of equal bytes, whose codes come one after the other, walks
//   nearby slots.
// - A slot holds the code with the byte and its distance from home. Since
//   2 * prefix is below the slot count, home and byte give the prefix back:
//   an entry matches when byte and distance agree, and no second access is
//   needed.
// - The code is kept doubled in the low bits of the slot, and a lookup
//   hands out the whole slot (a Handle): the next home is then the handle
//   plus off[byte], cut to the slot count, which drops the other bits too.
//   Two operations between one load and the next.
// - Distances of 126 or more are stored as 126; such an entry is confirmed
//   against its full key, kept by code in a second array for these entries
//   only.
// - A string found away from home changes places with the entry at its
//   home. The strings in use then mostly sit at home, and a lookup that
//   has to probe (a likely misprediction) gets rarer: on text about 13% of
//   the lookups in the slots probed before, 8% after.
//
// At 16 bits the slots take 512 KiB, the keys 256 KiB (hardly touched) and
// the two-byte strings 128 KiB.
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

  // A string as lookups give it: its code doubled in the low 17 bits, and
  // above them whatever else the slot held. The next lookup adds to it as
  // it comes; the code is taken out only when it is written.
  using Handle = std::uint32_t;
  static Handle handle_of(std::uint32_t code) { return 2 * code; }
  static std::uint32_t code_of(Handle string) { return (string & kCodeBits) >> 1; }

  // Where a lookup ended: the slot, and the tag an entry for the key would
  // carry there (unused for two bytes, whose place is their key).
  struct Place {
    std::uint32_t slot;
    std::uint32_t tag;
  };

  // Asks for the place of the string of two bytes (first, byte) ahead of
  // its lookup.
  void prefetch_pair(std::uint8_t first, std::uint8_t byte) const {
#if defined(__GNUC__)
    __builtin_prefetch(pairs_ + key_of(first, byte));
#else
    (void)first;
    (void)byte;
#endif
  }

  // The slot where a lookup of `prefix` + `byte` starts (for a prefix code
  // of 256 or more): 2 * prefix + off[byte], modulo the slot count. The
  // bits of the handle above the doubled code fall away with the modulo.
  std::uint32_t home(Handle prefix, std::uint8_t byte) const { return (prefix + off_[byte]) & slot_mask_; }

  // The handle of the string `prefix` + `byte`, or 0 with `place` where it
  // would go. A string found away from home changes places with the entry
  // there, so that the strings in use come to sit at home.
  Handle find(Handle prefix, std::uint8_t byte, Place& place) {
    if ((prefix & kCodeBits) < handle_of(256)) {
      const std::uint32_t key = key_of(code_of(prefix), byte);
      place = {key, 0};
      return handle_of(pairs_[key]);
    }
    std::uint32_t i = home(prefix, byte);
    std::uint32_t tag = std::uint32_t{byte} << kByteShift | kHomeTag;
    // Most lookups end at home, where no entry is far and an empty slot
    // (0) has no tag: one test.
    std::uint32_t entry = slots_[i];
    if ((entry & ~kCodeBits) == tag) return entry;
    const std::uint32_t home_slot = i;
    const std::uint32_t home_entry = entry;
    while (entry != 0) {
      i = (i + 1) & slot_mask_;
      if (tag < kFarTag) tag += kDistanceStep;
      entry = slots_[i];
      if ((entry & ~kCodeBits) == tag &&
          (tag < kFarTag || keys_[code_of(entry)] == key_of(code_of(prefix), byte)))
        return move_home(home_slot, home_entry, i, entry);
    }
    place = {i, tag};
    return 0;
  }
  // Stores `code` (256 or more) for `prefix` + `byte` at the place find()
  // gave.
  void insert(const Place& place, Handle prefix, std::uint8_t byte, std::uint32_t code) {
    if ((prefix & kCodeBits) < handle_of(256)) {
      pairs_[place.slot] = static_cast<std::uint16_t>(code);
      if (pairs_used_ < kTracked) recent_pairs_[pairs_used_] = place.slot;
      ++pairs_used_;
      return;
    }
    slots_[place.slot] = place.tag | handle_of(code);
    if (slots_used_ < kTracked) recent_slots_[slots_used_] = place.slot;
    ++slots_used_;
    // Only far entries are ever confirmed by key; writing the others
    // would only push slots out of the cache.
    if (place.tag >= kFarTag) keys_[code] = key_of(code_of(prefix), byte);
  }

  std::size_t slot_count() const { return std::size_t{slot_mask_} + 1; }

 private:
  // Puts the entry found at `slot` in its home `home`, and the one from
  // there in its place, further from its own home by as much. Every slot
  // from either home to `slot` stays taken, so both are found as before.
  // Neither moves when one of them would be at the far distance or past
  // it: a far entry is confirmed by its key, and keys_ has the keys of the
  // entries stored far only.
  Handle move_home(std::uint32_t home, std::uint32_t home_entry, std::uint32_t slot, std::uint32_t entry) {
    const std::uint32_t distance = entry >> kDistanceShift;  // plus 1
    const std::uint32_t moved = (home_entry >> kDistanceShift) + distance - 1;
    if (moved >= kFarTag >> kDistanceShift || distance >= kFarTag >> kDistanceShift) return entry;
    const std::uint32_t found = (entry & ~(~0u << kDistanceShift)) | kHomeTag;
    slots_[home] = found;
    slots_[slot] = (home_entry & ~(~0u << kDistanceShift)) | moved << kDistanceShift;
    return found;
  }

  static constexpr std::uint32_t kPairs = 1u << 16;
  // Slot layout: bits 0..16 the code doubled, 17..24 the byte, 25..31 the
  // distance from home plus 1 (so that no tag is 0).
  static constexpr std::uint32_t kCodeBits = (1u << 17) - 1;
  static constexpr unsigned kByteShift = 17;
  static constexpr unsigned kDistanceShift = 25;
  static constexpr std::uint32_t kDistanceStep = 1u << kDistanceShift;
  static constexpr std::uint32_t kHomeTag = kDistanceStep;
  static constexpr std::uint32_t kFarTag = 127u << 25;

  BlockAllocator& allocator_;
  std::uint32_t* slots_ = nullptr;  // tag | 2 * code; 0 is empty (stored codes are 256 or more)
  std::uint32_t* keys_ = nullptr;   // by code
  std::uint16_t* pairs_ = nullptr;  // by key; 0 is absent
  std::uint32_t slot_mask_ = 0;
  int reserved_bits_ = 0;
  std::uint32_t off_[256] = {};
  // Entries stored since the last clear, and where the first ones went.
  static constexpr std::uint32_t kTracked = 4096;
  std::uint32_t slots_used_ = 0;
  std::uint32_t pairs_used_ = 0;
  std::uint32_t recent_slots_[kTracked];
  std::uint32_t recent_pairs_[kTracked];
};

}  // namespace vossel::lzw
