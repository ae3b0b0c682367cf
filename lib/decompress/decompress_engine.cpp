#include "decompress/decompress_engine.h"

#include <algorithm>
#include <cstring>

#include "decompress/careful.h"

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
  std::uint8_t* const buf = history_.buffer();
  Entry* const entries = history_.entries();
  std::uint16_t* const record = history_.codes();
  const auto base = reinterpret_cast<std::uintptr_t>(buf);
  const careful::Tables tables{buf, entries, record, first_free_code(block_mode_), code_limit_};

  careful::State s{cur_,       prev_,        next_code_,  max_code_,    old_code_,
                   longest_,   block_codes_, code_width_, table_frozen_, block_start_};

  // What the careful path asks of the engine: room in the history buffer,
  // the string table of a block that has outgrown it, and checkpoints.
  struct Policy {
    static constexpr bool can_outgrow() { return true; }
    DecompressEngine& d;
    const careful::Tables tables;
    const CodeTables::CodeView t;
    const std::size_t want;
    std::size_t block_at;  // where the block's output begins
    // The block has outgrown the buffer: it goes on with the string table
    // and the newest copies, code by code.
    bool outgrown_block;

    bool block_mode() const { return d.block_mode_; }
    bool outgrown() const { return outgrown_block; }
    bool pause(const careful::State& s) const {
      return s.at - d.handed_ >= want || (outgrown_block && s.at >= H::kFlushAt);
    }

    // Room for `len` more bytes of the block in the buffer, moving the
    // block (and the output waiting before it) down to kBase if need be.
    careful::Room room(careful::State& s, std::size_t len) {
      if (s.at + len <= H::kWindowEnd) return careful::Room::fits;
      if (s.at - block_at + len > H::kWindowEnd - H::kBase) return careful::Room::outgrow;
      const std::size_t from = std::min(d.handed_, block_at);
      if (s.at - from + len > H::kWindowEnd - H::kBase) return careful::Room::wait;
      const std::size_t shift = d.history_.slide_block(from, s.at, tables.first_free, s.next);
      s.at -= shift;
      d.handed_ -= shift;
      block_at -= shift;
      s.prev = kernel::moved_down(s.prev, shift);
      return careful::Room::fits;
    }

    // A block needs nothing of the blocks before, so it starts at the front
    // of the buffer once their output has been taken.
    careful::Room start_room(careful::State& s) {
      outgrown_block = false;
      if (d.handed_ == s.at) s.at = d.handed_ = H::kBase;
      block_at = s.at;
      const careful::Room r = room(s, 1);
      if (r == careful::Room::fits && d.due_) {
        if (d.checkpoints_ != nullptr) {
          d.checkpoints_->push_back({d.origin_in_ + d.due_at_, d.origin_out_ + d.taken_ + (s.at - d.handed_)});
        }
        d.due_ = false;
      }
      return r;
    }

    // The block goes on the way that needs no whole output: its string
    // table is made from the codes kept (each entry's prefix is the code
    // before the one that made it, its last byte where its string ends).
    void outgrow(careful::State& s) {
      std::uint8_t* const buf = tables.out;
      for (std::size_t i = 0; i + 1 < s.recorded; ++i) {
        const auto code = static_cast<std::uint32_t>(tables.first_free + i);
        const Entry e = tables.entries[code];
        t.set(code, tables.record[i], buf[position_of(e) + length_of(e) - 1]);
      }
      s.old_code = tables.record[s.recorded - 1];
      outgrown_block = true;
    }

    // A code of an outgrown block: its length, or 0 when it cannot be had.
    std::uint32_t decode_kept(careful::State& s, std::uint32_t code) {
      std::uint8_t* const buf = tables.out;
      Entry* const entries = tables.entries;
      // The entry this code completes is made before decoding, so that a
      // code that names itself finds it.
      if (!s.frozen) entries[s.next] = s.prev + kernel::kUnit;
      const Entry e = entries[code];
      std::uint32_t len;
      if (e != H::kGone) {
        len = length_of(e);
        kernel::copy_string(buf + s.at, buf + position_of(e), len);
      } else {
        len = static_cast<std::uint32_t>(
            rebuild_string(t, code, d.decode_stack_, d.decode_stack_ + sizeof d.decode_stack_, buf + s.at));
        if (len == 0) return 0;
      }
      // The newest copy is the one kept longest; byte codes keep theirs.
      if (code > 255) entries[code] = make_entry(s.at, len);
      if (!s.frozen) t.set(s.next, static_cast<std::uint16_t>(s.old_code), buf[s.at]);
      return len;
    }
  };
  Policy policy{*this, tables, tables_.code_view(), want, block_at_, outgrown_};
  bool failed = false;

  for (;;) {
    if (policy.outgrown_block && s.at >= H::kFlushAt) {
      // Sliding once the output has reached kFlushAt, before a code, is what
      // keeps the longest string within the buffer; it needs everything
      // decoded to have been taken.
      if (handed_ != s.at) break;
      const std::size_t shift = history_.slide_kept(s.at, s.next);
      s.at -= shift;
      s.prev = kernel::moved_down(s.prev, shift);
      handed_ = s.at;
    }
    if (s.at - handed_ >= want) break;

    if (skip_ > 0) {
      const unsigned n = skip_filler(p, static_cast<std::size_t>(end - p), skip_, last_);
      if (n == 0) break;
      p += n;
      continue;
    }
    if (!open_) {
      const unsigned width = s.width;
      if (!policy.outgrown_block && !s.block_start &&
          static_cast<std::size_t>(end - p) >= width + kernel::kGroupReadahead) {
        // Whole groups, as long as the strings of the next group surely end
        // before both the output wanted and the end of the buffer.
        const std::size_t limit = want < H::kWindowEnd - handed_ ? handed_ + want : H::kWindowEnd;
        kernel::Run run{buf + s.at, s.prev, s.next, s.longest, record + s.recorded};
        const std::uint8_t* const from = p;
        const unsigned k =
            kernel::run_groups_at(width, s.frozen, run, p, end, entries, base, buf + limit, s.max_code, codes_);
        s.at = static_cast<std::size_t>(run.cur - buf);
        s.prev = run.prev;
        s.next = run.next;
        s.longest = run.longest;
        s.recorded = static_cast<std::size_t>(run.record - record);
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
      const unsigned width = s.width;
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

    // Code by code.
    const unsigned width = last_.width;
    unsigned k = used_;
    const careful::Stop stop = careful::decode_codes(s, policy, tables, codes_, k, count_);
    used_ = k;
    if (stop == careful::Stop::bad_code) {
      failed = true;
      break;
    }
    if (stop == careful::Stop::wait) break;  // the output must be taken before the block can go on
    if (stop == careful::Stop::outgrow) {
      policy.outgrow(s);
      continue;  // and on with this code the other way
    }
    if (stop == careful::Stop::cleared) {
      // The next block starts after this group's filler.
      due_ = true;
      due_at_ = read_ + static_cast<std::uint64_t>(p - from_p) + (width - last_.bytes);
    }
    if (s.width != width) {
      // The rest of the group is filler.
      open_ = false;
      skip_ = width - last_.bytes;
    } else if (used_ == 8) {
      open_ = false;
    }
  }

  code_width_ = s.width;
  max_code_ = s.max_code;
  next_code_ = s.next;
  table_frozen_ = s.frozen;
  block_start_ = s.block_start;
  prev_ = s.prev;
  old_code_ = s.old_code;
  longest_ = s.longest;
  block_codes_ = s.recorded;
  block_at_ = policy.block_at;
  outgrown_ = policy.outgrown_block;
  cur_ = s.at;
  failed_ = failed;
  read_ += static_cast<std::uint64_t>(p - from_p);
  return p;
}

}  // namespace vossel::lzw
