// What the tests of a Decompressor on worker threads share: the lowered
// thresholds of the parallel path (lib/decompress/parallel_decompress.h),
// binary test data, and streams built code by code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "decompress/parallel_decompress.h"
#include "test_support.h"

namespace vossel::lzw::test {

// The thresholds for one test, and the defaults again after it.
class Tuned {
 public:
  explicit Tuned(const ParallelTuning& t) { vossel::lzw::set_parallel_tuning(t); }
  ~Tuned() { vossel::lzw::set_parallel_tuning({}); }
  Tuned(const Tuned&) = delete;
  Tuned& operator=(const Tuned&) = delete;
};

// Workers from the first byte, with room for any segment here.
constexpr ParallelTuning kEager{.start_after = 0, .segment_room = 0, .max_segment = std::size_t{1} << 20};
// Workers after the first kilobytes, with room and input too small for
// many segments: their output is too large for a worker, or they are too
// long to be given to one, and the engine decodes them between segments
// the workers decode.
constexpr ParallelTuning kTight{.start_after = 3000, .segment_room = 16000, .max_segment = 7000};

// Records with counters and repeated fields: compressible, but less than
// text.
inline Bytes binary_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n + 16);
  for (std::uint32_t i = 0; out.size() < n; ++i) {
    const std::uint32_t fields[] = {i, i * 7, static_cast<std::uint32_t>(rng() & 0xFF), 0x464C457F};
    for (const std::uint32_t f : fields)
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(f >> (8 * b)));
  }
  out.resize(n);
  return out;
}

// Codes as the decoder reads them: each with the width it is read at, from
// the decoder's side of the code assignment.
class Builder {
 public:
  Builder(int maxbits, std::uint32_t seed) : maxbits_(maxbits), codes_(maxbits, true), rng_(seed) {
    codes_.start_block();
  }

  void code(std::uint32_t value) {
    list_.push_back({static_cast<std::uint16_t>(value), codes_.width});
    if (block_start_) {
      block_start_ = false;
    } else {
      codes_.assigned();
    }
  }
  void clear() {
    list_.push_back({256, codes_.width});
    codes_.start_block();
    block_start_ = true;
  }
  // `n` valid codes: bytes, codes of this block, and the next free one.
  void block(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto pick = static_cast<std::uint32_t>(rng_() % 4);
      if (block_start_ || pick == 0 || codes_.next == 257) {
        code(static_cast<std::uint32_t>(rng_() % 256));
      } else if (pick == 1) {
        code(codes_.next);  // the code being defined
      } else {
        code(static_cast<std::uint32_t>(257 + rng_() % (codes_.next - 257)));
      }
    }
  }
  // A code beyond the next free one.
  void invalid() { code(codes_.next + 1); }
  unsigned width() const { return codes_.width; }

  Bytes stream() const {
    Bytes out = {0x1F, 0x9D, static_cast<std::uint8_t>(0x80 | maxbits_)};
    ReferencePacker packer;
    packer.pack(list_, out);
    return out;
  }

 private:
  int maxbits_;
  DecoderCodes codes_;
  std::mt19937 rng_;  // raw output only: the same everywhere
  std::vector<Code> list_;
  bool block_start_ = true;
};

}  // namespace vossel::lzw::test
