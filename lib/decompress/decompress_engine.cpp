#include "decompress/decompress_engine.h"

#include <algorithm>
#include <cstring>

namespace vossel::lzw {

namespace {

using kernel::Entry;
using kernel::length_of;
using kernel::make_entry;
using kernel::position_of;
using H = DecodeHistory;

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

}  // namespace

void DecompressEngine::start(int maxbits, bool block_mode) {
  code_limit_ = (1u << maxbits) - 1;
  block_mode_ = block_mode;
  reserved_ = false;
  failed_ = false;
  code_width_ = INIT_BITS;
  max_code_ = 511;
  next_code_ = first_free_code(block_mode);
  table_frozen_ = false;
  block_start_ = true;
  prev_ = 0;
  old_code_ = 0;
  longest_ = kernel::kShortString;
  block_codes_ = 0;
  block_at_ = H::kBase;
  outgrown_ = false;
  cur_ = handed_ = H::kBase;
  count_ = used_ = 0;
  open_ = false;
  skip_ = 0;
  last_ = {};
  origin_in_ = origin_out_ = 0;
  read_ = taken_ = 0;
  due_ = true;
  due_at_ = 0;
}

bool DecompressEngine::reserve() {
  // Decoding starts with 9-bit codes and assigns up to code 511 before a
  // narrower table could freeze, so the tables always reach that far.
  const auto table_limit = static_cast<std::uint16_t>(std::max<std::uint32_t>(code_limit_, 511));
  // The history points the byte codes (and the clear code) at their
  // values afresh each time.
  reserved_ = tables_.alloc_tables(table_limit) && history_.reserve(block_mode_);
  return reserved_;
}

const std::uint8_t* DecompressEngine::decode(const std::uint8_t* p, const std::uint8_t* const end,
                                             const std::size_t want) {
  if (failed_ || !reserved_) return p;
  const std::uint8_t* const from_p = p;
  const CodeTables::CodeView t = tables_.code_view();
  std::uint8_t* const buf = history_.buffer();
  Entry* const entries = history_.entries();
  std::uint16_t* const record = history_.codes();
  const auto base = reinterpret_cast<std::uintptr_t>(buf);
  std::uint8_t* const stack_begin = decode_stack_;
  std::uint8_t* const stack_end = decode_stack_ + sizeof decode_stack_;
  const bool block_mode = block_mode_;
  const std::uint32_t code_limit = code_limit_;
  const std::uint32_t first_free = first_free_code(block_mode);

  unsigned code_width = code_width_;
  std::uint32_t max_code = max_code_;
  std::uint32_t next = next_code_;
  bool frozen = table_frozen_;
  bool block_start = block_start_;
  Entry prev = prev_;
  std::uint32_t old_code = old_code_;
  std::uint32_t longest = longest_;
  std::size_t recorded = block_codes_;
  std::size_t block_at = block_at_;
  bool outgrown = outgrown_;
  std::size_t cur = cur_;
  bool failed = false;
  bool waits = false;  // the output must be taken before the block can go on

  // Room for `len` more bytes of the block in the buffer, moving the block
  // (and the output waiting before it) down to kBase if need be.
  enum class Room { fits, wait, outgrow };
  const auto make_room = [&](std::size_t len) {
    if (cur + len <= H::kWindowEnd) return Room::fits;
    if (cur - block_at + len > H::kWindowEnd - H::kBase) return Room::outgrow;
    const std::size_t from = std::min(handed_, block_at);
    if (cur - from + len > H::kWindowEnd - H::kBase) return Room::wait;
    const std::size_t shift = history_.slide_block(from, cur, first_free, next);
    cur -= shift;
    handed_ -= shift;
    block_at -= shift;
    prev = kernel::moved_down(prev, shift);
    return Room::fits;
  };
  // The block goes on the way that needs no whole output: its string table
  // is made from the codes kept (each entry's prefix is the code before the
  // one that made it, its last byte where its string ends).
  const auto outgrow = [&] {
    for (std::size_t i = 0; i + 1 < recorded; ++i) {
      const auto code = static_cast<std::uint32_t>(first_free + i);
      const Entry e = entries[code];
      t.set(code, record[i], buf[position_of(e) + length_of(e) - 1]);
    }
    old_code = record[recorded - 1];
    outgrown = true;
  };

  for (;;) {
    if (outgrown && cur >= H::kFlushAt) {
      // Sliding once the output has reached kFlushAt, before a code, is what
      // keeps the longest string within the buffer; it needs everything
      // decoded to have been taken.
      if (handed_ != cur) break;
      const std::size_t shift = history_.slide_kept(cur, next);
      cur -= shift;
      prev = kernel::moved_down(prev, shift);
      handed_ = cur;
    }
    if (cur - handed_ >= want) break;

    if (skip_ > 0) {
      const unsigned n = skip_filler(p, static_cast<std::size_t>(end - p), skip_, last_);
      if (n == 0) break;
      p += n;
      continue;
    }
    if (!open_) {
      const unsigned width = code_width;
      if (!outgrown && !block_start && static_cast<std::size_t>(end - p) >= width + kernel::kGroupReadahead) {
        // Whole groups, as long as the strings of the next group surely end
        // before both the output wanted and the end of the buffer.
        const std::size_t limit = want < H::kWindowEnd - handed_ ? handed_ + want : H::kWindowEnd;
        kernel::Run run{buf + cur, prev, next, longest, record + recorded};
        const std::uint8_t* const from = p;
        const unsigned k =
            kernel::run_groups_at(width, frozen, run, p, end, entries, base, buf + limit, max_code, codes_);
        cur = static_cast<std::size_t>(run.cur - buf);
        prev = run.prev;
        next = run.next;
        longest = run.longest;
        recorded = static_cast<std::size_t>(run.record - record);
        if (p != from) {
          last_ = {width, width, p[-1]};
          count_ = 8;
          used_ = k;
          open_ = k < 8;
          if (!open_) continue;
        }
      }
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
        count_ = gather_group(p, n, width, gathered_, last_, codes_);
        p += n;
      }
      used_ = 0;
      open_ = true;
    } else if (used_ == count_) {
      // A group begun in an earlier piece: more of its bytes.
      const unsigned n = gather_more(p, static_cast<std::size_t>(end - p), gathered_, last_, codes_, count_);
      if (n == 0) break;
      p += n;
      continue;
    }

    // Code by code. Only a real change of width ends the group: a clear
    // code at 9 bits does not.
    const unsigned width = last_.width;
    unsigned k = used_;
    for (; k < count_ && code_width == width; ++k) {
      if (cur - handed_ >= want || (outgrown && cur >= H::kFlushAt)) break;
      const std::uint32_t code = codes_[k];

      if (block_start) {
        // A block must open with a byte code: anything else would refer
        // to entries this block never made.
        if (code > 255) {
          failed = true;
          break;
        }
        // It needs nothing of the blocks before, so it starts at the front
        // of the buffer once their output has been taken.
        outgrown = false;
        if (handed_ == cur) cur = handed_ = H::kBase;
        block_at = cur;
        if (make_room(1) == Room::wait) {
          waits = true;
          break;
        }
        if (due_) {
          if (checkpoints_ != nullptr) {
            checkpoints_->push_back({origin_in_ + due_at_, origin_out_ + taken_ + (cur - handed_)});
          }
          due_ = false;
        }
        buf[cur] = static_cast<std::uint8_t>(code);
        prev = make_entry(cur, 1);
        ++cur;
        record[0] = static_cast<std::uint16_t>(code);
        recorded = 1;
        old_code = code;
        longest = kernel::kShortString;
        block_start = false;
        continue;
      }
      if (code == clear_code && block_mode) {
        if (width > INIT_BITS) {
          // The next block starts after this group's filler.
          due_ = true;
          due_at_ = read_ + static_cast<std::uint64_t>(p - from_p) + (width - last_.bytes);
        }
        code_width = INIT_BITS;
        max_code = 511;
        frozen = false;
        next = first_free;
        block_start = true;
        continue;
      }
      // `next` is past every code once the table is frozen.
      if (code > next) {
        failed = true;
        break;
      }

      std::uint32_t len;
      if (!outgrown) {
        // A code that names itself is the previous string and its first byte.
        const Entry e = code == next ? prev + kernel::kUnit : entries[code];
        len = length_of(e);
        const Room room = make_room(len);
        if (room == Room::wait) {
          waits = true;
          break;
        }
        if (room == Room::outgrow) {
          outgrow();
          break;  // and on with this code the other way
        }
        // The block may have moved down: the entry is read again.
        const Entry src = code == next ? prev + kernel::kUnit : entries[code];
        kernel::copy_string(buf + cur, buf + position_of(src), len);
        if (!frozen) {
          entries[next] = prev + kernel::kUnit;
          record[recorded++] = static_cast<std::uint16_t>(code);
        }
      } else {
        // The entry this code completes is made before decoding, so that a
        // code that names itself finds it.
        if (!frozen) entries[next] = prev + kernel::kUnit;
        const Entry e = entries[code];
        if (e != H::kGone) {
          len = length_of(e);
          kernel::copy_string(buf + cur, buf + position_of(e), len);
        } else {
          len = static_cast<std::uint32_t>(rebuild_string(t, code, stack_begin, stack_end, buf + cur));
          if (len == 0) {
            failed = true;
            break;
          }
        }
        // The newest copy is the one kept longest; byte codes keep theirs.
        if (code > 255) entries[code] = make_entry(cur, len);
        if (!frozen) t.set(next, static_cast<std::uint16_t>(old_code), buf[cur]);
      }
      if (!frozen && ++next > max_code) {
        if (max_code < code_limit) {
          ++code_width;
          max_code = 2 * max_code + 1;
        } else {
          frozen = true;
        }
      }
      old_code = code;
      prev = make_entry(cur, len);
      longest = std::max(longest, len);
      cur += len;
    }
    used_ = k;
    if (failed || waits) break;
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
  next_code_ = next;
  table_frozen_ = frozen;
  block_start_ = block_start;
  prev_ = prev;
  old_code_ = old_code;
  longest_ = longest;
  block_codes_ = recorded;
  block_at_ = block_at;
  outgrown_ = outgrown;
  cur_ = cur;
  failed_ = failed;
  read_ += static_cast<std::uint64_t>(p - from_p);
  return p;
}

}  // namespace vossel::lzw
