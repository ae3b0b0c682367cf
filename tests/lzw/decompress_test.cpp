// The decompressor: worked examples, refused codes, headers the compressor
// never writes (widths 0 to 11, bits 5 and 6 set), cut streams and how
// they are told from complete ones, and long strings, whatever the pieces
// the stream comes in and the room the output goes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include "decompress/decompress_engine.h"
#include "decompress/segment.h"
#include "engine_support.h"

namespace vossel::lzw::test {
namespace {

Bytes with_header(std::uint8_t flag, const std::vector<Code>& codes) {
  Bytes stream = {0x1F, 0x9D, flag};
  ReferencePacker packer;
  packer.pack(codes, stream);
  return stream;
}

std::vector<Code> nine_bit(std::initializer_list<std::uint16_t> values) {
  std::vector<Code> codes;
  for (std::uint16_t v : values) codes.push_back({v, 9});
  return codes;
}

TEST(DecompressTest, WorkedExamples) {
  struct Case {
    const char* name;
    Bytes stream;
    std::string output;
    Status status;
  };
  const Case cases[] = {
      {"abc", {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C, 0x01}, "abc", Status::ok},
      {"aaa (97, 257)", {0x1F, 0x9D, 0x90, 0x61, 0x02, 0x02}, "aaa", Status::ok},
      {"header alone", {0x1F, 0x9D, 0x90}, "", Status::ok},
      {"bits 5 and 6 set", {0x1F, 0x9D, 0xF0, 0x61, 0xC4, 0x8C, 0x01}, "abc", Status::ok},
      {"12 bits", {0x1F, 0x9D, 0x8C, 0x61, 0xC4, 0x8C, 0x01}, "abc", Status::ok},
      {"16 bits without block mode", {0x1F, 0x9D, 0x10, 0x61, 0xC4, 0x8C, 0x01}, "abc", Status::ok},
      // "abc" cut short: 2 codes and 6 bits of 99 (0x8C >> 2 is 0x23), 1
      // code and 7 bits (0xC4 >> 1), then one byte, too short for a code.
      {"abc cut to 6 bytes", {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C}, "ab", Status::truncated},
      {"abc cut to 5 bytes", {0x1F, 0x9D, 0x90, 0x61, 0xC4}, "a", Status::truncated},
      {"abc cut to 4 bytes", {0x1F, 0x9D, 0x90, 0x61}, "", Status::truncated},
      // The 5 bits above code 99 must be 0; here 0x21 >> 3 is 4.
      {"abc with a bit set after it", {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C, 0x21}, "abc", Status::truncated},
  };
  Decompressor decompressor;
  for (const Case& c : cases) {
    // Whole, and a byte at a time into a byte of room.
    for (const Feed& feed : {Feed{}, Feed{.piece = 1, .room = 1}}) {
      const Conversion run = decompress_run(decompressor, c.stream, {}, feed);
      EXPECT_EQ(run.problem, "") << c.name;
      EXPECT_EQ(run.status, c.status) << c.name;
      EXPECT_EQ(text_of(run.output), c.output) << c.name;
    }
  }
}

TEST(DecompressTest, FlagByteWithBits5And6SetReadsAs16BitsBlockMode) {
  // A stream long enough to reach 16-bit codes and clears decodes the same
  // with 0xF0 in place of 0x90.
  const Bytes input = random_bytes(300000, 3);
  Bytes packed;
  vossel::compress(input, packed, settings_for(16, true));
  ASSERT_EQ(packed[2], 0x90);
  packed[2] = 0xF0;
  Decompressor decompressor;
  const Conversion run = decompress_run(decompressor, packed, {});
  ASSERT_TRUE(run.stream_settings);
  EXPECT_EQ(run.stream_settings->maxbits, 16);
  EXPECT_TRUE(run.stream_settings->block_mode);
  EXPECT_EQ(run.status, Status::ok);
  EXPECT_TRUE(run.output == input);
}

TEST(DecompressTest, RefusedHeaderIsReportedWithItsReason) {
  Decompressor decompressor;
  const Conversion wide = decompress_run(decompressor, Bytes{0x1F, 0x9D, 0x11, 0x61, 0x00}, {});
  EXPECT_EQ(wide.status, Status::too_many_bits);
  ASSERT_TRUE(wide.stream_settings);
  EXPECT_EQ(wide.stream_settings->maxbits, 17);
  EXPECT_EQ(wide.bytes_in, 3u) << "the codes are not read";
  EXPECT_TRUE(wide.output.empty());
  const Conversion plain = decompress_run(decompressor, bytes_of("hello"), {});
  EXPECT_EQ(plain.status, Status::not_compressed);
  EXPECT_FALSE(plain.stream_settings);
  EXPECT_TRUE(plain.output.empty());
}

TEST(DecompressTest, CodesBeyondTheNextFreeCodeAreRefusedAfterEarlierOutput) {
  struct Case {
    const char* name;
    std::uint8_t flag;
    std::vector<Code> codes;
    std::string output;
    Status status;
  };
  const Case cases[] = {
      {"300 as the second code", 0x90, nine_bit({97, 300}), "a", Status::bad_token},
      {"one past the next code", 0x90, nine_bit({97, 98, 99, 257, 261}), "abcab", Status::bad_token},
      {"the next code itself", 0x90, nine_bit({97, 98, 258}), "abbb", Status::ok},
      {"257 second without block mode", 0x10, nine_bit({97, 257}), "a", Status::bad_token},
      {"256 second without block mode", 0x10, nine_bit({97, 256}), "aaa", Status::ok},
      // A block must open with a byte code.
      {"256 first in block mode", 0x90, nine_bit({256, 97}), "", Status::bad_token},
      {"256 first without block mode", 0x10, nine_bit({256, 97}), "", Status::bad_token},
      {"300 first", 0x90, nine_bit({300}), "", Status::bad_token},
      {"257 after a clear", 0x90, nine_bit({97, 98, 256, 257}), "ab", Status::bad_token},
      {"511 after a clear", 0x90, nine_bit({97, 98, 99, 256, 511, 97}), "abc", Status::bad_token},
      {"byte after a clear", 0x90, nine_bit({97, 98, 256, 99, 257}), "abccc", Status::ok},
      {"clear at 9 bits", 0x89, nine_bit({97, 98, 256, 99}), "abc", Status::ok},
  };
  Bytes other;
  vossel::compress(random_bytes(50000, 5), other);
  for (const Case& c : cases) {
    const Bytes stream = with_header(c.flag, c.codes);
    // A decompressor that has decoded other data: stale entries must not matter.
    Decompressor decompressor;
    ASSERT_EQ(decompress_run(decompressor, other, {}).status, Status::ok);
    // Whole, and a byte at a time.
    for (const Feed& feed : {Feed{}, Feed{.piece = 1, .room = 1}}) {
      const Conversion run = decompress_run(decompressor, stream, {}, feed);
      EXPECT_EQ(run.problem, "") << c.name;
      EXPECT_EQ(run.status, c.status) << c.name;
      EXPECT_EQ(text_of(run.output), c.output) << c.name;
    }
    // The reference decoder, used below for generated streams, agrees.
    const Decoded d = reference_decode(std::span(stream).subspan(3), c.flag & 0x1F, c.flag & 0x80);
    EXPECT_EQ(d.status, c.status) << c.name;
    EXPECT_EQ(text_of(d.output), c.output) << c.name;
    // A refused stream leaves the decompressor fit for the next one.
    const Bytes abc = {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C, 0x01};
    EXPECT_EQ(text_of(decompress_run(decompressor, abc, {}).output), "abc") << c.name;
  }
}

// 97, then each code being defined in turn (strings of 2, 3, ... a's) up
// to 511, then 511 twice more. A table that stops at 511 serves the last
// two from its frozen entries, still at 9 bits. In block mode a clear and a
// new block with 98 follow; without it, 98 as a plain byte code.
std::vector<Code> fill_to_511_codes(bool block) {
  std::vector<Code> codes = {{97, 9}};
  for (auto c = static_cast<std::uint16_t>(first_free_code(block)); c <= 511; ++c) codes.push_back({c, 9});
  codes.push_back({511, 9});
  codes.push_back({511, 9});
  if (block) codes.push_back({clear_code, 9});
  codes.push_back({98, 9});
  return codes;
}

std::string fill_to_511_output(bool block) {
  const std::size_t longest = block ? 256 : 257;  // the string of code 511
  std::size_t a = 1;
  for (std::size_t len = 2; len <= longest; ++len) a += len;
  a += 2 * longest;
  return std::string(a, 'a') + "b";
}

TEST(DecompressNarrowTest, WidthsUpToNineFreezeAt511WithTablesReachingThatFar) {
  // 9 bits is the narrowest width that fits its own codes; below that the
  // tables are still made for codes up to 511.
  for (int maxbits = 0; maxbits <= 9; ++maxbits) {
    for (bool block : {true, false}) {
      const auto flag = static_cast<std::uint8_t>(maxbits | (block ? BLOCK_MODE : 0));
      SCOPED_TRACE(testing::Message() << "flag byte 0x" << std::hex << int{flag});
      const Bytes stream = with_header(flag, fill_to_511_codes(block));
      Decompressor decompressor;
      const Conversion run = decompress_run(decompressor, stream, {});
      EXPECT_EQ(run.status, Status::ok);
      EXPECT_TRUE(text_of(run.output) == fill_to_511_output(block)) << run.output.size() << " bytes";
      RecordingAllocator allocator;
      {
        auto engine = std::make_unique<DecompressEngine>(allocator);
        const Conversion codes = engine_decompress(*engine, std::span(stream).subspan(3), maxbits, block);
        EXPECT_EQ(codes.status, Status::ok);
        EXPECT_TRUE(codes.output == run.output);
        // Suffix and both prefix blocks cover codes 256..511 (then come
        // the history buffer, its entries and the block's codes).
        ASSERT_EQ(allocator.requested.size(), 6u);
        EXPECT_GE(allocator.requested[0], 256u);
        EXPECT_GE(allocator.requested[1], 256u);
        EXPECT_GE(allocator.requested[2], 256u);
      }
      EXPECT_EQ(allocator.guard_damage, 0) << "a table block was overrun";
    }
  }
}

// Codes as a decoder for these settings would accept them, with a clear now
// and then (block mode) and, when `bad` is set, an occasional code beyond
// the next free one or a block opening with an entry code.
std::vector<Code> generated_codes(std::uint32_t seed, int maxbits, bool block, bool bad,
                                  std::size_t count) {
  std::mt19937 rng(seed);
  auto below = [&rng](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  std::vector<Code> codes;
  bool starts_block = true;
  DecoderCodes c(maxbits, block);
  auto push = [&](std::uint32_t code) { codes.push_back({static_cast<std::uint16_t>(code), c.width}); };
  while (codes.size() < count) {
    if (starts_block) {
      c.start_block();
      starts_block = false;
      push(bad && below(50) == 0 ? 256 + below(256) : below(256));
      continue;
    }
    const std::uint32_t r = below(1000);
    if (block && r < 4) {
      push(clear_code);
      starts_block = true;
      continue;
    }
    if (bad && r < 7 && !c.frozen && c.next < c.max_code) {
      push(c.next + 1 + below(c.max_code - c.next));
    } else if (r < 400) {
      push(below(256));
    } else if (r < 450 && !c.frozen) {
      push(c.next);
    } else {
      const std::uint32_t top = c.frozen ? c.max_code : c.next - 1;
      push(top >= c.first_free ? c.first_free + below(top - c.first_free + 1) : below(256));
    }
    c.assigned();
  }
  return codes;
}

TEST(DecompressReferenceTest, AgreesWithReferenceDecoderOnGeneratedStreams) {
  for (int maxbits = 0; maxbits <= 16; ++maxbits) {
    for (bool block : {true, false}) {
      for (std::uint32_t seed = 0; seed < 8; ++seed) {
        const bool bad = seed >= 4;
        SCOPED_TRACE(testing::Message() << maxbits << " bits" << (block ? " block" : "")
                                        << " seed " << seed);
        Bytes stream;
        ReferencePacker packer;
        packer.pack(generated_codes(seed, maxbits, block, bad, 5000), stream);
        // Half of the generated streams are pure noise.
        if (seed % 2 == 1) stream = random_bytes(seed * 100, seed + 1000u * static_cast<unsigned>(maxbits));
        const Decoded expected = reference_decode(stream, maxbits, block);
        // The engine alone, with guards around its blocks; and the
        // decompressor in pieces of random sizes into random room.
        RecordingAllocator allocator;
        {
          auto engine = std::make_unique<DecompressEngine>(allocator);
          const Conversion run = engine_decompress(*engine, stream, maxbits, block);
          EXPECT_EQ(run.status, expected_status(expected));
          ASSERT_TRUE(run.output == expected.output)
              << run.output.size() << " bytes, expected " << expected.output.size();
        }
        EXPECT_EQ(allocator.guard_damage, 0) << "a table block was overrun";
        Decompressor decompressor;
        const Conversion run = decompress_run(decompressor, stream, settings_for(maxbits, block, true),
                                       {.piece = 40, .room = 3000, .seed = seed + 1});
        EXPECT_EQ(run.problem, "");
        EXPECT_EQ(run.status, expected_status(expected));
        ASSERT_TRUE(run.output == expected.output)
            << run.output.size() << " bytes, expected " << expected.output.size();
      }
    }
  }
}

TEST(DecompressReferenceTest, DecodesReferenceStreamsOfNineToElevenBits) {
  // Widths the compressor never writes: tables of 511, 1023 and 2047 codes
  // that fill, freeze or clear.
  const Bytes inputs[] = {random_bytes(40000, 8), word_text(80000, 9)};
  for (int maxbits = 9; maxbits <= 11; ++maxbits) {
    for (bool block : {true, false}) {
      Decompressor decompressor;
      ReferenceCompressor reference;
      for (const Bytes& input : inputs) {
        const Bytes stream = reference.compress(input, settings_for(maxbits, block));
        const Conversion run = decompress_run(decompressor, stream, {});
        EXPECT_EQ(run.status, Status::ok) << maxbits << (block ? " block" : "");
        EXPECT_TRUE(run.output == input) << maxbits << (block ? " block" : "");
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Cut streams.

// Where a code lies in a packed stream: in the group that starts at byte
// `group_start` with code number `first`. A group begins at every change of
// width and after every eight codes; the groups before the last go out whole.
struct CodePlace {
  std::size_t group_start;
  std::size_t first;
};

std::vector<CodePlace> code_places(const std::vector<Code>& codes, std::size_t start) {
  std::vector<CodePlace> places;
  std::size_t first = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0 && (codes[i].width != codes[i - 1].width || i - first == 8)) {
      start += codes[i - 1].width;
      first = i;
    }
    places.push_back({start, first});
  }
  return places;
}

// Whether `prefix` is what a writer makes of the stream's first `whole`
// codes: `header` bytes, then the groups, the last one ending with the byte
// that holds the end of its last code, 0 bits above it.
bool ends_as_written(std::span<const std::uint8_t> prefix, std::size_t header,
                     const std::vector<Code>& codes, const std::vector<CodePlace>& places,
                     std::size_t whole) {
  if (whole == 0) return prefix.size() == header;
  const CodePlace& p = places[whole - 1];
  Bytes last;
  ReferencePacker().pack(std::vector<Code>(codes.begin() + static_cast<std::ptrdiff_t>(p.first),
                                           codes.begin() + static_cast<std::ptrdiff_t>(whole)),
                         last);
  return prefix.size() == p.group_start + last.size() &&
         std::equal(last.begin(), last.end(),
                    prefix.begin() + static_cast<std::ptrdiff_t>(p.group_start));
}

TEST(DecompressCutTest, EveryCutDecodesTheWholeCodesBeforeItAndIsSeenUnlessItEndsAsWritten) {
  struct Case {
    const char* name;
    Bytes input;
    Settings settings;
  };
  const Case cases[] = {
      // 9- to 12-bit groups and a clear group with filler.
      {"12 bits block mode", random_bytes(7000, 11), settings_for(12, true)},
      // The lone 257th code and its filler, then 10-bit groups.
      {"16 bits without block mode", random_bytes(1200, 12), settings_for(16, false)},
      // Clears that keep the width of 9 bits, and so their group.
      {"9 bits block mode", word_text(6000, 13), settings_for(9, true)},
      {"13 bits without header", word_text(9000, 14), settings_for(13, false, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decompressor decompressor;
    ReferenceCompressor reference;
    Encoded e;
    std::vector<std::size_t> needed;
    const Bytes stream = reference.compress(c.input, c.settings, &e, &needed);
    if (c.settings.maxbits >= MINBITS) {
      // The engine writes the same stream (checked at length elsewhere).
      Bytes packed;
      vossel::compress(c.input, packed, c.settings);
      ASSERT_TRUE(packed == stream);
    }
    if (c.settings.block_mode) {
      ASSERT_FALSE(e.block_starts.empty());
    }
    const std::size_t header = c.settings.header ? 3 : 0;
    const std::vector<CodePlace> places = code_places(e.codes, header);

    std::size_t whole = 0;  // codes held whole by the cut
    std::size_t length = 0; // bytes they decode to
    std::size_t seen = 0;   // cuts reported
    for (std::size_t cut = header; cut <= stream.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut);
      while (whole < needed.size() && needed[whole] <= cut) length += e.lengths[whole++];
      const std::span<const std::uint8_t> prefix = std::span(stream).first(cut);
      const bool expected = !ends_as_written(prefix, header, e.codes, places, whole);
      seen += expected;
      const Conversion run = decompress_run(decompressor, prefix, c.settings);
      ASSERT_EQ(run.status, expected ? Status::truncated : Status::ok) << whole << " codes";
      ASSERT_EQ(run.output.size(), length) << whole << " codes";
      ASSERT_TRUE(std::equal(run.output.begin(), run.output.end(), c.input.begin()));
      // In small pieces into little room, so that the last group may begin
      // anywhere in a piece and be split between pieces.
      const Conversion pieces = decompress_run(decompressor, prefix, c.settings,
                                        {.piece = 5, .room = 100, .seed = static_cast<std::uint32_t>(cut)});
      ASSERT_EQ(pieces.problem, "");
      ASSERT_EQ(pieces.status, run.status);
      ASSERT_TRUE(pieces.output == run.output);
    }
    EXPECT_EQ(length, c.input.size());
    // Most cuts show; the whole stream does not, nor do cuts where a code
    // ends on a byte boundary, such as after each full group.
    EXPECT_GT(seen, (stream.size() - header) / 2);
    EXPECT_LT(seen, stream.size() - header);
  }
}

// The width and the number of codes of a stream's last group.
std::pair<unsigned, std::size_t> last_group(const std::vector<Code>& codes) {
  return {codes.back().width, codes.size() - code_places(codes, 0).back().first};
}

TEST(DecompressCutTest, NoStreamAWriterMakesIsTakenForACutOne) {
  // At each setting, inputs of every length up to 40 bytes and around each
  // change of width and each clear, so that streams end with 1 to 8 codes
  // in a last group of every width (the last byte filled to every bit),
  // with a clear last, or with the lone 257th code of a stream without
  // block mode. The compressor takes 12 to 16 bits; the reference writes
  // the narrower widths the decoder also reads.
  for (int maxbits = 9; maxbits <= 16; ++maxbits) {
    for (bool block : {true, false}) {
      SCOPED_TRACE(testing::Message() << maxbits << " bits" << (block ? " block mode" : ""));
      const Settings s = settings_for(maxbits, block);
      const Settings raw = settings_for(maxbits, block, true);
      const auto top = static_cast<unsigned>(maxbits);
      const Bytes input = random_bytes(std::size_t{3} << maxbits, 40u + top);
      const Encoded full = reference_encode(input, maxbits, block);
      ASSERT_TRUE(std::any_of(full.codes.begin(), full.codes.end(),
                              [&](const Code& c) { return c.width == top; }));
      if (block) {
        ASSERT_FALSE(full.block_starts.empty());
      }
      std::set<std::size_t> lengths;
      for (std::size_t n = 0; n <= 40; ++n) lengths.insert(n);
      // Up to the first clear: the blocks after it repeat the widths.
      std::size_t offset = full.lengths[0];  // of code i's string in the input
      for (std::size_t i = 1; i < full.codes.size(); ++i) {
        const bool clear = full.lengths[i] == 0;
        if (clear || full.codes[i].width != full.codes[i - 1].width) {
          for (std::size_t n = offset - 8; n <= std::min(offset + 16, input.size()); ++n)
            lengths.insert(n);
        }
        if (clear) break;
        offset += full.lengths[i];
      }
      lengths.insert(input.size());

      Compressor compressor;
      Decompressor decompressor;
      ReferenceCompressor reference;
      std::set<std::pair<unsigned, std::size_t>> ends;  // last groups seen
      bool clear_last = false;
      bool lone_code_last = false;
      for (const std::size_t n : lengths) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        const std::span<const std::uint8_t> part = std::span(input).first(n);
        for (const Settings& settings : {s, raw}) {
          const Bytes stream = maxbits >= MINBITS ? compress_run(compressor, part, settings).output
                                                  : reference.compress(part, settings);
          const Conversion run = decompress_run(decompressor, stream, settings);
          ASSERT_EQ(run.status, Status::ok) << settings_name(settings);
          ASSERT_TRUE(std::equal(run.output.begin(), run.output.end(), part.begin(), part.end()))
              << settings_name(settings);
        }

        const Encoded e = reference_encode(part, maxbits, block);
        if (e.codes.empty()) continue;
        const auto [width, count] = last_group(e.codes);
        ends.insert({width, count});
        clear_last |= e.lengths.back() == 0;
        lone_code_last |= e.codes.size() == 257 && width == 9 && count == 1;
      }
      for (unsigned width = 9; width <= top; ++width) {
        for (std::size_t count = 1; count <= 8; ++count) {
          EXPECT_TRUE(ends.count({width, count})) << count << " codes of " << width << " bits last";
        }
      }
      EXPECT_EQ(clear_last, block);
      // Without block mode the table grows to 10 bits after the 257th code.
      EXPECT_EQ(lone_code_last, !block && maxbits > 9);
    }
  }
}

// ---------------------------------------------------------------------------
// Long strings.

TEST(DecompressLongStringTest, RunsOfEqualBytesRoundTrip) {
  struct Case {
    std::size_t length;
    Settings settings;
  };
  // 132,355 = 1 + 2 + ... + 514: the last code stands for 514 bytes.
  for (const Case& c : {Case{132355, settings_for(16, true)}, Case{3000000, settings_for(16, true)},
                        Case{3000000, settings_for(16, false)}, Case{3000000, settings_for(12, true)}}) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes at " << settings_name(c.settings));
    const Bytes input(c.length, 0x55);
    Compressor compressor;
    const Conversion packed = compress_run(compressor, input, c.settings);
    EXPECT_EQ(packed.status, Status::ok);
    EXPECT_EQ(packed.bytes_in, c.length);
    EXPECT_EQ(packed.bytes_out, packed.output.size());
    // Whole, and into room smaller than the longest strings.
    Decompressor decompressor;
    for (const Feed& feed : {Feed{}, Feed{.room = 100, .seed = 1}}) {
      const Conversion run = decompress_run(decompressor, packed.output, {}, feed);
      EXPECT_EQ(run.problem, "");
      EXPECT_EQ(run.status, Status::ok);
      EXPECT_TRUE(run.output == input) << run.output.size() << " bytes out";
    }
  }
  EXPECT_EQ(reference_encode(Bytes(132355, 0x55), 16, true).longest, 514u);
}

TEST(DecompressLongStringTest, LongStringsAcrossManyHandOversStayInTheBuffer) {
  // Each code names itself, so strings grow by one byte a code: 9,000 of
  // them give 40 MB of output in strings of up to 9,000 bytes, whose
  // overshoot past each point where output is handed on once added up to
  // more than the room the buffer keeps.
  DecoderCodes c(16, true);
  c.start_block();
  std::vector<Code> codes = {{'a', c.width}};
  const std::size_t count = 9000;
  while (codes.size() < count) {
    codes.push_back({static_cast<std::uint16_t>(c.next), c.width});
    c.assigned();
  }
  Bytes stream;
  ReferencePacker().pack(codes, stream);
  // Whole; and in pieces of a few codes into room of up to 20,000 bytes,
  // so that output waits to be taken when the kept part should move.
  Decompressor decompressor;
  for (const Feed& feed : {Feed{}, Feed{.piece = 7, .room = 20000, .seed = 3}}) {
    const Conversion run = decompress_run(decompressor, stream, settings_for(16, true, true), feed);
    EXPECT_EQ(run.problem, "");
    EXPECT_EQ(run.status, Status::ok);
    ASSERT_EQ(run.output.size(), count * (count + 1) / 2);
    EXPECT_TRUE(std::all_of(run.output.begin(), run.output.end(), [](std::uint8_t b) { return b == 'a'; }));
  }
}

TEST(DecompressLongStringTest, StringsLastSeenLongAgoComeOutWhole) {
  // The decoder copies strings from its recent output and rebuilds the
  // others from the string table. A frozen table (no clear codes) keeps
  // codes made in the first part; the middle part is long enough that many
  // of them are last seen megabytes before the last part uses them again.
  const Bytes first = random_bytes(400000, 31, 6);
  const Bytes middle = word_text(5000000, 32);
  Bytes input = first;
  input.insert(input.end(), middle.begin(), middle.end());
  input.insert(input.end(), first.begin(), first.end());
  for (const Settings& s : {settings_for(16, false), settings_for(13, false), settings_for(16, true)}) {
    SCOPED_TRACE(settings_name(s));
    Compressor compressor;
    const Conversion packed = compress_run(compressor, input, s);
    // The middle part expands under codes made for the first.
    ASSERT_TRUE(packed.status == Status::ok || packed.status == Status::no_savings)
        << vossel::describe(packed.status);
    // Whole, and in pieces of 997 bytes into room of up to 30,000.
    Decompressor decompressor;
    for (const Feed& feed : {Feed{}, Feed{.piece = 997, .room = 30000, .seed = 5}}) {
      const Conversion run = decompress_run(decompressor, packed.output, s, feed);
      EXPECT_EQ(run.problem, "");
      EXPECT_EQ(run.status, Status::ok);
      EXPECT_TRUE(run.output == input) << run.output.size() << " bytes out";
    }
  }
}

// ---------------------------------------------------------------------------
// Failures.

TEST(DecompressFailureTest, InvalidCodeBeforeACutIsReportedAsInvalid) {
  // 97, 300, 98 take 27 bits in 4 bytes; the first 3 end inside 98, after
  // the invalid 300.
  const Bytes stream = with_header(0x90, nine_bit({97, 300, 98}));
  ASSERT_EQ(stream.size(), 7u);
  Decompressor decompressor;
  const Conversion run = decompress_run(decompressor, std::span(stream).first(6), {});
  EXPECT_EQ(run.status, Status::bad_token);
  EXPECT_EQ(text_of(run.output), "a");
}

// ---------------------------------------------------------------------------
// Long streams: whole groups go the fast way, the rest code by code, and a
// block whose output outgrows the buffer the way that rebuilds strings.

// Codes a decoder accepts for a stream in block mode, made in runs, with
// clears and invalid codes where a test puts them. Each run's codes are
// byte codes, entries of the block (which grow its strings) and now and
// then the code being made, which names itself.
class CodeBuilder {
 public:
  CodeBuilder(int maxbits, std::uint32_t seed) : c_(maxbits, true), rng_(seed) { c_.start_block(); }

  CodeBuilder& fill(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (starts_) {
        first(below(256));
        continue;
      }
      const std::uint32_t r = below(100);
      const std::uint32_t top = c_.frozen ? c_.max_code : c_.next - 1;
      if (r < 5 && !c_.frozen) {
        made(c_.next);
      } else if (r < 45 || top < c_.first_free) {
        made(below(256));
      } else {
        made(c_.first_free + below(top - c_.first_free + 1));
      }
    }
    return *this;
  }
  // Codes that each name themselves: strings one byte longer each time.
  CodeBuilder& grow(std::size_t n) {
    if (starts_) first('a');
    for (std::size_t i = 0; i < n && !c_.frozen; ++i) made(c_.next);
    return *this;
  }
  CodeBuilder& clear() {
    push(clear_code);
    c_.start_block();
    starts_ = true;
    return *this;
  }
  // A code the decoder refuses here: past the next code, or not a byte
  // code at the start of a block.
  CodeBuilder& invalid() {
    push(starts_ ? 256 + below(256) : c_.next + 1 + below(c_.max_code - c_.next));
    return *this;
  }
  std::size_t size() const { return codes_.size(); }
  const std::vector<Code>& codes() const { return codes_; }
  // The longest string a code stands for.
  std::size_t longest() const { return longest_; }

 private:
  std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  void push(std::uint32_t code) { codes_.push_back({static_cast<std::uint16_t>(code), c_.width}); }
  void first(std::uint32_t code) {
    push(code);
    starts_ = false;
    previous_ = 1;
  }
  void made(std::uint32_t code) {
    push(code);
    const std::size_t len = code < 256 ? 1 : code == c_.next && !c_.frozen ? previous_ + 1 : lengths_[code];
    if (!c_.frozen) lengths_[c_.next] = previous_ + 1;
    longest_ = std::max(longest_, len);
    previous_ = len;
    c_.assigned();
  }

  DecoderCodes c_;
  std::mt19937 rng_;
  std::vector<Code> codes_;
  bool starts_ = true;
  std::vector<std::size_t> lengths_ = std::vector<std::size_t>(65536);
  std::size_t previous_ = 0;
  std::size_t longest_ = 1;
};

struct BuiltCase {
  const char* name;
  CodeBuilder codes;
  std::vector<std::size_t> marks;  // code numbers around which the stream is cut
};

// The cases of the long-stream tests, 16 bits in block mode. A clear in the
// first 250 codes of a block is read at 9 bits; its place in its group is
// its number modulo 8 when the stream starts there.
std::vector<BuiltCase> built_cases() {
  std::vector<BuiltCase> cases;
  const auto add = [&](const char* name, CodeBuilder b, std::vector<std::size_t> marks) {
    cases.push_back({name, std::move(b), std::move(marks)});
  };
  {
    CodeBuilder b(16, 1);
    b.fill(11).clear().fill(30000);  // code 11: the fourth of its group
    add("9-bit clear inside a group", b, {11});
  }
  {
    CodeBuilder b(16, 2);
    b.fill(15).clear().fill(30000);  // code 15: the last of its group
    add("9-bit clear at the end of a group", b, {15});
  }
  {
    CodeBuilder b(16, 3);
    b.fill(9).clear().fill(1).clear().fill(3).clear().fill(30000);
    add("9-bit clears a code apart", b, {9, 11, 15});
  }
  {
    CodeBuilder b(16, 4);
    b.fill(12).clear();
    const std::size_t at = b.size();
    b.clear().fill(100);
    add("two clears in a row", b, {at});
  }
  {
    CodeBuilder b(16, 5);
    b.fill(3000).clear();
    const std::size_t at = b.size() - 1;
    b.fill(30000).clear().fill(7);
    add("clears at 12 bits and at 15 bits, with filler", b, {at, b.size() - 8});
  }
  {
    CodeBuilder b(16, 6);
    b.fill(40000);
    const std::size_t at = b.size();
    b.invalid().fill(10);
    add("an invalid code late in a block", b, {at});
  }
  {
    CodeBuilder b(16, 7);
    b.fill(20000).clear();
    const std::size_t at = b.size();
    b.invalid();
    add("a block opening with an entry code late in the stream", b, {at});
  }
  {
    // The table fills at 65535 and stays; a clear then starts afresh.
    CodeBuilder b(16, 8);
    b.fill(70000).clear().fill(2000);
    add("a frozen table, then a clear", b, {69999});
  }
  {
    // Many blocks, so that the buffer moves blocks down while output waits.
    CodeBuilder b(16, 9);
    for (int i = 0; i < 40; ++i) b.fill(20000).clear();
    b.fill(100);
    add("forty blocks", b, {});
  }
  {
    // Strings of up to 2,300 bytes: the block's output outgrows the buffer,
    // and the codes after them name strings long gone from it. The blocks
    // after the clear fit again.
    CodeBuilder b(16, 10);
    b.fill(100).grow(2200).fill(3000);
    const std::size_t at = b.size();
    b.clear().fill(30000).clear().fill(30000);
    const std::size_t bad = b.size();
    b.invalid();
    add("a block that outgrows the buffer", b, {at, bad});
  }
  return cases;
}

TEST(DecompressLongStreamTest, ClearsInvalidCodesAndCutsAgreeWithTheReference) {
  for (const BuiltCase& c : built_cases()) {
    SCOPED_TRACE(c.name);
    Bytes stream;
    ReferencePacker().pack(c.codes.codes(), stream);
    const Decoded expected = reference_decode(stream, 16, true);
    {
      RecordingAllocator allocator;
      auto engine = std::make_unique<DecompressEngine>(allocator);
      const Conversion run = engine_decompress(*engine, stream, 16, true);
      EXPECT_EQ(run.status, expected_status(expected));
      ASSERT_TRUE(run.output == expected.output) << run.output.size() << " bytes, expected " << expected.output.size();
      engine.reset();
      EXPECT_EQ(allocator.guard_damage, 0) << "a block was overrun";
    }
    // Whole, in large pieces into large room (whole groups, and a buffer
    // that moves with output waiting), and in small pieces into little room.
    Decompressor decompressor;
    for (const Feed& feed : {Feed{}, Feed{.piece = 100000, .room = 200000, .seed = 1},
                             Feed{.piece = 997, .room = 3000, .seed = 2}}) {
      const Conversion run = decompress_run(decompressor, stream, settings_for(16, true, true), feed);
      EXPECT_EQ(run.problem, "");
      EXPECT_EQ(run.status, expected_status(expected));
      ASSERT_TRUE(run.output == expected.output) << run.output.size() << " bytes, expected " << expected.output.size();
    }
    // Cut at every byte of the groups around each mark: inside codes, after
    // the clears, at the edge of the next block.
    const std::vector<CodePlace> places = code_places(c.codes.codes(), 0);
    for (const std::size_t mark : c.marks) {
      const std::size_t from = places[mark].group_start;
      for (std::size_t cut = from > 40 ? from - 40 : 0; cut <= std::min(from + 40, stream.size()); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << stream.size());
        const std::span<const std::uint8_t> prefix = std::span(stream).first(cut);
        const Decoded want = reference_decode(prefix, 16, true);
        auto engine = std::make_unique<DecompressEngine>();
        const Conversion run = engine_decompress(*engine, prefix, 16, true);
        ASSERT_EQ(run.status, expected_status(want));
        ASSERT_TRUE(run.output == want.output);
        const Conversion pieces = decompress_run(decompressor, prefix, settings_for(16, true, true),
                                                 {.piece = 5000, .room = 7000, .seed = static_cast<std::uint32_t>(cut)});
        ASSERT_EQ(pieces.problem, "");
        ASSERT_EQ(pieces.status, run.status);
        ASSERT_TRUE(pieces.output == run.output);
      }
    }
  }
}

TEST(DecompressLongStreamTest, DecodeStopsOnceWhatIsWantedIsWaitingAndNoStringLater) {
  // Asked for a different amount each time and taking all or part of it,
  // the engine stops as soon as what is wanted is waiting, never more than
  // the last string beyond it, and otherwise only once it has taken in all
  // the input and decoded every whole code in it.
  std::mt19937 rng(7);
  const auto below = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (const BuiltCase& c : built_cases()) {
    SCOPED_TRACE(c.name);
    Bytes stream;
    ReferencePacker().pack(c.codes.codes(), stream);
    const Decoded expected = reference_decode(stream, 16, true);
    // A block that outgrew the buffer also stops while the output that
    // must move is not yet taken.
    const bool outgrows = c.codes.longest() > 1000;
    auto engine = std::make_unique<DecompressEngine>();
    engine->start(16, true);
    ASSERT_TRUE(engine->reserve());
    Bytes out;
    const std::uint8_t* p = stream.data();
    const std::uint8_t* const end = p + stream.size();
    for (std::size_t calls = 0;; ++calls) {
      ASSERT_LT(calls, 100000u) << "no end";
      const std::size_t want = 1 + below(300000);
      const std::size_t before = engine->output().size();
      const std::uint8_t* const q = engine->decode(p, end, want);
      const std::size_t waiting = engine->output().size();
      ASSERT_LE(waiting, std::max(before, want - 1 + c.codes.longest()));
      if (waiting < want && !engine->failed() && !outgrows) {
        // The engine takes in every byte it is given, a group's part too.
        ASSERT_EQ(q, end) << "stopped with input left";
        ASSERT_FALSE(engine->holds_codes()) << "stopped with codes left";
      }
      const std::size_t take = below(2) == 0 ? waiting : waiting / 2;
      out.insert(out.end(), engine->output().begin(), engine->output().begin() + static_cast<std::ptrdiff_t>(take));
      engine->take(take);
      if (engine->failed() || (q == p && waiting == before && take == 0)) break;
      p = q;
    }
    out.insert(out.end(), engine->output().begin(), engine->output().end());
    EXPECT_EQ(engine->failed(), expected.status == Status::bad_token);
    EXPECT_TRUE(out == expected.output) << out.size() << " bytes, expected " << expected.output.size();
  }
}

TEST(DecompressLongStreamTest, AnEngineKeepsNothingOfTheStreamBefore) {
  // After a stream whose block outgrew the buffer (its entries point at
  // newest copies, some gone), and after one without block mode (code 256
  // an entry), a new stream decodes as on a new engine.
  Bytes first;
  ReferencePacker().pack(CodeBuilder(16, 10).fill(100).grow(2200).fill(3000).codes(), first);
  Bytes plain;
  ReferencePacker().pack(generated_codes(3, 16, false, false, 5000), plain);
  Bytes next;
  ReferencePacker().pack(built_cases().front().codes.codes(), next);
  DecompressEngine engine;
  EXPECT_EQ(engine_decompress(engine, first, 16, true).status, Status::ok);
  EXPECT_TRUE(engine_decompress(engine, plain, 16, false).output == reference_decode(plain, 16, false).output);
  const Conversion run = engine_decompress(engine, next, 16, true);
  EXPECT_EQ(run.status, Status::ok);
  EXPECT_TRUE(run.output == reference_decode(next, 16, true).output);
}

// ---------------------------------------------------------------------------
// Segments.

// A stream decoded segment by segment, each from where the last one ended,
// and from the first one that is not `cleared` on by the engine as a
// stream of its own, as a parallel decoder does. Also checks what each
// segment says against that engine: `bad_code` where it finds an invalid
// code, `data_end` where it does not, `room_full` only for more output
// than the room; and that a cleared segment needs exactly the room it
// says.
struct BySegments {
  Conversion run;
  std::size_t cleared = 0;  // segments that said so
};

BySegments by_segments(std::span<const std::uint8_t> stream, int maxbits) {
  BySegments r;
  constexpr std::size_t kRoom = std::size_t{8} << 20;
  Bytes out(kRoom + kSegmentSlack);
  // Reused from segment to segment, as the parallel decoder does: nothing
  // of one may show in the next.
  const auto scratch = std::make_unique<SegmentScratch>();
  std::span<const std::uint8_t> rest = stream;
  for (;;) {
    const SegmentEnd end = decode_segment(rest, maxbits, out.data(), kRoom, *scratch);
    if (end.kind != SegmentEnd::cleared) {
      DecompressEngine engine;
      const Conversion tail = engine_decompress(engine, rest, maxbits, true);
      r.run.output.insert(r.run.output.end(), tail.output.begin(), tail.output.end());
      r.run.status = tail.status;
      if (end.kind == SegmentEnd::room_full) {
        EXPECT_GT(tail.output.size(), kRoom);
      } else {
        EXPECT_EQ(end.kind == SegmentEnd::bad_code, tail.status == Status::bad_token);
      }
      return r;
    }
    ++r.cleared;
    EXPECT_GT(end.next, 0u);
    if (end.next > rest.size()) {
      ADD_FAILURE() << "a segment ends " << end.next << " bytes on, of " << rest.size();
      return r;
    }
    r.run.output.insert(r.run.output.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(end.written));
    if (end.written > 0) {
      Bytes exact(end.written + kSegmentSlack);
      const SegmentEnd fits = decode_segment(rest, maxbits, exact.data(), end.written, *scratch);
      EXPECT_EQ(fits.kind, SegmentEnd::cleared);
      EXPECT_EQ(fits.next, end.next);
      EXPECT_TRUE(std::equal(exact.begin(), exact.begin() + static_cast<std::ptrdiff_t>(end.written), out.begin()));
      EXPECT_EQ(decode_segment(rest, maxbits, exact.data(), end.written - 1, *scratch).kind, SegmentEnd::room_full);
    }
    rest = rest.subspan(end.next);
  }
}

TEST(SegmentTest, SegmentsPutTogetherAreTheSequentialDecodersOutput) {
  std::vector<std::pair<std::string, Bytes>> streams;
  std::vector<int> widths;
  const auto add = [&](std::string name, Bytes stream, int maxbits) {
    streams.emplace_back(std::move(name), std::move(stream));
    widths.push_back(maxbits);
  };
  for (int maxbits = 9; maxbits <= 16; ++maxbits) {
    for (std::uint32_t seed = 0; seed < 8; ++seed) {
      Bytes stream;
      ReferencePacker().pack(generated_codes(seed, maxbits, true, seed >= 4, 20000), stream);
      if (seed % 4 == 3) stream = random_bytes(seed * 500, seed + 100u * static_cast<unsigned>(maxbits));
      const std::string name = std::to_string(maxbits) + " bits, seed " + std::to_string(seed);
      // And cut short, inside a code or a group, wherever that falls.
      Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() * (seed + 1) / 9));
      add(name, std::move(stream), maxbits);
      add(name + ", cut", std::move(cut), maxbits);
    }
  }
  for (const BuiltCase& c : built_cases()) {
    Bytes stream;
    ReferencePacker().pack(c.codes.codes(), stream);
    // Cut at every byte around the marks too: inside a clear's filler, at
    // the edge of the next segment.
    const std::vector<CodePlace> places = code_places(c.codes.codes(), 0);
    for (const std::size_t mark : c.marks) {
      const std::size_t from = places[mark].group_start;
      for (std::size_t cut = from > 20 ? from - 20 : 0; cut <= std::min(from + 40, stream.size()); ++cut)
        add(std::string(c.name) + " cut at " + std::to_string(cut),
            Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), 16);
    }
    add(c.name, std::move(stream), 16);
  }
  // The compressor's own streams: clears at 12 bits and at 16.
  for (const int maxbits : {12, 16}) {
    Bytes packed;
    vossel::compress(word_text(3000000, 20), packed, settings_for(maxbits, true, true));
    add("compressed at " + std::to_string(maxbits) + " bits", std::move(packed), maxbits);
  }

  std::size_t cleared = 0;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto& [name, stream] = streams[i];
    SCOPED_TRACE(name);
    DecompressEngine engine;
    const Conversion whole = engine_decompress(engine, stream, widths[i], true);
    const BySegments parts = by_segments(stream, widths[i]);
    EXPECT_EQ(parts.run.status, whole.status);
    ASSERT_TRUE(parts.run.output == whole.output)
        << parts.run.output.size() << " bytes, expected " << whole.output.size();
    cleared += parts.cleared;
  }
  EXPECT_GT(cleared, 200u) << "the streams hardly had segments";
}

// A clear code read at more than 9 bits in each place of its group: in the
// first group after the width grows to 10 bits, in one later on, and in the
// first group after the table freezes. The stream ends with the clear's
// last byte, or with its group's filler, or goes on with another block.
// Only a clear that is its group's last code, or one with more data after
// its group, ends a segment; otherwise the engine judges the end, and the
// segments say exactly what it says.
TEST(SegmentTest, WideClearInEachPlaceOfItsGroupEndsASegmentAsTheEngineSays) {
  struct Place {
    const char* name;
    int maxbits;
    std::size_t codes_before;  // codes 0..255 of a block are read at 9 bits
  };
  const Place places[] = {
      {"first group at 10 bits", 12, 256},
      {"later group at 10 bits", 12, 256 + 8 * 20},
      {"first group after the table froze at 10 bits", 10, 768},
  };
  enum End { after_clear, with_filler, another_block };
  for (const Place& place : places) {
    for (std::size_t j = 0; j < 8; ++j) {
      for (const End end : {after_clear, with_filler, another_block}) {
        SCOPED_TRACE(testing::Message() << place.name << ", clear as code " << j << " of its group, end " << end);
        CodeBuilder b(place.maxbits, static_cast<std::uint32_t>(j));
        b.fill(place.codes_before + j).clear();
        const std::size_t clear_at = b.size() - 1;
        if (end == another_block) b.fill(300);
        Bytes stream;
        ReferencePacker().pack(b.codes(), stream);
        const std::vector<CodePlace> at = code_places(b.codes(), 0);
        ASSERT_EQ(b.codes()[clear_at].width, 10u);
        ASSERT_EQ(clear_at - at[clear_at].first, j);
        if (end == with_filler) stream.resize(at[clear_at].group_start + 10, 0);

        DecompressEngine engine;
        const Conversion whole = engine_decompress(engine, stream, place.maxbits, true);
        const BySegments parts = by_segments(stream, place.maxbits);
        EXPECT_EQ(parts.run.status, whole.status);
        EXPECT_TRUE(parts.run.output == whole.output);
        EXPECT_EQ(parts.cleared, end == another_block || j == 7 ? 1u : 0u);
      }
    }
  }
}

}  // namespace
}  // namespace vossel::lzw::test
