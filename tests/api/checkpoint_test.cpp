// Checkpoints and the Scanner. The property that makes a checkpoint worth
// keeping: decoding the data from its bytes_in on, as a stream without
// header, gives the stream's output from its bytes_out on and ends the
// same way. It is checked for every checkpoint of streams from the
// compressor (one-thread and parallel layouts, every width) and of
// hand-made, damaged and cut ones, together with the agreement of the
// Decompressor on 1 to 8 threads, fed in pieces of odd sizes, and of the
// Scanner. The thresholds of the parallel path are lowered, as in
// parallel_test.cpp, so that small streams are decoded on the workers.
#include <vossel/vossel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decompress/parallel_decompress.h"
#include "parallel_support.h"
#include "test_support.h"

namespace {

using vossel::Checkpoint;
using vossel::Settings;
using vossel::Status;
using Bytes = std::vector<std::uint8_t>;
using Checkpoints = std::vector<Checkpoint>;
namespace lt = vossel::lzw::test;

constexpr std::size_t k64K = std::size_t{1} << 16;
constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Decoded {
  Status status = Status::ok;
  Bytes output;
  Checkpoints checkpoints;
};

// A Decompressor that keeps its checkpoints, fed as `feed` says.
Decoded decode_keeping(std::span<const std::uint8_t> stream, const Settings& s, lt::Feed feed) {
  vossel::Decompressor d(s);
  d.keep_checkpoints(true);
  feed.lagging = s.threads != 1;
  const lt::Conversion run = lt::decompress_run(d, stream, s, feed);
  EXPECT_EQ(run.problem, "");
  Decoded out{run.status, run.output, {}};
  d.take_checkpoints(out.checkpoints);
  return out;
}

struct Scanned {
  Status status = Status::ok;
  std::uint64_t bytes_out = 0;
  Checkpoints checkpoints;
};

Scanned scan(std::span<const std::uint8_t> stream, const Settings& s, std::size_t piece) {
  vossel::Scanner scanner(s);
  Scanned out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    scanner.update(stream.subspan(at, std::min(piece, stream.size() - at)));
  }
  out.status = scanner.finish();
  EXPECT_EQ(scanner.status(), out.status);
  out.bytes_out = scanner.bytes_out();
  scanner.take_checkpoints(out.checkpoints);
  return out;
}

std::string describe(const Checkpoints& list) {
  std::string s = std::to_string(list.size()) + " checkpoints:";
  for (const Checkpoint& c : list) s += " " + std::to_string(c.bytes_in) + "/" + std::to_string(c.bytes_out);
  return s;
}

// Decoding from each checkpoint gives the rest of `whole` (the one-thread
// decoding of `stream`), and the same end.
void expect_resumable(std::span<const std::uint8_t> stream, const Settings& s, const Decoded& whole) {
  Settings tail = s;
  tail.header = false;
  tail.threads = 1;
  if (s.header && whole.status == Status::ok) {
    tail.maxbits = stream[2] & 0x1F;
    tail.block_mode = (stream[2] & 0x80) != 0;
  }
  for (const Checkpoint& c : whole.checkpoints) {
    SCOPED_TRACE("checkpoint " + std::to_string(c.bytes_in) + "/" + std::to_string(c.bytes_out));
    ASSERT_LT(c.bytes_in, stream.size());
    ASSERT_LE(c.bytes_out, whole.output.size());
    Bytes rest;
    const vossel::Result r = vossel::decompress(stream.subspan(c.bytes_in), rest, tail);
    EXPECT_EQ(r.status, whole.status);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.output.begin() + static_cast<std::ptrdiff_t>(c.bytes_out),
                           whole.output.end()))
        << rest.size() << " bytes from there, " << whole.output.size() - c.bytes_out << " expected";
  }
}

// Everything this file promises about one stream: checkpoints in order,
// each resumable; the same from the Decompressor on 2, 4 and 8 threads fed
// as `feeds` say (with `on_workers`, some of its segments decoded there),
// and from the Scanner, whole and in pieces of 1 and 7 bytes, which also
// finds the one-thread status and output length.
void expect_consistent(std::span<const std::uint8_t> stream, Settings s, const std::vector<lt::Feed>& feeds,
                       bool on_workers) {
  s.threads = 1;
  const Decoded whole = decode_keeping(stream, s, {.piece = k64K, .room = k64K});
  SCOPED_TRACE(describe(whole.checkpoints));
  for (std::size_t i = 1; i < whole.checkpoints.size(); ++i) {
    EXPECT_LT(whole.checkpoints[i - 1].bytes_in, whole.checkpoints[i].bytes_in);
    EXPECT_LE(whole.checkpoints[i - 1].bytes_out, whole.checkpoints[i].bytes_out);
  }
  expect_resumable(stream, s, whole);

  for (const std::size_t piece : {stream.size() + 1, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE("scanner, pieces of " + std::to_string(piece));
    const Scanned scanned = scan(stream, s, piece);
    EXPECT_EQ(scanned.status, whole.status);
    EXPECT_EQ(scanned.bytes_out, whole.output.size());
    EXPECT_EQ(scanned.checkpoints, whole.checkpoints) << describe(scanned.checkpoints);
  }

  const lt::Tuned tuned(lt::kEager);
  for (const unsigned threads : {2u, 4u, 8u}) {
    for (const lt::Feed& feed : feeds) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", pieces of " + std::to_string(feed.piece));
      s.threads = threads;
      const std::uint64_t before = vossel::lzw::segments_from_workers();
      const Decoded many = decode_keeping(stream, s, feed);
      EXPECT_EQ(vossel::lzw::segments_from_workers() > before, on_workers);
      EXPECT_EQ(many.status, whole.status);
      EXPECT_TRUE(many.output == whole.output);
      EXPECT_EQ(many.checkpoints, whole.checkpoints) << describe(many.checkpoints);
    }
  }
}

// ---------------------------------------------------------------------------
// Streams from the compressor.

struct Compressed {
  const char* name;
  int maxbits;
  char kind;  // t: text, b: binary, r: random
  std::size_t size;
  unsigned threads;  // of the compressor: 4 writes the parallel layout
  std::vector<lt::Feed> feeds;
};

void PrintTo(const Compressed& c, std::ostream* os) { *os << c.name; }

class CompressorStreams : public testing::TestWithParam<Compressed> {};

TEST_P(CompressorStreams, ResumableAndTheSameEverywhere) {
  const Compressed& c = GetParam();
  const Bytes data = c.kind == 't'   ? lt::word_text(c.size, 31)
                     : c.kind == 'b' ? lt::binary_bytes(c.size, 32)
                                     : lt::random_bytes(c.size, 33);
  Settings s = lt::settings_for(c.maxbits, true);
  s.threads = c.threads;
  Bytes stream;
  ASSERT_TRUE(vossel::compress(data, stream, s).complete());
  expect_consistent(stream, s, c.feeds, true);

  s.threads = 1;
  const Decoded whole = decode_keeping(stream, s, {});
  ASSERT_TRUE(whole.output == data);
  ASSERT_GE(whole.checkpoints.size(), 3u) << "too few blocks to show anything";
  EXPECT_EQ(whole.checkpoints.front(), (Checkpoint{3, 0}));
  if (c.threads != 1) {
    // Each piece of 1 MiB of the parallel layout opens a block.
    for (std::size_t at = 0; at < data.size(); at += kMiB) {
      EXPECT_TRUE(std::any_of(whole.checkpoints.begin(), whole.checkpoints.end(),
                              [&](const Checkpoint& cp) { return cp.bytes_out == at; }))
          << "none at " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ApiCheckpoints, CompressorStreams,
    testing::Values(
        Compressed{"text_12", 12, 't', 200'000, 1, {{.piece = 1, .room = 4093}, {.piece = 7, .room = 1000}}},
        Compressed{"binary_13", 13, 'b', 300'000, 1, {{.piece = 7, .room = 999}, {.piece = k64K, .room = 13}}},
        Compressed{"random_14", 14, 'r', 200'000, 1, {{.piece = 1, .room = k64K}}},
        Compressed{"text_15", 15, 't', 1'500'000, 1, {{.piece = k64K, .room = k64K}}},
        Compressed{"random_16", 16, 'r', 600'000, 1, {{.piece = 7, .room = k64K}, {.piece = k64K, .room = 7}}},
        Compressed{"text_16_parallel_layout", 16, 't', 3 * kMiB + 5000, 4,
                   {{.piece = k64K, .room = k64K}, {.piece = 7000, .room = 9000, .seed = 3}}},
        Compressed{"binary_12_parallel_layout", 12, 'b', 2 * kMiB + 100, 4, {{.piece = k64K, .room = 4093}}}),
    [](const testing::TestParamInfo<Compressed>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Hand-made, damaged and cut streams.

// Blocks of 400 to 1,300 codes at 12 bits, each ended by a clear code read
// at 10 bits or more, some made of smaller blocks joined by clear codes at
// 9 bits (which end no group and are no checkpoints); then `tail`.
Bytes blocks(std::size_t n, std::uint32_t seed, void (*tail)(lt::Builder&)) {
  lt::Builder b(12, seed);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 3 == 1) {
      b.block(10);
      b.clear();
    }
    b.block(400 + (i * 397) % 900);
    EXPECT_GT(b.width(), 9u);
    b.clear();
  }
  tail(b);
  return b.stream();
}

Bytes with_end(std::size_t cut_from_end, Bytes stream) {
  stream.resize(stream.size() - cut_from_end);
  return stream;
}

// The longest prefix of `stream` that the decoder finds cut short.
Bytes cut_short(Bytes stream) {
  Bytes out;
  do {
    stream.pop_back();
    out.clear();
  } while (vossel::decompress(stream, out, lt::settings_for(12, true)).status != Status::truncated);
  return stream;
}

// A clear code in the middle of its group, its filler and a 9-bit code.
void clear_and_a_code(lt::Builder& b) {
  b.block(300);
  b.clear();
  b.block(1);
}

struct Damaged {
  const char* name;
  Bytes (*make)();
  Status status;
  std::size_t checkpoints;  // SIZE_MAX: not counted here
  bool on_workers = true;   // with more than 1,000 bytes: some segments decoded there
};

void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

class DamagedStreams : public testing::TestWithParam<Damaged> {};

TEST_P(DamagedStreams, ResumableAndTheSameEverywhere) {
  const Damaged& d = GetParam();
  const Bytes stream = d.make();
  const Settings s = lt::settings_for(12, true);
  const Decoded whole = decode_keeping(stream, s, {});
  ASSERT_EQ(whole.status, d.status);
  if (d.checkpoints != SIZE_MAX) {
    EXPECT_EQ(whole.checkpoints.size(), d.checkpoints) << describe(whole.checkpoints);
  }
  expect_consistent(stream, s, {{.piece = 1, .room = 777}, {.piece = 600, .room = 5000, .seed = 4}},
                    d.on_workers && stream.size() > 1000);
}

void more(lt::Builder& b) { b.block(500); }

INSTANTIATE_TEST_SUITE_P(
    ApiCheckpoints, DamagedStreams,
    testing::Values(
        Damaged{"nine_bit_clears", [] { return blocks(12, 1, more); }, Status::ok, 13},
        // After an invalid code nothing counts: not the blocks after it.
        Damaged{"invalid_code_in_a_late_block",
                [] {
                  return blocks(12, 2, [](lt::Builder& b) {
                    b.block(300);
                    b.invalid();
                    b.block(100);
                    b.clear();
                    b.block(900);
                    b.clear();
                    b.block(20);
                  });
                },
                Status::bad_token, 13},
        // A code that the block before made, or was about to make, is
        // still invalid in the next one.
        Damaged{"invalid_code_made_in_the_block_before",
                [] {
                  return blocks(6, 8, [](lt::Builder& b) {
                    b.block(700);  // makes codes up to 956, then a clear
                    b.clear();
                    b.block(300);
                    b.code(957);
                    b.block(200);
                  });
                },
                Status::bad_token, 8},
        // A block that opens with a code above 255 has no checkpoint.
        Damaged{"late_block_opening_with_a_large_code",
                [] { return blocks(10, 3, [](lt::Builder& b) { b.code(300); b.block(50); }); }, Status::bad_token,
                10},
        // A clear code, its filler, and the end: the place after it is no
        // checkpoint, for decoding from it would say ok.
        Damaged{"ends_after_a_clear_code", [] { return blocks(8, 4, [](lt::Builder&) {}); }, Status::ok, 8},
        Damaged{"ends_after_a_clear_codes_filler",
                [] { return with_end(2, blocks(7, 5, clear_and_a_code)); }, Status::truncated, 8},
        Damaged{"cut_inside_a_clear_codes_filler",
                [] { return with_end(3, blocks(7, 5, clear_and_a_code)); }, Status::truncated, 8},
        Damaged{"cut_inside_a_late_code", [] { return cut_short(blocks(9, 6, more)); }, Status::truncated, 10},
        Damaged{"cut_inside_the_header", [] { return Bytes{0x1F, 0x9D}; }, Status::too_many_bits, 0},
        Damaged{"empty", [] { return Bytes{}; }, Status::not_compressed, 0},
        Damaged{"not_compressed", [] { return lt::bytes_of("plain text, not a stream"); }, Status::not_compressed,
                0},
        Damaged{"too_many_bits", [] { return Bytes{0x1F, 0x9D, 0x91, 0x41, 0x00}; }, Status::too_many_bits, 0},
        Damaged{"header_alone", [] { return Bytes{0x1F, 0x9D, 0x90}; }, Status::ok, 0},
        // A stream that is valid from its start to where the data ends.
        Damaged{"random_bytes_after_a_header",
                [] {
                  Bytes b = lt::random_bytes(3000, 7);
                  b[0] = 0x1F;
                  b[1] = 0x9D;
                  b[2] = 0x8C;
                  return b;
                },
                Status::bad_token, SIZE_MAX, false}),
    [](const testing::TestParamInfo<Damaged>& p) { return std::string(p.param.name); });

// Without header the data counts from its first byte; without block mode
// the first code is the only checkpoint; an empty stream without header is
// complete and has none.
TEST(ApiCheckpoints, StreamsWithoutHeaderOrBlockMode) {
  const Bytes text = lt::word_text(400'000, 8);
  for (const bool block : {true, false}) {
    SCOPED_TRACE(block ? "block mode" : "no block mode");
    const Settings s = lt::settings_for(12, block, true);
    Bytes stream;
    ASSERT_TRUE(vossel::compress(text, stream, s).complete());
    const Decoded whole = decode_keeping(stream, s, {.piece = 7});
    ASSERT_FALSE(whole.checkpoints.empty());
    EXPECT_EQ(whole.checkpoints.front(), (Checkpoint{0, 0}));
    EXPECT_EQ(whole.checkpoints.size() > 1, block);
    expect_resumable(stream, s, whole);
    const Scanned scanned = scan(stream, s, 4096);
    EXPECT_EQ(scanned.checkpoints, whole.checkpoints);
    EXPECT_EQ(scanned.bytes_out, text.size());
    EXPECT_EQ(scan({}, s, 1).checkpoints, Checkpoints{});
    EXPECT_EQ(decode_keeping({}, s, {}).checkpoints, Checkpoints{});
  }
}

// Checkpoints come out as they are passed, each from input already taken,
// and none twice; reset() forgets those not taken but keeps the choice;
// off, none are kept.
TEST(ApiCheckpoints, TakenAsTheyArePassed) {
  const lt::Tuned tuned(lt::kEager);
  Bytes stream;
  Settings s = lt::settings_for(13, true);
  ASSERT_TRUE(vossel::compress(lt::binary_bytes(500'000, 9), stream, s).complete());
  s.threads = 1;
  const Decoded whole = decode_keeping(stream, s, {});
  ASSERT_GE(whole.checkpoints.size(), 4u);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    s.threads = threads;
    vossel::Decompressor d(s);
    d.keep_checkpoints(true);
    // Half the stream, then start again: none of it is left over.
    std::vector<std::uint8_t> room(k64K);
    d.update(std::span(stream).first(stream.size() / 2), room);
    d.reset();
    Checkpoints taken;
    std::span<const std::uint8_t> rest(stream);
    for (;;) {
      const vossel::Step step = rest.empty() ? d.finish(room) : d.update(rest.first(std::min<std::size_t>(
                                                                               rest.size(), 5000)),
                                                                           room);
      rest = rest.subspan(step.read);
      const std::size_t before = taken.size();
      d.take_checkpoints(taken);
      for (std::size_t i = before; i < taken.size(); ++i) EXPECT_LT(taken[i].bytes_in, d.bytes_in());
      if (step.state == vossel::State::finished || step.state == vossel::State::failed) break;
    }
    EXPECT_EQ(taken, whole.checkpoints) << describe(taken);
    d.take_checkpoints(taken);
    EXPECT_EQ(taken, whole.checkpoints) << "taken twice";

    d.keep_checkpoints(false);
    d.reset();
    lt::Conversion run = lt::run_on(d, stream, {.lagging = true});
    EXPECT_EQ(run.status, Status::ok);
    taken.clear();
    d.take_checkpoints(taken);
    EXPECT_TRUE(taken.empty());
  }
}

}  // namespace
