// The stream header and the code writer on their own: flag bytes, header
// acceptance from pieces of any size, bit packing, and the filler that a
// width change takes from the writer's group buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "common/code_io.h"
#include "common/format.h"
#include "test_support.h"

namespace vossel::lzw::test {
namespace {

TEST(HeaderTest, WritesMagicAndFlagByte) {
  struct Case {
    int maxbits;
    bool block;
    std::uint8_t flag;
  };
  for (const Case& c : {Case{16, true, 0x90}, Case{16, false, 0x10}, Case{12, true, 0x8C},
                        Case{12, false, 0x0C}, Case{14, true, 0x8E}}) {
    EXPECT_EQ(flag_byte(settings_for(c.maxbits, c.block)), c.flag) << c.maxbits << (c.block ? " block" : "");
    // An empty input gives the header alone.
    Bytes out;
    ASSERT_EQ(vossel::compress(Bytes{}, out, settings_for(c.maxbits, c.block)).status, Status::ok);
    EXPECT_EQ(out, (Bytes{0x1F, 0x9D, c.flag})) << c.maxbits << (c.block ? " block" : "");
  }
}

// Reads `stream` as a header, whole or a byte at a time, then at the end of
// the data if it still wants more. Returns the result and how many bytes
// were taken.
std::pair<HeaderReader::Result, std::size_t> read_header(HeaderReader& reader, const Bytes& stream,
                                                         bool bytewise) {
  reader.reset();
  HeaderReader::Result result = HeaderReader::more;
  const std::uint8_t* p = stream.data();
  const std::uint8_t* const end = p + stream.size();
  if (bytewise) {
    while (result == HeaderReader::more && p != end) p = reader.take(p, p + 1, result);
  } else {
    p = reader.take(p, end, result);
  }
  if (result == HeaderReader::more) result = reader.at_end();
  return {result, static_cast<std::size_t>(p - stream.data())};
}

TEST(HeaderTest, ReadAcceptsEveryWidthUpTo16AndIgnoresBits5And6) {
  struct Case {
    Bytes stream;
    HeaderReader::Result result;
    int maxbits;
    bool block_mode;
  };
  const Case cases[] = {
      {{0x1F, 0x9D, 0x90}, HeaderReader::ok, 16, true},
      {{0x1F, 0x9D, 0xF0}, HeaderReader::ok, 16, true},
      {{0x1F, 0x9D, 0x10}, HeaderReader::ok, 16, false},
      {{0x1F, 0x9D, 0x8C}, HeaderReader::ok, 12, true},
      {{0x1F, 0x9D, 0x89}, HeaderReader::ok, 9, true},
      {{0x1F, 0x9D, 0x00}, HeaderReader::ok, 0, false},
      {{0x1F, 0x9D, 0x68}, HeaderReader::ok, 8, false},
      {{0x1F, 0x9D, 0x11}, HeaderReader::too_many_bits, 17, false},
      {{0x1F, 0x9D, 0x9F}, HeaderReader::too_many_bits, 31, true},
      // End of input in place of the flag byte asks for 31 bits.
      {{0x1F, 0x9D}, HeaderReader::too_many_bits, 31, true},
      // The header ends at its third byte; the codes are not looked at.
      {{0x1F, 0x9D, 0x8D, 0x61, 0x00}, HeaderReader::ok, 13, true},
  };
  HeaderReader reader;  // one for all: reset() forgets the last header
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(c.stream)
                                      << (bytewise ? " a byte at a time" : ""));
      const auto [result, taken] = read_header(reader, c.stream, bytewise);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(taken, std::min<std::size_t>(c.stream.size(), 3));
      EXPECT_EQ(reader.settings().maxbits, c.maxbits);
      EXPECT_EQ(reader.settings().block_mode, c.block_mode);
      EXPECT_TRUE(reader.settings().header);
    }
  }
}

TEST(HeaderTest, ReadRefusesWrongMagicWithoutLookingFurther) {
  struct Case {
    Bytes stream;
    std::size_t taken;  // a wrong first byte leaves the second unread
  };
  const Case cases[] = {{{}, 0},  {{0x1F}, 1}, {{0x1F, 0x9E, 0x90}, 2}, {{0x1E, 0x9D, 0x90}, 1},
                        {{0x9D, 0x1F, 0x90}, 1}};
  HeaderReader reader;
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(c.stream)
                                      << (bytewise ? " a byte at a time" : ""));
      const auto [result, taken] = read_header(reader, c.stream, bytewise);
      EXPECT_EQ(result, HeaderReader::not_compressed);
      EXPECT_EQ(taken, c.taken);
    }
  }
}

// Writes `codes` through a CodeWriter (one run, flushed) and returns the bytes.
Bytes write_codes(CodeWriter& writer, const std::vector<Code>& codes) {
  // Each code takes at most 2 bytes, and a group closed early adds at most
  // 14 bytes of filler to its code.
  Bytes out(16 * codes.size() + 16);
  std::uint8_t* end = out.data();
  writer.start_run();
  for (const Code& c : codes) writer.write_code(end, c.value, c.width);
  writer.flush(end);
  out.resize(static_cast<std::size_t>(end - out.data()));
  EXPECT_EQ(writer.bytes_out(), out.size());
  return out;
}

// Random codes in runs of random widths and lengths, so that groups are
// full, cut by width changes, and cut at the end.
std::vector<Code> random_codes(std::mt19937& rng, std::size_t count) {
  std::vector<Code> codes;
  std::uniform_int_distribution<unsigned> width_dist(9, 16);
  std::uniform_int_distribution<std::size_t> run_dist(1, 20);
  while (codes.size() < count) {
    const unsigned width = width_dist(rng);
    std::uniform_int_distribution<unsigned> value_dist(0, (1u << width) - 1);
    for (std::size_t n = run_dist(rng); n > 0; --n)
      codes.push_back({static_cast<std::uint16_t>(value_dist(rng)), width});
  }
  return codes;
}

TEST(CodeWriterTest, MatchesReferencePackingAcrossRuns) {
  // One writer and one reference packer over several runs: the filler of
  // every width change must come from the same persistent buffer.
  std::mt19937 rng(7);
  CodeWriter writer;
  ReferencePacker packer;
  for (int run = 0; run < 20; ++run) {
    const std::vector<Code> codes = random_codes(rng, 200);
    Bytes expected;
    packer.pack(codes, expected);
    ASSERT_EQ(write_codes(writer, codes), expected) << "run " << run;
  }
}

TEST(CodeWriterTest, ClearAsThirdCodeOf16BitGroupIsFollowedByTenFillerBytes) {
  CodeWriter writer;
  std::vector<Code> codes;
  for (std::uint16_t i = 0; i < 8; ++i) codes.push_back({static_cast<std::uint16_t>(0xA1B2 + 0x0101 * i), 16});
  codes.push_back({0x1234, 16});
  codes.push_back({0x5678, 16});
  codes.push_back({clear_code, 16});
  codes.push_back({'x', 9});
  const Bytes out = write_codes(writer, codes);
  ASSERT_EQ(out.size(), 16u + 16u + 2u);
  const Bytes third_group(out.begin() + 16, out.begin() + 32);
  Bytes expected = {0x34, 0x12, 0x78, 0x56, 0x00, 0x01};
  // The rest of the group is what the first group left in bytes 6..15.
  expected.insert(expected.end(), out.begin() + 6, out.begin() + 16);
  EXPECT_EQ(third_group, expected);
  // The 9-bit code begins a fresh group, cut after its two bytes.
  EXPECT_EQ(out[32], 'x');
  EXPECT_EQ(out[33], 0);
}

TEST(CodeWriterTest, FillerOfAFreshWriterIsZero) {
  CodeWriter writer;
  const Bytes out = write_codes(writer, {{0xFFFF, 16}, {0x1FF, 9}});
  Bytes expected(16, 0);
  expected[0] = expected[1] = 0xFF;
  expected.push_back(0xFF);
  expected.push_back(0x01);
  EXPECT_EQ(out, expected);
}

TEST(CodeWriterTest, FillerCarriesOverFromAnEarlierStreamOfTheSameWriter) {
  CodeWriter writer;
  std::vector<Code> full(8, Code{0xBEEF, 16});
  write_codes(writer, full);
  // A 12-bit code closed by a width change: bytes 2..11 are filler left by
  // the first stream's 16-bit group.
  const Bytes out = write_codes(writer, {{0xABC, 12}, {'y', 9}});
  ASSERT_EQ(out.size(), 12u + 2u);
  Bytes expected = {0xBC, 0x0A};
  for (int i = 2; i < 12; ++i) expected.push_back(i % 2 == 0 ? 0xEF : 0xBE);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), expected);

  // Another writer has its own, untouched buffer.
  CodeWriter other;
  const Bytes fresh = write_codes(other, {{0xABC, 12}, {'y', 9}});
  EXPECT_EQ(Bytes(fresh.begin(), fresh.begin() + 12),
            (Bytes{0xBC, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CodeWriterTest, FlushAfterAFullGroupAddsNothing) {
  for (unsigned width = 9; width <= 16; ++width) {
    CodeWriter writer;
    const Bytes out = write_codes(writer, std::vector<Code>(8, Code{0x155, width}));
    EXPECT_EQ(out.size(), width) << width;
    const Bytes nine = write_codes(writer, std::vector<Code>(9, Code{0x155, width}));
    EXPECT_EQ(nine.size(), width + 2) << width;
  }
}

TEST(CodeWriterTest, ElevenBitCodeAtBitSixTouchesThreeBytes) {
  // Codes 0 and 1 take bits 0..21; code 2 starts at bit 22 (bit 6 of byte 2)
  // and ends in byte 4.
  CodeWriter writer;
  const Bytes out = write_codes(writer, {{0, 11}, {0, 11}, {0x7FF, 11}});
  EXPECT_EQ(out, (Bytes{0x00, 0x00, 0xC0, 0xFF, 0x01}));
}

}  // namespace
}  // namespace vossel::lzw::test
