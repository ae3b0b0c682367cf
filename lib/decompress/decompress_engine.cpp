#include "decompress/decompress_engine.h"

#include <algorithm>
#include <cstring>

namespace vossel::lzw {

namespace {

// Copies a string forward from earlier output. `src` is before `dst`; when
// they are closer than the string is long, the copy reads bytes it has just
// written, which is what a code defined by itself needs. Whole 16-byte
// pieces may write up to 15 bytes past the end, into room the buffer keeps.
inline void copy_string(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
  const auto distance = static_cast<std::size_t>(dst - src);
  if (distance >= 16) {
    for (std::size_t i = 0; i < len; i += 16) std::memcpy(dst + i, src + i, 16);
  } else if (len <= distance) {
    std::memcpy(dst, src, len);
  } else {
    for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
  }
}

// Rebuilds the string of `code` from the string table into `dst` by
// walking its prefix chain onto `stack`. Returns its length, or 0 when the
// chain does not end in a byte within the stack (entries from another
// block), which no stream from the compressor can cause.
std::size_t rebuild_string(const CodeTables::CodeView& t, std::uint32_t code, std::uint8_t* stack_begin,
                           std::uint8_t* stack_end, std::uint8_t* dst) {
  std::uint8_t* sp = stack_end;
  std::uint32_t cur = code;
  while (cur > 255 && sp != stack_begin) {
    *--sp = t.suffix(cur);
    cur = t.prefix(cur);
  }
  if (cur > 255) return 0;
  *--sp = static_cast<std::uint8_t>(cur);
  const auto len = static_cast<std::size_t>(stack_end - sp);
  std::memcpy(dst, sp, len);
  return len;
}

// A hint that `p` will be read soon; it never changes what is read.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace

void DecompressEngine::start(int maxbits, bool block_mode) {
  code_limit_ = (1u << maxbits) - 1;
  block_mode_ = block_mode;
  reserved_ = false;
  failed_ = false;
  code_width_ = INIT_BITS;
  max_code_ = 511;
  next_code_ = first_free_code(block_mode);
  old_code_ = 0;
  old_start_ = 0;
  old_len_ = 0;
  table_frozen_ = false;
  block_start_ = true;
  cur_ = handed_ = DecodeHistory::kBase;
  count_ = used_ = 0;
  open_ = false;
  skip_ = 0;
  last_ = {};
}

bool DecompressEngine::reserve() {
  // Decoding starts with 9-bit codes and assigns up to code 511 before a
  // narrower table could freeze, so the tables always reach that far.
  const auto table_limit = static_cast<std::uint16_t>(std::max<std::uint32_t>(code_limit_, 511));
  // The history points the byte codes at their values afresh each time.
  reserved_ = tables_.alloc_tables(table_limit) && history_.reserve();
  return reserved_;
}

const std::uint8_t* DecompressEngine::decode(const std::uint8_t* p, const std::uint8_t* const end,
                                             const std::size_t want) {
  if (failed_ || !reserved_) return p;
  const CodeTables::CodeView t = tables_.code_view();
  DecodeHistory& history = history_;
  std::uint8_t* const buf = history.buffer();
  DecodeHistory::Entry* const entries = history.entries();
  std::uint16_t* const lengths = history.lengths();
  std::uint8_t* const stack_begin = decode_stack_;
  std::uint8_t* const stack_end = decode_stack_ + sizeof decode_stack_;
  const bool block_mode = block_mode_;
  const std::uint32_t code_limit = code_limit_;
  const std::uint32_t first_free = first_free_code(block_mode);

  unsigned code_width = code_width_;
  std::uint32_t max_code = max_code_;
  std::uint32_t next_code = next_code_;
  std::uint32_t old_code = old_code_;
  std::size_t old_start = old_start_;
  std::uint32_t old_len = old_len_;
  bool table_frozen = table_frozen_;
  bool block_start = block_start_;
  std::size_t cur = cur_;
  bool failed = false;

  for (;;) {
    if (cur >= DecodeHistory::kFlushAt) {
      // Sliding once the output has reached kFlushAt, before a code, is what
      // keeps the longest string within the buffer; it needs everything
      // decoded to have been taken.
      if (handed_ != cur) break;
      const std::size_t shift = history.slide(cur);
      cur -= shift;
      old_start -= shift;
      handed_ = cur;
    }
    if (cur - handed_ >= want) break;
    const std::size_t stop_at = std::min(DecodeHistory::kFlushAt, want >= DecodeHistory::kFlushAt
                                                                      ? DecodeHistory::kFlushAt
                                                                      : handed_ + want);

    if (skip_ > 0) {
      const auto n = static_cast<unsigned>(std::min<std::size_t>(skip_, static_cast<std::size_t>(end - p)));
      if (n == 0) break;
      last_.bytes += n;
      last_.last = p[n - 1];
      p += n;
      skip_ -= n;
      continue;
    }
    if (!open_) {
      // A new group at the current width.
      const unsigned width = code_width;
      const auto have = static_cast<std::size_t>(end - p);
      if (have >= width + 2) {
        unpack_group(p, width, codes_);
        last_ = {width, width, p[width - 1]};
        p += width;
        count_ = 8;
      } else {
        if (have == 0) break;
        const auto n = static_cast<unsigned>(std::min<std::size_t>(width, have));
        std::memset(gathered_, 0, sizeof gathered_);
        std::memcpy(gathered_, p, n);
        p += n;
        last_ = {n, width, gathered_[n - 1]};
        count_ = 8 * n / width;
        unpack_group(gathered_, width, codes_);
      }
      used_ = 0;
      open_ = true;
      // The entries of the group's codes are fetched while earlier codes
      // are being copied.
      for (unsigned k = 0; k < count_; ++k) prefetch(entries + codes_[k]);
    } else if (used_ == count_) {
      // A group begun in an earlier piece: more of its bytes.
      const auto n = static_cast<unsigned>(
          std::min<std::size_t>(last_.width - last_.bytes, static_cast<std::size_t>(end - p)));
      if (n == 0) break;
      std::memcpy(gathered_ + last_.bytes, p, n);
      p += n;
      last_.bytes += n;
      last_.last = gathered_[last_.bytes - 1];
      count_ = 8 * last_.bytes / last_.width;
      unpack_group(gathered_, last_.width, codes_);
      continue;
    }

    // Only a real change of width ends the group: a clear code at 9 bits
    // does not.
    const unsigned width = last_.width;
    unsigned k = used_;
    for (; k < count_ && code_width == width; ++k) {
      if (cur >= stop_at) break;
      const std::uint32_t code = codes_[k];
      if (k + 1 < count_) {
        // Each string's source is fetched one code ahead.
        const DecodeHistory::Entry ahead = entries[codes_[k + 1]];
        if (ahead != DecodeHistory::kGone) prefetch(buf + DecodeHistory::position(ahead));
      }

      if (block_start) {
        // A block must open with a byte code: anything else would refer
        // to entries this block never made.
        if (code > 255) {
          failed = true;
          break;
        }
        old_code = code;
        old_start = cur;
        old_len = 1;
        buf[cur++] = static_cast<std::uint8_t>(code);
        block_start = false;
        continue;
      }
      if (code == clear_code && block_mode) {
        code_width = INIT_BITS;
        max_code = 511;
        table_frozen = false;
        next_code = first_free;
        block_start = true;
        continue;
      }
      if (!table_frozen) {
        if (code > next_code) {
          failed = true;
          break;
        }
        // The entry this code completes: the previous string and the first
        // byte after it, which is where that string was just written. Made
        // before decoding, so that a code that names itself finds it.
        entries[next_code] = DecodeHistory::entry(old_start, old_len + 1);
        if (old_len + 1 >= DecodeHistory::kLongLength) lengths[next_code] = static_cast<std::uint16_t>(old_len + 1);
      }

      // Byte codes too are copied, from their values or an earlier copy.
      const std::size_t start = cur;
      std::uint32_t len;
      const DecodeHistory::Entry e = entries[code];
      if (e != DecodeHistory::kGone) {
        len = e & DecodeHistory::kLongLength;
        if (len == DecodeHistory::kLongLength) len = lengths[code];
        copy_string(buf + cur, buf + DecodeHistory::position(e), len);
      } else {
        len = static_cast<std::uint32_t>(rebuild_string(t, code, stack_begin, stack_end, buf + cur));
        if (len == 0) {
          failed = true;
          break;
        }
      }
      // The newest copy is the one kept longest.
      entries[code] = DecodeHistory::entry(start, len);
      cur += len;

      if (!table_frozen) {
        t.set(next_code, static_cast<std::uint16_t>(old_code), buf[start]);
        if (next_code == max_code) {
          if (max_code < code_limit) {
            ++code_width;
            max_code = 2 * max_code + 1;
            ++next_code;
          } else {
            table_frozen = true;
          }
        } else {
          ++next_code;
        }
      }
      old_code = code;
      old_start = start;
      old_len = len;
    }
    used_ = k;
    if (failed) break;
    if (code_width != width) {
      // The rest of the group is filler.
      open_ = false;
      skip_ = width - last_.bytes;
    } else if (used_ == 8) {
      open_ = false;
    }
  }

  code_width_ = code_width;
  max_code_ = max_code;
  next_code_ = next_code;
  old_code_ = old_code;
  old_start_ = old_start;
  old_len_ = old_len;
  table_frozen_ = table_frozen;
  block_start_ = block_start;
  cur_ = cur;
  failed_ = failed;
  return p;
}

}  // namespace vossel::lzw
