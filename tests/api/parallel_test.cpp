// A Decompressor with threads other than 1 against the one-thread pull
// function: the same bytes, the same status and the same counts for
// streams from the compressor at every width, for hand-made streams with
// clear codes at 9 bits, invalid codes in late segments and cuts anywhere,
// fed in pieces of odd sizes into room of odd sizes. The thresholds of the
// parallel path are lowered (lib/decompress/parallel_decompress.h), so that
// streams of a few kilobytes have their segments decoded on the workers,
// and output too large for a worker's room and segments longer than a
// worker is given take the engine's way back to the workers. Streams of
// the parallel layout have all their segments decoded on the workers
// without a wrong guess, the ends found ahead are those decoding proves,
// and a length that misleads the guesses is given up.
#include <vossel/vossel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "decompress/parallel_decompress.h"
#include "decompress/scan.h"
#include "decompress/segment.h"
#include "layout_support.h"
#include "parallel_support.h"
#include "test_support.h"

namespace {

using vossel::Settings;
using vossel::Status;
using Bytes = std::vector<std::uint8_t>;
namespace lt = vossel::lzw::test;
using vossel::lzw::ParallelTuning;
using lt::Builder;
using lt::binary_bytes;
using lt::kEager;
using lt::kTight;
using lt::Tuned;

constexpr unsigned kThreads[] = {2, 3, 8};

// Decodes `stream` with one thread through the pull function and with each
// of kThreads through a Decompressor fed as `feed` says, and expects the
// same from each; with `on_workers`, also that the workers decoded some of
// its segments, so that a parallel path that never starts cannot pass.
void expect_same_as_one_thread(std::span<const std::uint8_t> stream, Settings s, lt::Feed feed,
                               bool on_workers) {
  Bytes expected;
  s.threads = 1;
  const vossel::Result r = vossel::decompress(stream, expected, s);
  feed.lagging = true;
  for (const unsigned threads : kThreads) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    s.threads = threads;
    vossel::Decompressor d(s);
    const std::uint64_t before = vossel::lzw::segments_from_workers();
    const lt::Conversion run = lt::decompress_run(d, stream, s, feed);
    EXPECT_EQ(vossel::lzw::segments_from_workers() > before, on_workers);
    EXPECT_EQ(run.problem, "");
    EXPECT_EQ(run.status, r.status);
    EXPECT_TRUE(run.output == expected) << run.output.size() << " bytes, one thread " << expected.size();
    EXPECT_EQ(run.bytes_out, r.bytes_out);
    // An invalid code stops the reading somewhere in its group.
    if (r.status != Status::bad_token) {
      EXPECT_EQ(run.bytes_in, r.bytes_in);
    }
    // The caller's threads stay in the stream's settings.
    if (run.stream_settings) {
      EXPECT_EQ(run.stream_settings->threads, threads);
    }
  }
}

// ---------------------------------------------------------------------------
// Streams from the compressor.

struct Compressed {
  const char* name;
  int maxbits;
  bool block;
  char kind;  // t: text, b: binary, r: random
  std::size_t size;
  lt::Feed feed;
  const ParallelTuning* tuning;
  bool on_workers = true;  // some segments fit what the tuning gives a worker
};

void PrintTo(const Compressed& c, std::ostream* os) { *os << c.name; }

class CompressedStreams : public testing::TestWithParam<Compressed> {};

TEST_P(CompressedStreams, SameAsOneThread) {
  const Compressed& c = GetParam();
  const Tuned tuned(*c.tuning);
  const Bytes data = c.kind == 't'   ? lt::word_text(c.size, 11)
                     : c.kind == 'b' ? binary_bytes(c.size, 12)
                                     : lt::random_bytes(c.size, 13);
  const Settings s = lt::settings_for(c.maxbits, c.block);
  Bytes stream;
  ASSERT_TRUE(vossel::compress(data, stream, s).complete());
  expect_same_as_one_thread(stream, s, c.feed, c.on_workers);
}

constexpr std::size_t kWhole = SIZE_MAX;
constexpr std::size_t k64K = std::size_t{1} << 16;

INSTANTIATE_TEST_SUITE_P(
    ApiParallel, CompressedStreams,
    testing::Values(
        Compressed{"text_12_bytes_one_at_a_time", 12, true, 't', 150'000, {.piece = 1, .room = 4093}, &kEager},
        Compressed{"binary_13_pieces_of_7", 13, true, 'b', 200'000, {.piece = 7, .room = 1}, &kEager},
        Compressed{"random_14_random_pieces", 14, true, 'r', 150'000, {.piece = 7000, .room = 9000, .seed = 5},
                   &kEager},
        Compressed{"text_15_pieces_of_64K", 15, true, 't', 2'000'000, {.piece = k64K, .room = k64K + 1}, &kEager},
        Compressed{"random_16_pieces_of_64K", 16, true, 'r', 1'000'000, {.piece = k64K, .room = 13}, &kEager},
        Compressed{"binary_16_whole", 16, true, 'b', 3'000'000, {.piece = kWhole, .room = k64K}, &kEager},
        // Each segment's output is too large for a worker's room.
        Compressed{"text_12_tight", 12, true, 't', 150'000, {.piece = 5, .room = 777}, &kTight, false},
        Compressed{"random_12_tight", 12, true, 'r', 100'000, {.piece = k64K, .room = k64K}, &kTight},
        // Segments of 115 KiB, longer than a worker is given.
        Compressed{"random_16_tight", 16, true, 'r', 400'000, {.piece = k64K, .room = k64K}, &kTight, false},
        // Segments of 12 KiB, also longer.
        Compressed{"binary_13_tight_random_sizes", 13, true, 'b', 200'000, {.piece = 3000, .room = 5000, .seed = 9},
                   &kTight, false},
        // Without block mode there are no segments: one thread decodes.
        Compressed{"text_16_no_block", 16, false, 't', 300'000, {.piece = 7, .room = 4093}, &kEager, false}),
    [](const testing::TestParamInfo<Compressed>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Streams of the parallel layout: chunks of 1 MiB, each with a short last
// block, so that after every chunk the length of the full blocks would be
// a wrong guess. The ends found ahead make every start given to a worker
// true, and every segment but the stream's last is decoded on one.

TEST(ApiParallelLayout, EverySegmentOnWorkersAndNoWrongGuess) {
  const Tuned tuned(kEager);
  for (const int maxbits : {12, 16}) {
    SCOPED_TRACE(testing::Message() << maxbits << " bits");
    Settings s = lt::settings_for(maxbits, true);
    s.threads = 4;
    const Bytes data = lt::word_text((std::size_t{7} << 19) + 1234, 21);
    Bytes stream;
    ASSERT_TRUE(vossel::compress(data, stream, s).complete());
    std::size_t ends = 0;  // of segments: clear codes read at more than 9 bits
    for (const lt::ClearCode& c : lt::clear_codes(std::span(stream).subspan(3), maxbits)) ends += c.width > 9;
    ASSERT_GT(ends, 4u);
    const std::uint64_t taken = vossel::lzw::segments_from_workers();
    const std::uint64_t wrong = vossel::lzw::wrong_guesses();
    expect_same_as_one_thread(stream, s, {.piece = k64K, .room = k64K + 3}, true);
    EXPECT_EQ(vossel::lzw::segments_from_workers() - taken, std::size(kThreads) * ends);
    EXPECT_EQ(vossel::lzw::wrong_guesses() - wrong, 0u);
  }
}

// Segments of one length, then pairs of segments that together have that
// length: the group before the guessed end of the first of each pair holds
// the clear code of the second, so each pair misleads the guess. After a
// few such wrong guesses the length is no longer used, and the rest of the
// pairs cost none.
TEST(ApiParallelLayout, MisleadingLengthGivenUp) {
  const Tuned tuned(kEager);
  // The bytes of a segment of n codes in a stream, from n = 260 on (more
  // than 9 bits).
  std::vector<std::size_t> bytes_of(1300);
  for (std::size_t n = 260; n < bytes_of.size(); ++n) {
    Builder b(12, 1);
    b.block(n);
    b.clear();
    b.block(1);
    const Bytes one = b.stream();
    bytes_of[n] = lt::clear_codes(std::span(one).subspan(3), 12).at(0).next;
  }
  std::size_t whole = 0, first = 0, second = 0;
  for (std::size_t n = 800; n < bytes_of.size() && whole == 0; ++n) {
    for (std::size_t m = 260; m < 760 && whole == 0; ++m) {
      const auto k = std::find(bytes_of.begin() + 260, bytes_of.begin() + 760, bytes_of[n] - bytes_of[m]);
      if (k != bytes_of.begin() + 760) {
        whole = n;
        first = m;
        second = static_cast<std::size_t>(k - bytes_of.begin());
      }
    }
  }
  ASSERT_NE(whole, 0u);
  Builder b(12, 8);
  for (int i = 0; i < 4; ++i) {
    b.block(whole);
    b.clear();
  }
  for (int i = 0; i < 60; ++i) {
    b.block(first);
    b.clear();
    b.block(second);
    b.clear();
  }
  b.block(100);
  const Bytes stream = b.stream();
  const std::uint64_t taken = vossel::lzw::segments_from_workers();
  const std::uint64_t wrong = vossel::lzw::wrong_guesses();
  expect_same_as_one_thread(stream, lt::settings_for(12, true), {.piece = k64K, .room = k64K}, true);
  // Guessing stops once its wrong guesses pass a quarter of the segments
  // taken, and 16 more.
  const std::uint64_t runs = std::size(kThreads);
  EXPECT_LE(4 * (vossel::lzw::wrong_guesses() - wrong), vossel::lzw::segments_from_workers() - taken + runs * 20);
}

Bytes segments_with_nine_bit_clears(std::size_t segments, std::uint32_t seed);

// The segment ends that are found ahead by following the codes are the
// ones the workers' decoding proves, segment after segment, in streams of
// every width from the compressor on one thread and on several, with
// clear codes at 9 bits, and up to an invalid code, which both refuse.
TEST(ApiParallelLayout, ScannedEndsAreDecodedEnds) {
  struct Case {
    const char* name;
    int maxbits;
    Bytes stream;
  };
  std::vector<Case> cases;
  for (const int maxbits : {12, 14, 16}) {
    for (const unsigned threads : {1u, 3u}) {
      Settings s = lt::settings_for(maxbits, true);
      s.threads = threads;
      for (const char kind : {'t', 'r'}) {
        const Bytes data = kind == 't' ? lt::word_text(std::size_t{5} << 19, 31) : lt::random_bytes(1'200'000, 32);
        Bytes stream;
        ASSERT_TRUE(vossel::compress(data, stream, s).complete());
        cases.push_back({"compressed", maxbits, stream});
      }
    }
  }
  cases.push_back({"nine_bit_clears", 12, segments_with_nine_bit_clears(24, 3)});
  Builder b(12, 4);
  for (std::size_t i = 0; i < 8; ++i) {
    b.block(700 + 37 * i);
    b.clear();
  }
  b.block(900);
  b.invalid();
  b.block(10);
  cases.push_back({"invalid_code", 12, b.stream()});

  vossel::lzw::SegmentScratch scratch;
  std::vector<std::uint8_t> out((std::size_t{4} << 20) + vossel::lzw::kSegmentSlack);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", " << c.maxbits << " bits, " << c.stream.size() << " bytes");
    const std::span<const std::uint8_t> codes = std::span(c.stream).subspan(3);
    std::size_t pos = 0, segments = 0;
    for (;;) {
      const std::span<const std::uint8_t> rest = codes.subspan(pos);
      const vossel::lzw::SegmentScan scan = vossel::lzw::scan_segment(rest.data(), rest.size(), c.maxbits);
      const vossel::lzw::SegmentEnd end =
          vossel::lzw::decode_segment(rest, c.maxbits, out.data(), out.size() - vossel::lzw::kSegmentSlack, scratch);
      if (end.kind != vossel::lzw::SegmentEnd::cleared) {
        // The last segment ends with the data, or at the invalid code.
        EXPECT_EQ(scan.kind, end.kind == vossel::lzw::SegmentEnd::bad_code ? vossel::lzw::SegmentScan::bad
                                                                            : vossel::lzw::SegmentScan::more)
            << "segment " << segments << " at " << pos;
        break;
      }
      ASSERT_EQ(scan.kind, vossel::lzw::SegmentScan::found) << "segment " << segments << " at " << pos;
      ASSERT_EQ(scan.next, end.next) << "segment " << segments << " at " << pos;
      pos += end.next;
      ++segments;
    }
    EXPECT_GE(segments, 3u);
  }
}

// ---------------------------------------------------------------------------
// Hand-made streams.


// Segments of 300 to 1,300 codes at 12 bits (the width passes 9 after 255
// codes), some of them several blocks joined by clear codes at 9 bits: in
// the middle of a group, as the last code of a group, and right after a
// block's first code.
Bytes segments_with_nine_bit_clears(std::size_t segments, std::uint32_t seed) {
  Builder b(12, seed);
  for (std::size_t i = 0; i < segments; ++i) {
    switch (i % 4) {
      case 1: b.block(10); b.clear(); break;  // code 10 of its group
      case 2: b.block(7); b.clear(); break;   // the last of the group
      case 3: b.block(1); b.clear(); b.block(3); b.clear(); break;
      default: break;
    }
    b.block(300 + (i * 397) % 1000);
    EXPECT_GT(b.width(), 9u);
    b.clear();
  }
  b.block(400);
  return b.stream();
}

struct HandMade {
  const char* name;
  Bytes (*make)();
};

void PrintTo(const HandMade& h, std::ostream* os) { *os << h.name; }

class HandMadeStreams : public testing::TestWithParam<HandMade> {};

TEST_P(HandMadeStreams, SameAsOneThread) {
  const Tuned tuned(kEager);
  const Bytes stream = GetParam().make();
  const Settings s = lt::settings_for(12, true);
  for (const lt::Feed feed : {lt::Feed{.piece = 1, .room = 1}, lt::Feed{.piece = 7, .room = 4093},
                              lt::Feed{.piece = k64K, .room = k64K}}) {
    SCOPED_TRACE("pieces of " + std::to_string(feed.piece));
    expect_same_as_one_thread(stream, s, feed, true);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ApiParallel, HandMadeStreams,
    testing::Values(
        HandMade{"nine_bit_clears", [] { return segments_with_nine_bit_clears(24, 1); }},
        // Runs of segments of one length, then one of another: the
        // guesses after it are wrong.
        HandMade{"irregular_lengths",
                 [] {
                   Builder b(12, 7);
                   for (int i = 0; i < 40; ++i) {
                     b.block(i % 5 == 4 ? 600 : 800);
                     b.clear();
                   }
                   b.block(300);
                   return b.stream();
                 }},
        HandMade{"two_clears_in_a_row_late",
                 [] {
                   Builder b(12, 2);
                   for (int i = 0; i < 20; ++i) {
                     b.block(600);
                     b.clear();
                   }
                   b.clear();  // a block that opens with a clear code
                   b.block(100);
                   return b.stream();
                 }},
        HandMade{"two_nine_bit_clears_in_a_row",
                 [] {
                   Builder b(12, 3);
                   for (int i = 0; i < 12; ++i) {
                     b.block(700);
                     b.clear();
                   }
                   b.block(20);
                   b.clear();
                   b.clear();
                   b.block(500);
                   return b.stream();
                 }},
        HandMade{"invalid_code_in_a_late_segment",
                 [] {
                   Builder b(12, 4);
                   for (int i = 0; i < 30; ++i) {
                     b.block(500);
                     b.clear();
                   }
                   b.block(800);
                   b.invalid();
                   b.block(100);
                   b.clear();
                   b.block(900);
                   return b.stream();
                 }},
        HandMade{"byte_code_too_large_opening_a_late_segment", [] {
                   Builder b(12, 5);
                   for (int i = 0; i < 16; ++i) {
                     b.block(1000);
                     b.clear();
                   }
                   b.code(300);
                   b.block(50);
                   return b.stream();
                 }}),
    [](const testing::TestParamInfo<HandMade>& p) { return std::string(p.param.name); });

// N threads are N - 1 workers and the caller, which decodes the segments
// still queued whenever it would otherwise wait: at 2 and 3 threads the
// same bytes, status and counts as one thread, on streams whose guesses go
// wrong, whose late segment holds an invalid code and whose ends are found
// by following the codes, with segments decoded on the caller too.
TEST(ApiParallelShare, CallerDecodesBesideTheWorkers) {
  const Tuned tuned(kEager);
  struct Case {
    const char* name;
    Bytes stream;
    int maxbits;
  };
  std::vector<Case> cases;
  Builder wrong(12, 17);
  for (int i = 0; i < 60; ++i) {
    wrong.block(i % 7 == 6 ? 500 : 900);
    wrong.clear();
  }
  wrong.block(200);
  cases.push_back({"wrong_guesses", wrong.stream(), 12});
  Builder late(12, 18);
  for (int i = 0; i < 50; ++i) {
    late.block(800);
    late.clear();
  }
  late.block(300);
  late.invalid();
  late.block(50);
  cases.push_back({"invalid_code_late", late.stream(), 12});
  Settings layout = lt::settings_for(16, true);
  layout.threads = 4;
  Bytes packed;
  ASSERT_TRUE(vossel::compress(lt::word_text(std::size_t{5} << 20, 41), packed, layout).complete());
  cases.push_back({"parallel_layout", packed, 16});

  const std::uint64_t before = vossel::lzw::segments_on_caller();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected;
    Settings s = lt::settings_for(c.maxbits, true);
    const vossel::Result r = vossel::decompress(c.stream, expected, s);
    for (const unsigned threads : {2u, 3u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      s.threads = threads;
      vossel::Decompressor d(s);
      const lt::Conversion run = lt::decompress_run(d, c.stream, s, {.piece = k64K, .room = k64K, .lagging = true});
      EXPECT_EQ(run.problem, "");
      EXPECT_EQ(run.status, r.status);
      EXPECT_TRUE(run.output == expected) << run.output.size() << " bytes, one thread " << expected.size();
      EXPECT_EQ(run.bytes_out, r.bytes_out);
    }
  }
  EXPECT_GT(vossel::lzw::segments_on_caller(), before);
}

// A stream cut at every length: inside the header, inside codes, inside a
// group's filler and exactly at each segment start; the end's verdict
// (truncated or ok) and the output before the cut are those of one thread.
TEST(ApiParallelCut, AtEveryLength) {
  const Tuned tuned(kEager);
  const Bytes stream = segments_with_nine_bit_clears(7, 6);
  Settings s = lt::settings_for(12, true);
  Bytes expected;
  for (std::size_t n = 0; n <= stream.size(); ++n) {
    const std::span<const std::uint8_t> cut(stream.data(), n);
    expected.clear();
    s.threads = 1;
    const vossel::Result r = vossel::decompress(cut, expected, s);
    s.threads = 3;
    vossel::Decompressor d(s);
    const lt::Conversion run = lt::decompress_run(d, cut, s, {.piece = 600, .room = 5000, .lagging = true});
    ASSERT_EQ(run.problem, "") << n;
    ASSERT_EQ(run.status, r.status) << n;
    ASSERT_TRUE(run.output == expected) << n;
  }
}

// The whole-conversion functions take the threads too, and a Decompressor
// kept from one stream to the next decodes each as one thread does.
TEST(ApiParallelCodec, ManyStreamsOnOneObject) {
  const Tuned tuned(kTight);
  Settings s = lt::settings_for(14, true);
  s.threads = 0;  // one for each core
  vossel::Codec codec;
  vossel::Decompressor d(s);
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    const Bytes data = seed % 2 ? lt::word_text(120'000, seed) : binary_bytes(120'000, seed);
    Bytes stream;
    ASSERT_TRUE(vossel::compress(data, stream, s).complete());
    // Cut inside a late code on odd seeds.
    if (seed % 2) stream.resize(stream.size() - 5);
    Bytes one;
    Settings single = s;
    single.threads = 1;
    const vossel::Result r1 = vossel::decompress(stream, one, single);
    Bytes many;
    const vossel::Result r = codec.decompress(stream, many, s);
    EXPECT_EQ(r.status, r1.status);
    EXPECT_TRUE(many == one);
    EXPECT_EQ(r.settings.threads, 0u);
    const lt::Conversion run = lt::run_on(d, stream, {.piece = 4096, .room = 3000, .lagging = true});
    EXPECT_EQ(run.problem, "");
    EXPECT_EQ(run.status, r1.status);
    EXPECT_TRUE(run.output == one);
    d.reset();
  }
}

}  // namespace
