// The parallel compressor on chunk layouts other than the 1 MiB one (the
// test-only ParallelOptions): the shortest last block a chunk may end in,
// the clear code that goes out one width wider when the reader widens on
// the chunk's last code, a block that starts exactly 64 KiB before the end
// of a chunk, the chunks done on the calling thread, filler that never
// comes from an earlier stream, and refused memory. The public API's tests
// (tests/api/parallel_compress_test.cpp) have the 1 MiB layout.
#include <gtest/gtest.h>

#include <vector>

#include "compress/parallel_compress.h"
#include "engine_support.h"
#include "layout_support.h"

namespace vossel::lzw::test {
namespace {

Settings on_threads(int maxbits, unsigned threads) {
  Settings s = settings_for(maxbits, true);
  s.threads = threads;
  return s;
}

// One stream through `c`: the input whole, the output through 64 KiB of
// room at a time.
Conversion parallel_run(ParallelCompressor& c, std::span<const std::uint8_t> input, const Settings& s) {
  Conversion run;
  c.start(s);
  std::vector<std::uint8_t> room(std::size_t{1} << 16);
  const auto keep = [&](const Step& step) {
    run.output.insert(run.output.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.written));
    return step.state;
  };
  while (!input.empty()) {
    const Step step = c.update(input, room);
    input = input.subspan(step.read);
    if (keep(step) == State::failed) break;
  }
  while (keep(c.finish(room)) == State::needs_room) {
  }
  run.status = c.status();
  run.bytes_in = c.bytes_in();
  run.bytes_out = c.bytes_out();
  return run;
}

// Decodes the stream, and the codes from each chunk's start on as a stream
// of their own; returns the chunk ends that the clear codes show.
std::vector<ClearCode> expect_chunks_decode(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> input,
                                            int maxbits, std::size_t chunk_size) {
  Bytes back;
  EXPECT_EQ(vossel::decompress(stream, back, settings_for(maxbits, true)).status, Status::ok);
  EXPECT_TRUE(back == Bytes(input.begin(), input.end()));
  std::vector<ClearCode> ends;
  const std::span<const std::uint8_t> codes = stream.subspan(3);
  for (const ClearCode& c : clear_codes(codes, maxbits)) {
    if (c.output % chunk_size != 0) continue;
    ends.push_back(c);
    Bytes rest;
    EXPECT_EQ(vossel::decompress(codes.subspan(c.next), rest, settings_for(maxbits, true, true)).status, Status::ok);
    const std::span<const std::uint8_t> plain = input.subspan(c.output);
    EXPECT_TRUE(rest == Bytes(plain.begin(), plain.end())) << "from " << c.output;
  }
  EXPECT_EQ(ends.size(), (input.size() - 1) / chunk_size);
  return ends;
}

TEST(ParallelCompressLayout, ZerosOfTheShortestLastBlockEndTheirChunkAtTenBits) {
  // A block's n-th code stands for n bytes at most, as with zeros: 255
  // codes take up to 32,640 bytes, and one byte more makes a 256th code.
  EXPECT_EQ(reference_encode(Bytes(kShortestWideBlock - 1, 0), 16, true).codes.size(), 255u);
  EXPECT_EQ(reference_encode(Bytes(kShortestWideBlock, 0), 16, true).codes.size(), 256u);

  // Chunks of zeros, each a single block. Of the first two sizes the last
  // code is the 256th (the reader's entry for it takes code 511, and it
  // reads the clear at 10 bits although that code went out at 9); of the
  // third it is the 257th, at 10 bits already; the fourth has its clear at
  // 11 bits after the same thing happens at code 1023.
  struct Case {
    std::size_t chunk;
    unsigned clear_width;
  };
  for (const Case& c : {Case{kShortestWideBlock, 10}, Case{32'896, 10}, Case{32'897, 10}, Case{294'529, 11}}) {
    SCOPED_TRACE(testing::Message() << "chunks of " << c.chunk);
    const Bytes zeros(3 * c.chunk + 1, 0);
    ParallelCompressor fresh(heap_allocator(), {.chunk_size = c.chunk, .keep_full_tail = c.chunk, .use_threads = false});
    const Conversion run = parallel_run(fresh, zeros, on_threads(16, 2));
    const std::vector<ClearCode> ends = expect_chunks_decode(run.output, zeros, 16, c.chunk);
    for (const ClearCode& end : ends) EXPECT_EQ(end.width, c.clear_width);

    // The same bytes on threads from an object whose code writer has made
    // groups of every width before: no filler comes from that stream.
    ParallelCompressor used(heap_allocator(), {.chunk_size = c.chunk, .keep_full_tail = c.chunk});
    parallel_run(used, random_bytes(5 * c.chunk, 9), on_threads(16, 3));
    EXPECT_TRUE(parallel_run(used, zeros, on_threads(16, 3)).output == run.output);
  }
}

TEST(ParallelCompressLayout, AFullTableIsClearedForABlockThatStartsExactlyTheTailBeforeTheChunkEnd) {
  // A block holds the same codes wherever it starts, so a 12-bit block of
  // noise repeated makes blocks of the same length L one after another.
  const Bytes noise = random_bytes(20'000, 5);
  const std::size_t block = reference_encode(noise, 12, true).block_starts.at(0);
  constexpr std::size_t kBlocks = 4;
  Bytes input;
  for (std::size_t i = 0; i < kBlocks; ++i) input.insert(input.end(), noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(block));
  // Then zeros: the block before the end of the chunk is as short in codes
  // as a block of its length can be; and a second chunk.
  input.insert(input.end(), kKeepFullTail + 1000, 0);
  const Bytes more = random_bytes(3000, 6);
  input.insert(input.end(), more.begin(), more.end());

  // The block after the last clear starts at kBlocks * L: exactly the tail
  // before the end of the chunk (cleared), or a byte less (kept full).
  for (const bool cleared : {true, false}) {
    SCOPED_TRACE(cleared ? "cleared" : "kept full");
    const std::size_t chunk = kKeepFullTail + kBlocks * block - (cleared ? 0 : 1);
    ParallelCompressor c(heap_allocator(), {.chunk_size = chunk});
    const Conversion run = parallel_run(c, input, on_threads(12, 2));
    expect_chunks_decode(run.output, input, 12, chunk);
    std::vector<std::uint64_t> starts;
    for (const ClearCode& clear : clear_codes(std::span(run.output).subspan(3), 12))
      if (clear.output < chunk) starts.push_back(clear.output);
    std::vector<std::uint64_t> expected;
    for (std::size_t i = 1; i <= (cleared ? kBlocks : kBlocks - 1); ++i) expected.push_back(i * block);
    EXPECT_EQ(starts, expected);
  }
}

TEST(ParallelCompressLayout, SameBytesOnTheCallingThreadAndOnAnyNumberOfThreads) {
  Bytes input = word_text(150'000, 7);
  const Bytes noise = random_bytes(120'000, 8);
  input.insert(input.end(), noise.begin(), noise.end());
  input.insert(input.end(), 50'000, 0);
  for (const int maxbits : {12, 16}) {
    SCOPED_TRACE(testing::Message() << maxbits << " bits");
    const ParallelOptions small{.chunk_size = 40'000, .keep_full_tail = kShortestWideBlock};
    ParallelCompressor here(heap_allocator(), {.chunk_size = 40'000, .keep_full_tail = kShortestWideBlock,
                                              .use_threads = false});
    const Conversion expected = parallel_run(here, input, on_threads(maxbits, 4));
    EXPECT_EQ(expected.status, Status::ok);
    EXPECT_EQ(expected.bytes_in, input.size());
    EXPECT_EQ(expected.bytes_out, expected.output.size());
    expect_chunks_decode(expected.output, input, maxbits, small.chunk_size);
    ParallelCompressor threaded(heap_allocator(), small);
    for (const unsigned threads : {2u, 7u, 0u}) {
      EXPECT_TRUE(parallel_run(threaded, input, on_threads(maxbits, threads)).output == expected.output)
          << threads << " threads";
    }
  }
}

TEST(ParallelCompressMemory, ARefusedTableIsNoMemoryAndLeavesNothingBehind) {
  const Bytes input = word_text(5 * 40'000 + 10, 11);
  const ParallelOptions small{.chunk_size = 40'000, .keep_full_tail = kShortestWideBlock};
  Bytes expected;
  {
    ParallelCompressor c(heap_allocator(), small);
    expected = parallel_run(c, input, on_threads(16, 3)).output;
  }
  // Three engines for three threads, of two tables each, had in turn as
  // the chunks go out: the first at reserve(), before anything is written.
  for (int refused = 0; refused < 6; ++refused) {
    SCOPED_TRACE(testing::Message() << "request " << refused << " refused");
    RecordingAllocator allocator;
    {
      ParallelCompressor c(allocator, small);
      allocator.refuse_request(refused);
      const Conversion failed = parallel_run(c, input, on_threads(16, 3));
      EXPECT_EQ(failed.status, Status::no_memory);
      EXPECT_EQ(c.state(), State::failed);
      EXPECT_EQ(allocator.requested.size(), static_cast<std::size_t>(refused) + 1);
      if (refused < 2) {
        EXPECT_TRUE(failed.output.empty());
      }
      // Usable again once the memory is there.
      EXPECT_TRUE(parallel_run(c, input, on_threads(16, 3)).output == expected);
      allocator.refuse_request(0);
      c.start(on_threads(16, 3));
      EXPECT_EQ(c.reserve(), Status::ok) << "the tables are kept";
    }
    EXPECT_EQ(allocator.live_blocks(), 0u);
    EXPECT_EQ(allocator.guard_damage, 0);
  }
  // reserve() says so before the first update().
  RecordingAllocator allocator;
  ParallelCompressor c(allocator, small);
  c.start(on_threads(16, 3));
  allocator.refuse_request(0);
  EXPECT_EQ(c.reserve(), Status::no_memory);
  EXPECT_EQ(c.update(input, {}).state, State::failed);
}

}  // namespace
}  // namespace vossel::lzw::test
