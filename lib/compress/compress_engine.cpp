#include "compress/compress_engine.h"

#include <algorithm>
#include <cassert>

namespace vossel::lzw {

void CompressEngine::start(const Settings& settings) {
  settings_ = settings;
  code_limit_ = compress_code_limit(settings.maxbits);
  code_width_ = INIT_BITS;
  max_code_ = 511;
  next_code_ = first_free_code(settings.block_mode);
  have_pending_ = false;
  header_written_ = !settings.header;
  bytes_in_ = 0;
  header_bytes_ = 0;
  taken_ = used_ = 0;
  clear_until_ = UINT64_MAX;
  writer_.start_run();
}

void CompressEngine::start_chunk(const Settings& settings, std::uint64_t clear_until) {
  start(settings);
  clear_until_ = clear_until;
  writer_ = CodeWriter();
}

bool CompressEngine::reserve() { return index_.reserve(settings_.maxbits); }

void CompressEngine::take(std::size_t n) {
  taken_ += n;
  if (taken_ == used_) taken_ = used_ = 0;
}

void CompressEngine::make_room() {
  if (taken_ == 0) return;
  std::copy(area_ + taken_, area_ + used_, area_);
  used_ -= taken_;
  taken_ = 0;
}

const std::uint8_t* CompressEngine::compress(const std::uint8_t* p, const std::uint8_t* const end) {
  make_room();
  call_start_ = p;
  call_offset_ = bytes_in_;
  std::uint8_t* out = area_ + used_;
  if (!header_written_) {
    *out++ = MAGIC_1;
    *out++ = MAGIC_2;
    *out++ = flag_byte(settings_);
    header_bytes_ = HEADER_SIZE;
    header_written_ = true;
  }

  StringIndex& index = index_;
  CodeWriter& w = writer_;
  const bool block_mode = settings_.block_mode;
  const std::uint32_t code_limit = code_limit_;
  const std::uint32_t first_free = first_free_code(block_mode);
  unsigned code_width = code_width_;
  std::uint32_t max_code = max_code_;
  std::uint32_t next_code = next_code_;
  StringIndex::Handle pending = pending_;
  bool have_pending = have_pending_;

  // The input goes in pieces small enough that what they make fits the
  // area: a byte writes at most three codes (at the end of a block), codes
  // take at most two bytes each, and the groups closed early by width
  // changes add little, so a third of the free room always suffices.
  for (;;) {
    const auto room = static_cast<std::size_t>(area_ + kArea - out);
    const std::size_t piece = std::min(static_cast<std::size_t>(end - p), (room - kEndRoom) / 3);
    if (room <= kEndRoom || piece == 0) break;
    const std::uint8_t* const stop = p + piece;
    bytes_in_ += piece;
    if (!have_pending) {
      pending = StringIndex::handle_of(*p++);
      have_pending = true;
    }
    while (p != stop) {
      const std::uint8_t byte = *p++;
      // Should this string be new, the next one starts with this byte.
      if (p != end) index.prefetch_pair(byte, *p);
      StringIndex::Place place{};
      const StringIndex::Handle found = index.find(pending, byte, place);
      if (found != 0) {
        pending = found;
        continue;
      }

      w.write_code(out, static_cast<std::uint16_t>(StringIndex::code_of(pending)), code_width);
      if (next_code <= code_limit) {
        index.insert(place, pending, byte, next_code);
        if (next_code > max_code) {
          max_code = 2 * max_code + 1;
          ++code_width;
        }
        ++next_code;
        pending = StringIndex::handle_of(byte);
      } else if (!block_mode || keeps_full_table(p)) {
        // Full table without clear codes, or too near the end of a chunk
        // for a block after a clear to reach 10-bit codes (see end_chunk):
        // keep using it as it stands.
        pending = StringIndex::handle_of(byte);
      } else {
        // Full table: the byte goes out as a literal at full width, then the
        // clear code, and a new block starts with the byte after it.
        w.write_code(out, byte, code_width);
        w.write_code(out, clear_code, code_width);
        index.clear();
        code_width = INIT_BITS;
        max_code = 511;
        next_code = first_free;
        if (p == stop) {
          have_pending = false;
          break;
        }
        pending = StringIndex::handle_of(*p++);
      }
    }
    assert(out <= area_ + kArea);
  }

  code_width_ = code_width;
  max_code_ = max_code;
  next_code_ = next_code;
  pending_ = pending;
  have_pending_ = have_pending;
  used_ = static_cast<std::size_t>(out - area_);
  return p;
}

bool CompressEngine::finish() {
  make_room();
  if (kArea - used_ < kEndRoom + HEADER_SIZE) return false;
  // An empty input gives the header alone.
  compress(nullptr, nullptr);
  std::uint8_t* out = area_ + used_;
  if (have_pending_) {
    writer_.write_code(out, static_cast<std::uint16_t>(StringIndex::code_of(pending_)), code_width_);
  }
  have_pending_ = false;
  writer_.flush(out);
  used_ = static_cast<std::size_t>(out - area_);
  return true;
}

bool CompressEngine::end_chunk() {
  make_room();
  if (kArea - used_ < kEndRoom) return false;
  std::uint8_t* out = area_ + used_;
  // A chunk that another follows holds at least the block after its last
  // clear (compress/parallel_compress.h), so a code is pending and the
  // width has grown past 9 bits by the clear code below; a clear read at 9
  // bits would not end its group.
  assert(have_pending_);
  writer_.write_code(out, static_cast<std::uint16_t>(StringIndex::code_of(pending_)), code_width_);
  // The reader makes an entry on reading that code, as on every code but a
  // block's first, and reads the next one wider when the entry takes the
  // last code of its width: the clear goes out at that width. With the
  // table full the reader makes no entry, or (at 16 bits) one that changes
  // no width.
  if (next_code_ <= code_limit_ && next_code_ > max_code_) {
    max_code_ = 2 * max_code_ + 1;
    ++code_width_;
  }
  assert(code_width_ > INIT_BITS);
  writer_.write_code(out, clear_code, code_width_);
  // The reader drops the rest of the group after a clear code read at more
  // than 9 bits; it goes out whole, its tail filler.
  writer_.end_group(out);
  have_pending_ = false;
  used_ = static_cast<std::size_t>(out - area_);
  return true;
}

}  // namespace vossel::lzw
