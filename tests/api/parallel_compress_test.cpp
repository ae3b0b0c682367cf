// Compression on several threads (Settings::threads other than 1): the
// stream of 1 MiB chunks decodes with the one-thread Decompressor at every
// width; its bytes depend on neither the threads nor the pieces; an input
// of one chunk gives the one-thread stream, and so does the last chunk of
// a longer one; every chunk starts on a group boundary, even after a chunk
// of zeros; a full table is cleared only while 64 KiB of a chunk remain;
// and the object can be reset or destroyed with chunks in flight. The
// suites' names begin with Api so that the ThreadSanitizer run
// (scripts/sanitize.sh) has them.
#include <vossel/vossel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "layout_support.h"
#include "test_support.h"

namespace vossel::lzw::test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

Settings on_threads(int maxbits, unsigned threads, bool header = true) {
  Settings s = settings_for(maxbits, true, !header);
  s.threads = threads;
  return s;
}

// Text with stretches of noise, so that the table fills and is cleared at
// every width and the chunks end in text and in noise.
const Bytes& mixed() {
  static const Bytes bytes = [] {
    Bytes b;
    for (std::uint32_t seed = 1; b.size() < 3 * kMiB + 12345; ++seed) {
      const Bytes piece = seed % 3 == 0 ? random_bytes(150'000, seed) : word_text(300'000, seed);
      b.insert(b.end(), piece.begin(), piece.end());
    }
    b.resize(3 * kMiB + 12345);
    return b;
  }();
  return bytes;
}

Bytes one_thread(std::span<const std::uint8_t> input, Settings s) {
  s.threads = 1;
  Bytes out;
  vossel::compress(input, out, s);
  return out;
}

Bytes parallel(std::span<const std::uint8_t> input, const Settings& s) {
  Bytes out;
  const Result r = vossel::compress(input, out, s);
  EXPECT_TRUE(r.complete()) << describe(r.status);
  return out;
}

TEST(ApiParallelCompress, RoundTripsAtEveryWidthAndOneChunkIsTheOneThreadStream) {
  const Bytes& data = mixed();
  for (int maxbits = 12; maxbits <= 16; ++maxbits) {
    // One of each, kept from one size to the next.
    Compressor compressor;
    Decompressor decompressor;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kMiB - 1, kMiB, kMiB + 1, data.size()}) {
      SCOPED_TRACE(testing::Message() << maxbits << " bits, " << size << " bytes");
      const std::span<const std::uint8_t> input(data.data(), size);
      const Conversion run = compress_run(compressor, input, on_threads(maxbits, 2));
      ASSERT_EQ(run.problem, "");
      EXPECT_EQ(run.status, size > 0 && run.output.size() > size ? Status::no_savings : Status::ok);
      if (size <= kMiB) {
        EXPECT_TRUE(run.output == one_thread(input, on_threads(maxbits, 1)));
      }
      const Conversion back = decompress_run(decompressor, run.output, settings_for(maxbits, true));
      ASSERT_EQ(back.problem, "");
      EXPECT_EQ(back.status, Status::ok);
      EXPECT_TRUE(back.output == Bytes(input.begin(), input.end()));
    }
  }
}

TEST(ApiParallelCompress, BytesDependOnNeitherTheThreadsNorThePieces) {
  Bytes data = mixed();
  data.insert(data.end(), kMiB / 2, 0);
  for (const int maxbits : {12, 16}) {
    for (const bool header : {true, false}) {
      SCOPED_TRACE(testing::Message() << maxbits << " bits, header " << header);
      const Bytes expected = parallel(data, on_threads(maxbits, 2, header));
      for (const unsigned threads : {3u, 8u, 0u}) {
        EXPECT_TRUE(parallel(data, on_threads(maxbits, threads, header)) == expected) << threads << " threads";
      }
      // Pieces and room of every size, on one Compressor after a stream of
      // another thread count.
      Compressor compressor;
      const Feed feeds[] = {{.piece = 300'000, .room = 70'000, .seed = 7}, {.piece = 4096, .room = 3 * kMiB}};
      unsigned threads = 5;
      for (const Feed& feed : feeds) {
        const Conversion run = compress_run(compressor, data, on_threads(maxbits, threads--, header), feed);
        EXPECT_EQ(run.problem, "");
        EXPECT_TRUE(run.output == expected) << "pieces of up to " << feed.piece;
      }
      // About as large as the one-thread stream (smaller, here, where the
      // fresh tables of the chunks suit the changing data better).
      const double ratio = static_cast<double>(expected.size()) /
                           static_cast<double>(one_thread(data, on_threads(maxbits, 1, header)).size());
      EXPECT_NEAR(ratio, 1.0, 0.01);
    }
  }
}

TEST(ApiParallelCompress, WithoutBlockModeTheStreamStaysTheOneThreadStream) {
  const Bytes& data = mixed();
  for (const int maxbits : {12, 16}) {
    Settings s = settings_for(maxbits, false);
    s.threads = 4;
    EXPECT_TRUE(parallel(data, s) == one_thread(data, s)) << maxbits << " bits";
  }
}

// ---------------------------------------------------------------------------
// The chunks in the stream.

struct Layout {
  std::vector<ClearCode> ends;   // the clear codes that end chunks
  std::vector<ClearCode> inner;  // the others
};

// Clears with a whole number of chunks before them end chunks: one inside a
// chunk comes at least 64 KiB before its end.
Layout layout_of(std::span<const std::uint8_t> codes, int maxbits) {
  Layout l;
  for (const ClearCode& c : clear_codes(codes, maxbits)) (c.output % kMiB == 0 ? l.ends : l.inner).push_back(c);
  return l;
}

struct ChunkCase {
  const char* name;
  Bytes input;
  int maxbits;
};

TEST(ApiParallelCompress, EveryChunkStartsOnAGroupBoundaryAndTheLastIsTheOneThreadStream) {
  const ChunkCase cases[] = {
      // The fewest codes for their bytes: a chunk's single block is as short
      // in codes as a block can be.
      {"zeros", Bytes(3 * kMiB + 5, 0), 16},
      // Clears all through the chunks, and a full table kept to their end.
      {"noise", random_bytes(2 * kMiB + 100, 3), 12},
      {"mixed", mixed(), 14},
      {"mixed", mixed(), 16},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", " << c.maxbits << " bits");
    const Bytes stream = parallel(c.input, on_threads(c.maxbits, 3));
    const std::span<const std::uint8_t> codes = std::span(stream).subspan(3);
    const Layout layout = layout_of(codes, c.maxbits);
    const std::size_t chunks = (c.input.size() + kMiB - 1) / kMiB;
    ASSERT_EQ(layout.ends.size(), chunks - 1);
    for (std::size_t k = 1; k < chunks; ++k) {
      const ClearCode& end = layout.ends[k - 1];
      ASSERT_EQ(end.output, k * kMiB);
      // A clear read at 9 bits would not end its group.
      EXPECT_GT(end.width, 9u) << "chunk " << k;
      // From here on the codes are a stream of their own, without header.
      const std::span<const std::uint8_t> rest = codes.subspan(end.next);
      const std::span<const std::uint8_t> plain = std::span(c.input).subspan(k * kMiB);
      Bytes decoded;
      EXPECT_EQ(vossel::decompress(rest, decoded, settings_for(c.maxbits, true, true)).status, Status::ok);
      EXPECT_TRUE(decoded == Bytes(plain.begin(), plain.end())) << "from chunk " << k;
      if (k + 1 == chunks) {
        EXPECT_TRUE(Bytes(rest.begin(), rest.end()) == one_thread(plain, settings_for(c.maxbits, true, true)))
            << "the last chunk";
      }
    }
    if (std::string_view(c.name) == "zeros") {
      EXPECT_TRUE(layout.inner.empty());
    }
  }
}

TEST(ApiParallelCompress, AFullTableIsClearedOnlyWhileAtLeast64KiBOfTheChunkRemain) {
  // Noise fills a 12-bit table every few kilobytes.
  const Bytes noise = random_bytes(3 * kMiB, 4);
  const Bytes stream = parallel(noise, on_threads(12, 2));
  const Layout layout = layout_of(std::span(stream).subspan(3), 12);
  ASSERT_EQ(layout.ends.size(), 2u);
  constexpr std::uint64_t kTail = 64 << 10;
  // The start of each chunk's last block, and its longest other block.
  std::uint64_t last[3] = {0, kMiB, 2 * kMiB};
  std::uint64_t longest[3] = {0, 0, 0};
  for (const ClearCode& c : layout.inner) {
    // The block after the clear starts after the literal before it.
    const std::uint64_t k = c.output / kMiB;
    longest[k] = std::max(longest[k], c.output - last[k]);
    last[k] = c.output;
  }
  for (std::uint64_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(testing::Message() << "chunk " << k);
    ASSERT_GT(longest[k], 0u);
    const std::uint64_t kept = (k + 1) * kMiB - last[k];
    EXPECT_GE(kept, kTail);
    // Not cleared for the last time much earlier than that: a longer block
    // would have been full and cleared itself.
    EXPECT_LT(kept, kTail + 2 * longest[k]);
  }
  // The last chunk clears as the one-thread stream does, to its end.
  EXPECT_LT(3 * kMiB - last[2], kTail);
}

TEST(ApiParallelCompress, ResetOrDestroyedWithChunksInFlight) {
  const Bytes& data = mixed();
  std::vector<std::uint8_t> room(1000);
  {
    Compressor compressor(on_threads(16, 4));
    // All the input taken, most of it in flight: the window holds it.
    std::span<const std::uint8_t> rest(data);
    while (!rest.empty()) {
      const Step step = compressor.update(rest, room);
      rest = rest.subspan(step.read);
      if (step.read == 0) break;
    }
    EXPECT_GT(compressor.bytes_in(), 2 * kMiB);
    // A new stream on the same object, then one left in flight at its end.
    const Conversion run = compress_run(compressor, data, on_threads(16, 4));
    EXPECT_EQ(run.problem, "");
    EXPECT_TRUE(run.output == parallel(data, on_threads(16, 2)));
    compressor.update(data, room);
  }
  // A Compressor moved with its chunks in flight goes on from where it was.
  Compressor first(on_threads(13, 3));
  const Step step = first.update(std::span(data).first(2 * kMiB + 1), room);
  Compressor moved(std::move(first));
  const Conversion rest = run_on(moved, std::span(data).subspan(step.read));
  EXPECT_EQ(rest.problem, "");
  Bytes stream(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.written));
  stream.insert(stream.end(), rest.output.begin(), rest.output.end());
  EXPECT_TRUE(stream == parallel(data, on_threads(13, 2)));
}

}  // namespace
}  // namespace vossel::lzw::test
