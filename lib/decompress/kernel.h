// The decoder's fast path, shared by the engine and by decode_segment.
//
// It relies on one fact: while a block's whole output stays where it was
// written, every code's string is somewhere in it, so no string table is
// needed. Each code has one 64-bit entry, the string's position (from a
// base the caller chooses) in the high 48 bits and its length in the low
// 16; the entry a code makes is the previous code's string, which ends
// where the current one begins, one byte longer: the previous code's
// entry plus one.
//
// A group of eight codes is decoded with one test a code (`code >= next`,
// which catches the code that names itself and every code beyond it) and
// unconditional 16-byte copies; strings longer than 16 bytes take a second
// branch, where the clear code too ends up, through an entry of a length
// no string has. Everything else (the first code of a block, widths that
// change, groups not wholly in the input, the end of the room) is left to
// the careful path (decompress/careful.h), which knows the same state.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vossel::lzw::kernel {

using Entry = std::uint64_t;
constexpr unsigned kPositionShift = 16;
constexpr Entry kUnit = 1;  // one byte more
// The largest position an entry holds.
constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << (64 - kPositionShift)) - 1;
// The clear code's length in block mode: longer than any string (65,281
// bytes at most), so that it falls into the long-string branch.
constexpr std::uint32_t kClearLength = 0xFFFF;

constexpr Entry make_entry(std::uint64_t position, std::uint32_t length) {
  return position << kPositionShift | length;
}
constexpr std::uint32_t length_of(Entry e) { return static_cast<std::uint16_t>(e); }
constexpr std::uint64_t position_of(Entry e) { return e >> kPositionShift; }
// The entry of a string whose output has moved `shift` bytes down.
constexpr Entry moved_down(Entry e, std::size_t shift) { return e - (Entry{shift} << kPositionShift); }

// Strings shorter than this are copied by one 16-byte move: the groups'
// room checks count every string as at least this long.
constexpr std::uint32_t kShortString = 16;

// A 16-byte move, read whole before it is written. Correct for a string
// whose source ends at or before its destination: the bytes past its end
// that the move also writes are overwritten by the strings that follow.
inline void move16(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint8_t t[16];
  std::memcpy(t, src, 16);
  std::memcpy(dst, t, 16);
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = r << 8 | p[7 - i];
    v = r;
  }
  return v;
}

// Eight codes of W bits from a group whose bytes are followed by at least
// 8 readable bytes (a whole group needs W + 8 bytes from its start).
constexpr std::size_t kGroupReadahead = 8;
template <unsigned W>
inline void unpack(const std::uint8_t* g, std::uint16_t* codes) {
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned bit = k * W;
    codes[k] = static_cast<std::uint16_t>((load_le64(g + bit / 8) >> (bit % 8)) & ((1u << W) - 1));
  }
}

// The state the groups change, kept in locals by the caller around a call.
struct Run {
  std::uint8_t* cur;      // where the next string goes
  Entry prev;             // the previous code's string, just before cur
  std::uint32_t next;     // the next code to be made (past the top when frozen)
  std::uint32_t longest;  // the longest string copied in the block, kShortString at least
  std::uint16_t* record;  // where the next group's codes are kept (unless frozen)
};

// Code K of a group of W-bit codes followed by its readahead.
template <unsigned W, unsigned K>
inline std::uint32_t code_at(const std::uint8_t* g) {
  constexpr unsigned bit = K * W;
  return static_cast<std::uint32_t>((load_le64(g + bit / 8) >> (bit % 8)) & ((1u << W) - 1));
}

// Decodes whole groups of W-bit codes from `p` while the group and its
// readahead lie before `end`, no entry the group makes can widen the codes
// (`next + 8 <= max_code`, unless the table is frozen), and the strings of
// eight codes, each at most one byte longer than the longest so far, end
// before `stop`. Returns 8 when it stops between groups, or the index of
// the first code it left undecoded in the last group it took (`p` is then
// past that group, whose codes are in `group`): a code that names itself
// or lies beyond, or the clear code.
//
// Unless frozen, each group's codes are kept at `record`, which moves on
// past the codes decoded, so that the block's codes can be read again.
template <unsigned W, bool Frozen>
unsigned run_groups(Run& run, const std::uint8_t*& p, const std::uint8_t* end, Entry* entries,
                    std::uintptr_t base, const std::uint8_t* stop, std::uint32_t max_code,
                    std::uint16_t* group) {
  // Output positions as offsets from `base`, as the entries hold them.
  std::uint64_t at = reinterpret_cast<std::uintptr_t>(run.cur) - base;
  const std::uint64_t stop_at = reinterpret_cast<std::uintptr_t>(stop) - base;
  auto* const out = reinterpret_cast<std::uint8_t*>(base);
  Entry prev = run.prev;
  std::uint32_t next = run.next;
  std::uint32_t longest = run.longest;
  std::uint16_t* record = run.record;
  const std::uint8_t* in = p;
  unsigned stopped_at = 8;

  // Code K of the group at `in`; false when it is left to the careful path.
  const auto step = [&]<unsigned K>() {
    const std::uint32_t code = code_at<W, K>(in);
    if constexpr (!Frozen) {
      record[K] = static_cast<std::uint16_t>(code);
      if (code >= next + K) return false;
    }
    const Entry e = entries[code];
    const std::uint32_t len = length_of(e);
    const std::uint8_t* const src = out + position_of(e);
    move16(out + at, src);
    if (len > kShortString) [[unlikely]] {
      if (len == kClearLength) return false;
      longest = std::max(longest, len);
      for (std::uint32_t i = kShortString; i < len; i += 16) move16(out + at + i, src + i);
    }
    if constexpr (!Frozen) entries[next + K] = prev + kUnit;
    prev = make_entry(at, len);
    at += len;
    return true;
  };
  const auto group_of = [&]<unsigned... K>(std::integer_sequence<unsigned, K...>) {
    unsigned k = 8;
    (void)((step.template operator()<K>() || (k = K, false)) && ...);
    return k;
  };

  while (static_cast<std::size_t>(end - in) >= W + kGroupReadahead && (Frozen || next + 8 <= max_code) &&
         stop_at >= at + 8 * (std::uint64_t{longest} + 8)) {
    const unsigned k = group_of(std::make_integer_sequence<unsigned, 8>{});
    if constexpr (!Frozen) {
      next += k;
      record += k;
    }
    if (k < 8) {
      unpack<W>(in, group);
      in += W;
      stopped_at = k;
      break;
    }
    in += W;
  }
  p = in;
  run.cur = out + at;
  run.prev = prev;
  run.next = next;
  run.longest = longest;
  run.record = record;
  return stopped_at;
}

// run_groups for the width and frozen state of the moment.
template <bool Frozen>
inline unsigned run_groups_at(unsigned width, Run& run, const std::uint8_t*& p, const std::uint8_t* end,
                              Entry* entries, std::uintptr_t base, const std::uint8_t* stop,
                              std::uint32_t max_code, std::uint16_t* group) {
  switch (width) {
    case 9: return run_groups<9, Frozen>(run, p, end, entries, base, stop, max_code, group);
    case 10: return run_groups<10, Frozen>(run, p, end, entries, base, stop, max_code, group);
    case 11: return run_groups<11, Frozen>(run, p, end, entries, base, stop, max_code, group);
    case 12: return run_groups<12, Frozen>(run, p, end, entries, base, stop, max_code, group);
    case 13: return run_groups<13, Frozen>(run, p, end, entries, base, stop, max_code, group);
    case 14: return run_groups<14, Frozen>(run, p, end, entries, base, stop, max_code, group);
    case 15: return run_groups<15, Frozen>(run, p, end, entries, base, stop, max_code, group);
    default: return run_groups<16, Frozen>(run, p, end, entries, base, stop, max_code, group);
  }
}

inline unsigned run_groups_at(unsigned width, bool frozen, Run& run, const std::uint8_t*& p,
                              const std::uint8_t* end, Entry* entries, std::uintptr_t base,
                              const std::uint8_t* stop, std::uint32_t max_code, std::uint16_t* group) {
  return frozen ? run_groups_at<true>(width, run, p, end, entries, base, stop, max_code, group)
                : run_groups_at<false>(width, run, p, end, entries, base, stop, max_code, group);
}

// Copies a string forward from earlier output, for the careful path.
// `src` is before `dst`; when they are closer than the string is long (a
// code that names itself), the copy reads bytes it has just written, which
// 16-byte pieces still do right when they are 16 or more bytes apart.
// Whole 16-byte pieces may write up to 15 bytes past the end.
inline void copy_string(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
  const auto distance = static_cast<std::size_t>(dst - src);
  if (distance >= 16 || distance >= len) {
    for (std::size_t i = 0; i < len; i += 16) move16(dst + i, src + i);
  } else {
    for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
  }
}

}  // namespace vossel::lzw::kernel
