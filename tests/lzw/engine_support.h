// What the engine tests need of the engines themselves: a block allocator
// that records and refuses requests, and runs of the engines alone with
// it. The rest of the helpers, in test_support.h, use the public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "common/format.h"
#include "common/memory.h"
#include "test_support.h"

namespace vossel::lzw {
class CompressEngine;
class DecompressEngine;
}  // namespace vossel::lzw

namespace vossel::lzw::test {

// Gives real blocks, records every request and release by size, refuses the
// request with a given number, and surrounds each block with guard bytes
// that are checked when it is released (a cheap overrun detector).
class RecordingAllocator final : public BlockAllocator {
 public:
  ~RecordingAllocator() override;
  void* alloc_block(std::size_t count, std::size_t size) override;
  void free_block(void* block) override;

  // Refuses the n-th request from now (0 = the next one); -1 refuses none.
  void refuse_request(int n) { refuse_in_ = n; }
  // Forgets what was recorded so far (live blocks stay known).
  void clear_log() {
    requested.clear();
    released.clear();
  }
  std::size_t live_blocks() const { return live_.size(); }

  std::vector<std::size_t> requested;  // bytes of each request, refused ones included
  std::vector<std::size_t> released;   // bytes of each released block
  int guard_damage = 0;                // released blocks whose guards were overwritten

 private:
  static constexpr std::size_t kGuard = 64;
  static constexpr std::uint8_t kGuardByte = 0xA5;
  std::map<void*, std::size_t> live_;  // user pointer -> size
  int refuse_in_ = -1;
};


// The engines alone, for the tests that give them an allocator: the input
// in one piece, the output taken as it comes. The statuses are those the
// objects give: no_memory when reserve() fails, and for decompression of
// the codes after the header bad_token or truncated.
Conversion engine_compress(CompressEngine& engine, std::span<const std::uint8_t> input,
                           const Settings& s);
Conversion engine_decompress(DecompressEngine& engine, std::span<const std::uint8_t> codes,
                             int maxbits, bool block);


}  // namespace vossel::lzw::test
