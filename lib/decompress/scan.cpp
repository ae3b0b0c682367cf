#include "decompress/scan.h"

#include <algorithm>
#include <cstring>

namespace vossel::lzw {

namespace {

// Follows codes [from, count) of a group of `width` (the width they were
// read at) from `s`, as the engine decodes them, until one changes the
// width or is invalid; returns the codes used. The group ends at byte
// `group_end` of the codes since start(), where the block after a clear
// code read at more than 9 bits begins.
inline unsigned follow(CodeScanner::State& s, std::uint16_t* lengths, const std::uint16_t* codes, unsigned from,
                       unsigned count, unsigned width, std::uint64_t group_end,
                       std::vector<Checkpoint>* checkpoints, std::uint64_t origin) {
  unsigned k = from;
  for (; k < count && s.width == width; ++k) {
    const std::uint32_t code = codes[k];
    if (s.block_start) {
      if (code > 255) {
        s.failed = true;
        break;
      }
      if (s.due) {
        if (checkpoints != nullptr) checkpoints->push_back({origin + s.due_at, s.out});
        s.due = false;
      }
      s.prev = 1;
      ++s.out;
      s.block_start = false;
      continue;
    }
    if (code == clear_code && s.block_mode) {
      // The entries of the block, and any a plain group made ahead, are
      // no more (see plain_groups()).
      std::fill(lengths + first_free_code(true), lengths + std::min<std::uint32_t>(s.next + 8, 65536),
                std::uint16_t{0});
      if (width > INIT_BITS) {
        s.due = true;
        s.due_at = group_end;
      }
      s.width = INIT_BITS;
      s.max_code = 511;
      s.frozen = false;
      s.next = first_free_code(true);
      s.block_start = true;
      continue;
    }
    if (code > s.next) {
      s.failed = true;
      break;
    }
    const std::uint32_t len = code == s.next ? s.prev + 1 : lengths[code];
    if (!s.frozen) {
      lengths[s.next] = static_cast<std::uint16_t>(s.prev + 1);
      if (++s.next > s.max_code) {
        if (s.max_code < s.limit) {
          ++s.width;
          s.max_code = 2 * s.max_code + 1;
        } else {
          s.frozen = true;
        }
      }
    }
    s.prev = len;
    s.out += len;
  }
  return k;
}

}  // namespace

void CodeScanner::start(int maxbits, bool block_mode, std::uint64_t origin) {
  state_ = {};
  state_.limit = (1u << maxbits) - 1;
  state_.block_mode = block_mode;
  state_.next = first_free_code(block_mode);
  std::fill(lengths_, lengths_ + 256, std::uint16_t{1});
  std::fill(lengths_ + 256, lengths_ + 65536, std::uint16_t{0});
  origin_ = origin;
  read_ = 0;
  count_ = used_ = 0;
  open_ = false;
  skip_ = 0;
  last_ = {};
}

// Whole groups of W-bit codes from p on, while they last and the width
// stays; `at` is p's offset since start(). Returns where it stopped.
template <unsigned W>
const std::uint8_t* CodeScanner::whole_groups(State& s, const std::uint8_t* p, const std::uint8_t* const end,
                                              std::uint64_t at) {
  const std::uint8_t* const from = p;
  std::uint16_t codes[8];
  while (static_cast<std::size_t>(end - p) >= W + 2 && s.width == W && !s.failed) {
    if (!s.block_start) {
      p = s.frozen ? plain_groups<W, true>(s, p, end) : plain_groups<W, false>(s, p, end);
      if (static_cast<std::size_t>(end - p) < W + 2) break;
    }
    // A group that opens a block, holds a clear code or an invalid one,
    // changes the width, or lies near the end of the piece.
    unpack_group<W>(p, codes);
    last_ = {W, W, p[W - 1]};
    count_ = 8;
    const std::uint64_t group_end = at + static_cast<std::uint64_t>(p - from) + W;
    used_ = follow(s, lengths_, codes, 0, 8, W, group_end, checkpoints_, origin_);
    p += W;
  }
  return p;
}

// Most groups change no width, open no block and hold no clear code. Their
// codes are followed without a branch on any of them: the entry of the
// next code is made before the code's own length is read, which so finds
// the right length also for a code that names the entry it makes. Every
// code that is not made yet has length 0 (and so has the clear code in
// block mode), so a length of 0 is what shows that a group is another
// kind or holds an invalid code; it is then left to follow() from the
// same state (the entries made for it are made again before any code can
// read them, or cleared with the block's). Groups start at least 24 bytes
// before the end, so that each code can be had with one 8-byte load.
template <unsigned W, bool Frozen>
const std::uint8_t* CodeScanner::plain_groups(State& s, const std::uint8_t* p, const std::uint8_t* const end) {
  // A group from `next` up to here makes no code that changes the width.
  const std::uint32_t last_next = Frozen ? 0xFFFFFFFF : s.max_code - 8;
  std::uint16_t* const lengths = lengths_;
  std::uint32_t next = s.next;
  std::uint32_t prev = s.prev;
  std::uint64_t out = s.out;
  const std::uint8_t* const from = p;
  while (static_cast<std::size_t>(end - p) >= 24 && next <= last_next) {
    std::uint32_t n = next;
    std::uint32_t length = prev;
    std::uint64_t sum = out;
    std::uint32_t shortest = 0xFFFF;
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k) {
      std::uint64_t v;
      std::memcpy(&v, p + k * W / 8, sizeof v);
      const auto code = static_cast<std::uint32_t>((v >> (k * W % 8)) & ((1u << W) - 1));
      if constexpr (!Frozen) {
        lengths[n] = static_cast<std::uint16_t>(length + 1);
        ++n;
      }
      length = lengths[code];
      shortest = std::min(shortest, length);
      sum += length;
    }
    if (shortest == 0) break;
    next = n;
    prev = length;
    out = sum;
    p += W;
  }
  if (p != from) {
    s.next = next;
    s.prev = prev;
    s.out = out;
    last_ = {W, W, p[-1]};
    count_ = 8;
    used_ = 8;
  }
  return p;
}

namespace {

// Groups of W-bit codes from `pos` on that neither change the width nor
// hold a clear code or an invalid one (in a block, not at its start):
// looked at eight codes at once, each with an 8-byte load, and left at
// the first other one, or 16 bytes before the end. `next` is the next
// code to make, up to which a code may go; `frozen`: no more are made.
template <unsigned W>
std::size_t plain_segment_groups(const std::uint8_t* p, std::size_t size, std::size_t pos, std::uint32_t& next,
                                 std::uint32_t max_code, bool frozen) {
  std::uint32_t n = next;
  while (size - pos >= W + 8 && (frozen || n + 8 <= max_code)) {
    bool other = false;
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k) {
      std::uint64_t v;
      std::memcpy(&v, p + pos + k * W / 8, sizeof v);
      const auto code = static_cast<std::uint32_t>((v >> (k * W % 8)) & ((1u << W) - 1));
      other |= code == clear_code || (!frozen && code > n + k);
    }
    if (other) break;
    if (!frozen) n += 8;
    pos += W;
  }
  next = n;
  return pos;
}

}  // namespace

SegmentScan scan_segment(const std::uint8_t* p, std::size_t size, int maxbits) {
  const std::uint32_t code_limit = (1u << maxbits) - 1;
  unsigned width = INIT_BITS;
  std::uint32_t max_code = 511;
  std::uint32_t next_code = first_free_code(true);
  bool frozen = false;
  bool block_start = true;
  std::size_t pos = 0;
  while (size - pos >= width) {
    if (!block_start) {
      switch (width) {
        case 9: pos = plain_segment_groups<9>(p, size, pos, next_code, max_code, frozen); break;
        case 10: pos = plain_segment_groups<10>(p, size, pos, next_code, max_code, frozen); break;
        case 11: pos = plain_segment_groups<11>(p, size, pos, next_code, max_code, frozen); break;
        case 12: pos = plain_segment_groups<12>(p, size, pos, next_code, max_code, frozen); break;
        case 13: pos = plain_segment_groups<13>(p, size, pos, next_code, max_code, frozen); break;
        case 14: pos = plain_segment_groups<14>(p, size, pos, next_code, max_code, frozen); break;
        case 15: pos = plain_segment_groups<15>(p, size, pos, next_code, max_code, frozen); break;
        default: pos = plain_segment_groups<16>(p, size, pos, next_code, max_code, frozen); break;
      }
      if (size - pos < width) break;
    }
    // A group the plain way does not take, one at a time.
    std::uint8_t group[16 + 2] = {};
    std::memcpy(group, p + pos, width);
    std::uint16_t codes[8];
    unpack_group(group, width, codes);
    const unsigned group_width = width;
    for (unsigned k = 0; k < 8 && width == group_width; ++k) {
      const std::uint32_t code = codes[k];
      if (block_start) {
        if (code > 255) return {SegmentScan::bad};
        block_start = false;
        continue;
      }
      if (code == clear_code) {
        if (group_width > INIT_BITS) {
          return {SegmentScan::found, pos + group_width, {group_width, group_width, group[group_width - 1]}, k + 1};
        }
        max_code = 511;
        next_code = first_free_code(true);
        frozen = false;
        block_start = true;
        continue;
      }
      if (frozen) continue;
      if (code > next_code) return {SegmentScan::bad};
      if (next_code == max_code) {
        if (max_code < code_limit) {
          ++width;
          max_code = 2 * max_code + 1;
          ++next_code;
        } else {
          frozen = true;
        }
      } else {
        ++next_code;
      }
    }
    pos += group_width;
  }
  return {SegmentScan::more};
}

void CodeScanner::scan(const std::uint8_t* p, const std::uint8_t* const end) {
  State s = state_;
  const std::uint8_t* const from = p;
  while (!s.failed) {
    const auto at = [&] { return read_ + static_cast<std::uint64_t>(p - from); };
    if (skip_ > 0) {
      const unsigned n = skip_filler(p, static_cast<std::size_t>(end - p), skip_, last_);
      if (n == 0) break;
      p += n;
      continue;
    }
    if (!open_) {
      const std::uint8_t* const before = p;
      switch (s.width) {
        case 9: p = whole_groups<9>(s, p, end, at()); break;
        case 10: p = whole_groups<10>(s, p, end, at()); break;
        case 11: p = whole_groups<11>(s, p, end, at()); break;
        case 12: p = whole_groups<12>(s, p, end, at()); break;
        case 13: p = whole_groups<13>(s, p, end, at()); break;
        case 14: p = whole_groups<14>(s, p, end, at()); break;
        case 15: p = whole_groups<15>(s, p, end, at()); break;
        default: p = whole_groups<16>(s, p, end, at()); break;
      }
      if (p != before) continue;  // a new width, an invalid code, or too few bytes for a whole group
      // A group that is not all here: its bytes so far.
      const auto have = static_cast<std::size_t>(end - p);
      if (have == 0) break;
      const unsigned width = s.width;
      const auto n = static_cast<unsigned>(std::min<std::size_t>(width, have));
      count_ = gather_group(p, n, width, gathered_, last_, codes_);
      p += n;
      used_ = 0;
      open_ = true;
    } else if (used_ == count_) {
      // More bytes of a group begun in an earlier piece.
      const unsigned n = gather_more(p, static_cast<std::size_t>(end - p), gathered_, last_, codes_, count_);
      if (n == 0) break;
      p += n;
    }
    const unsigned width = last_.width;
    used_ = follow(s, lengths_, codes_, used_, count_, width, at() + (width - last_.bytes), checkpoints_, origin_);
    if (s.failed) break;
    if (s.width != width) {
      open_ = false;
      skip_ = width - last_.bytes;
    } else if (used_ == 8) {
      open_ = false;
    }
  }
  read_ += static_cast<std::uint64_t>(p - from);
  state_ = s;
}

}  // namespace vossel::lzw
