/*
 * Hands out heap blocks framed by guard bytes, and drives a compression or decompression engine
 * through one whole input. Allocation enters each block in a map from user pointer to size, and
 * release looks it up there to recognise the block and find its rear guard. Both engine runs
 * start, reserve, then alternate between feeding input and draining output into the result.
 */
#include "engine_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "compress/compress_engine.h"
#include "decompress/decompress_engine.h"

namespace vossel::lzw::test {

RecordingAllocator::~RecordingAllocator() {
  // Blocks still held belong to a CodeTables that outlived this allocator,
  // which the tests never do; release them anyway.
  for (auto& [p, size] : live_) std::free(static_cast<std::uint8_t*>(p) - kGuard);
}

void* RecordingAllocator::alloc_block(std::size_t count, std::size_t size) {
  const std::size_t bytes = count * size;
  requested.push_back(bytes);
  // Counts down to one refusal: from 2, two requests pass and the third fails, leaving -1, so
  // later requests pass again.
  if (refuse_in_ >= 0 && refuse_in_-- == 0) return nullptr;
  auto* raw = static_cast<std::uint8_t*>(std::malloc(bytes + 2 * kGuard));
  if (raw == nullptr) return nullptr;
  std::memset(raw, kGuardByte, kGuard);
  // For 100 bytes the block is 228 long: guard at 0, user bytes at 64, rear guard at 164.
  std::memset(raw + kGuard + bytes, kGuardByte, kGuard);
  void* user = raw + kGuard;
  live_[user] = bytes;
  return user;
}

void RecordingAllocator::free_block(void* block) {
  if (block == nullptr) return;
  auto it = live_.find(block);
  if (it == live_.end()) {
    ++guard_damage;  // not ours: as bad as a damaged guard
    return;
  }
  auto* raw = static_cast<std::uint8_t*>(block) - kGuard;
  // Copied out because erasing the entry below invalidates the iterator.
  const std::size_t bytes = it->second;
  const auto intact = [](const std::uint8_t* p) {
    return std::all_of(p, p + kGuard, [](std::uint8_t b) { return b == kGuardByte; });
  };
  if (!intact(raw) || !intact(raw + kGuard + bytes)) ++guard_damage;
  released.push_back(bytes);
  live_.erase(it);
  std::free(raw);
}

// ---------------------------------------------------------------------------

Conversion engine_compress(CompressEngine& engine, std::span<const std::uint8_t> input,
                           const Settings& s) {
  Conversion run;
  engine.start(s);
  if (!engine.reserve()) {
    run.status = Status::no_memory;
    return run;
  }
  const auto take = [&] {
    const std::span<const std::uint8_t> made = engine.output();
    run.output.insert(run.output.end(), made.begin(), made.end());
    engine.take(made.size());
  };
  const std::uint8_t* p = input.data();
  const std::uint8_t* const end = p + input.size();
  while (p != end) {
    p = engine.compress(p, end);
    take();
  }
  while (!engine.finish()) take();
  // The finish() call that ends the loop may itself have left output.
  take();
  run.bytes_in = engine.bytes_in();
  run.bytes_out = run.output.size();
  // Empty input stays ok even if a header was written, and so does output exactly as long as the
  // input.
  if (run.bytes_in > 0 && run.bytes_out > run.bytes_in) run.status = Status::no_savings;
  return run;
}

Conversion engine_decompress(DecompressEngine& engine, std::span<const std::uint8_t> codes,
                             int maxbits, bool block) {
  Conversion run;
  engine.start(maxbits, block);
  if (!engine.reserve()) {
    run.status = Status::no_memory;
    return run;
  }
  const std::uint8_t* p = codes.data();
  const std::uint8_t* const end = p + codes.size();
  for (;;) {
    const std::uint8_t* const q = engine.decode(p, end, std::size_t{1} << 16);
    const std::span<const std::uint8_t> made = engine.output();
    run.output.insert(run.output.end(), made.begin(), made.end());
    engine.take(made.size());
    // A call that takes no input but yields output must go on. On failure p is not advanced, so
    // bytes_in leaves out that call's input, though its output is kept.
    if (engine.failed() || (q == p && made.empty())) break;
    p = q;
  }
  run.bytes_in = static_cast<std::uint64_t>(p - codes.data());
  run.bytes_out = run.output.size();
  run.status = engine.failed() ? Status::bad_token : engine.cut_short() ? Status::truncated : Status::ok;
  return run;
}

}  // namespace vossel::lzw::test
