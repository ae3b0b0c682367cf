// The decoder's careful path, code by code, shared by the engine
// (decompress/decompress_engine.cpp) and by decode_segment
// (decompress/segment.cpp) around the fast path of decompress/kernel.h.
//
// It decodes the codes of one group that the fast path left: a block's
// first code, clear codes (one read at more than 9 bits ends the group,
// whose rest is then filler; one at 9 bits does not), the code that names
// itself, the entries that widen the codes or freeze the table at its
// limit, and codes that are invalid (a block's first code above 255, a
// code above the next free one). What only one caller has (where the
// output goes and how much room it has, pieces of input, the string table
// of a block that has outgrown the buffer, checkpoints) it asks of a
// policy:
//
//   static constexpr bool can_outgrow();  // whether outgrown()/decode_kept() exist
//   bool block_mode() const;
//   bool pause(const State&);           // stop before the next code
//   Room start_room(State&);            // room for a block's first byte
//   Room room(State&, std::uint32_t len);  // room for a string of len bytes
//   bool outgrown() const;              // strings come from decode_kept()
//   std::uint32_t decode_kept(State&, std::uint32_t code);  // its length, 0 when invalid
//
// start_room and room may move the output down (State::at and State::prev
// with it), which is why an entry is read again after room().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/format.h"
#include "decompress/kernel.h"

namespace vossel::lzw::careful {

// The decoding state the codes change. Output positions are offsets from
// the base the entries' positions count from.
struct State {
  std::size_t at;           // where the next string goes
  kernel::Entry prev;       // the previous code's string, just before `at`
  std::uint32_t next;       // the next code to make; max_code + 1 once frozen
  std::uint32_t max_code;   // the largest code of the current width
  std::uint32_t old_code;   // the previous code
  std::uint32_t longest;    // see kernel::Run
  std::size_t recorded;     // the block's codes kept in Tables::record (until frozen)
  unsigned width;           // of the codes
  bool frozen;              // the table is full
  bool block_start;         // the next code is a block's first
};

// What the codes are decoded with; fixed for a stream.
struct Tables {
  std::uint8_t* out;               // the base of the output positions
  kernel::Entry* entries;          // one for each code
  std::uint16_t* record;           // the block's codes
  std::uint32_t first_free;        // the first code a block makes
  std::uint32_t code_limit;        // the largest code of the stream
};

enum class Room {
  fits,
  wait,     // not now: the output waiting must be taken first
  full,     // not at all
  outgrow,  // not while the whole block stays in the buffer
};

// Why decode_codes stopped. `k` is then the first code not decoded.
enum class Stop {
  group,     // the group's codes are decoded, or the width changed: the
             // rest of the group is filler
  cleared,   // a clear code read at more than 9 bits (decoded: the state is
             // that of a new block at 9 bits); the rest of the group is filler
  paused,    // the policy's pause()
  bad_code,  // an invalid code, or decode_kept() found none
  wait,      // the policy's Room::wait
  full,      // the policy's Room::full
  outgrow,   // the policy's Room::outgrow
};

constexpr Stop stop_for(Room room) {
  return room == Room::wait ? Stop::wait : room == Room::full ? Stop::full : Stop::outgrow;
}

template <class Policy>
constexpr bool outgrown(const Policy& policy) {
  if constexpr (Policy::can_outgrow()) {
    return policy.outgrown();
  } else {
    return false;
  }
}

// Decodes codes[k..count) of a group read at s.width bits, until the
// group ends or a code cannot be decoded. The tables come by value, so that
// they stay in registers: through a reference, each byte the loop stores
// (which may alias anything) would have them read again.
template <class Policy>
inline Stop decode_codes(State& s, Policy& policy, const Tables t, const std::uint16_t* codes, unsigned& k,
                         const unsigned count) {
  const unsigned width = s.width;
  for (; k < count && s.width == width; ++k) {
    if (policy.pause(s)) return Stop::paused;
    const std::uint32_t code = codes[k];

    if (s.block_start) {
      // A block must open with a byte code: anything else would refer to
      // entries this block never made.
      if (code > 255) return Stop::bad_code;
      const Room room = policy.start_room(s);
      if (room != Room::fits) return stop_for(room);
      t.out[s.at] = static_cast<std::uint8_t>(code);
      s.prev = kernel::make_entry(s.at, 1);
      ++s.at;
      t.record[0] = static_cast<std::uint16_t>(code);
      s.recorded = 1;
      s.old_code = code;
      s.longest = kernel::kShortString;
      s.block_start = false;
      continue;
    }
    if (code == clear_code && policy.block_mode()) {
      s.width = INIT_BITS;
      s.max_code = 511;
      s.frozen = false;
      s.next = t.first_free;
      s.block_start = true;
      if (width > INIT_BITS) {
        ++k;
        return Stop::cleared;
      }
      continue;
    }
    // `next` is past every code once the table is frozen.
    if (code > s.next) return Stop::bad_code;

    std::uint32_t len = 0;
    if (outgrown(policy)) {
      if constexpr (Policy::can_outgrow()) {
        len = policy.decode_kept(s, code);
        if (len == 0) return Stop::bad_code;
      }
    } else {
      // A code that names itself is the previous string and its first byte.
      const kernel::Entry e = code == s.next ? s.prev + kernel::kUnit : t.entries[code];
      len = kernel::length_of(e);
      const Room room = policy.room(s, len);
      if (room != Room::fits) return stop_for(room);
      // The output may have moved down: the entry is read again.
      const kernel::Entry src = code == s.next ? s.prev + kernel::kUnit : t.entries[code];
      kernel::copy_string(t.out + s.at, t.out + kernel::position_of(src), len);
      if (!s.frozen) {
        t.entries[s.next] = s.prev + kernel::kUnit;
        t.record[s.recorded++] = static_cast<std::uint16_t>(code);
      }
    }
    if (!s.frozen && ++s.next > s.max_code) {
      if (s.max_code < t.code_limit) {
        ++s.width;
        s.max_code = 2 * s.max_code + 1;
      } else {
        s.frozen = true;
      }
    }
    s.old_code = code;
    s.prev = kernel::make_entry(s.at, len);
    s.longest = std::max(s.longest, len);
    s.at += len;
  }
  return Stop::group;
}

}  // namespace vossel::lzw::careful
