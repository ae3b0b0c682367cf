// The LZW compressor, fed in pieces.
//
// The engine keeps everything a stream needs between pieces: the pending
// string, the width, the next code and the code writer, whose group buffer
// carries over from one stream to the next as the stream format requires
// (it is the source of filler). Compressed bytes collect in an area of the
// engine's own, which the caller empties as it can; the engine takes input
// only while that area has room for what the input can make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/code_io.h"
#include "common/format.h"
#include "common/memory.h"
#include "compress/string_index.h"

namespace vossel::lzw {

class CompressEngine {
 public:
  explicit CompressEngine(BlockAllocator& allocator = heap_allocator()) : index_(allocator) {}

  // A new stream with `settings` (maxbits MINBITS..MAXBITS); anything of the
  // last one still held is dropped.
  void start(const Settings& settings);
  // The string index for the settings; false when it cannot be had.
  bool reserve();
  // Compresses bytes from [p, end) and returns the first one not taken: all
  // of them, unless the output area fills up first.
  const std::uint8_t* compress(const std::uint8_t* p, const std::uint8_t* end);
  // Writes the end of the stream: the last code and the last group, cut.
  // False while the output area has too little room; empty it and retry.
  bool finish();

  // A chunk of the parallel layout (compress/parallel_compress.h) instead
  // of a whole stream: as start(), but with a group buffer of zeros, so that
  // the filler does not depend on what the engine compressed before, and a
  // full table is cleared only while the block after the clear would start
  // at input offset `clear_until` or before; later it is kept as it stands.
  void start_chunk(const Settings& settings, std::uint64_t clear_until);
  // Ends a chunk that another one follows: the last code, a clear code at
  // the width the reader then reads, and the rest of that group as filler,
  // so that the next chunk starts on a group boundary with 9-bit codes.
  // False while the output area has too little room, as for finish().
  bool end_chunk();

  // Compressed bytes not yet taken, and taking them.
  std::span<const std::uint8_t> output() const { return {area_ + taken_, used_ - taken_}; }
  void take(std::size_t n);

  std::uint64_t bytes_in() const { return bytes_in_; }
  // Every stream byte made so far, taken or not.
  std::uint64_t bytes_made() const { return header_bytes_ + writer_.bytes_out(); }

 private:
  // Room the end of a stream may need: a code, a group closed by a width
  // change and the cut last group.
  static constexpr std::size_t kEndRoom = 64;
  static constexpr std::size_t kArea = std::size_t{64} << 10;

  void make_room();
  // Whether a full table stays as it is rather than being cleared for a
  // block that would start at `next`, a byte of this compress() call's
  // input (see start_chunk).
  bool keeps_full_table(const std::uint8_t* next) const {
    return call_offset_ + static_cast<std::uint64_t>(next - call_start_) > clear_until_;
  }

  Settings settings_{};
  StringIndex index_;
  CodeWriter writer_;
  std::uint32_t code_limit_ = 0;
  unsigned code_width_ = INIT_BITS;
  std::uint32_t max_code_ = 511;
  std::uint32_t next_code_ = 0;  // may pass code_limit_ by one
  // The string so far, as the index gives it (StringIndex::code_of() has
  // its code).
  StringIndex::Handle pending_ = 0;
  // False at the start and right after a clear: the next byte starts the
  // string afresh.
  bool have_pending_ = false;
  bool header_written_ = false;
  std::uint64_t clear_until_ = UINT64_MAX;
  const std::uint8_t* call_start_ = nullptr;  // the input of this compress() call
  std::uint64_t call_offset_ = 0;             // and its offset in the stream
  std::uint64_t bytes_in_ = 0;
  std::uint64_t header_bytes_ = 0;

  std::size_t taken_ = 0;
  std::size_t used_ = 0;
  std::uint8_t area_[kArea];
};

}  // namespace vossel::lzw
