// The stream header and the code writer and reader on their own: flag bytes,
// header acceptance, bit packing, and the filler that a width change takes
// from the writer's group buffer.
#include <gtest/gtest.h>

#include <random>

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
    Bytes out;
    VectorSink sink(out);
    std::uint8_t buffer[8];
    OutputStream stream(buffer, &sink);
    EXPECT_EQ(write_header(stream, settings_for(c.maxbits, c.block)), 3);
    stream.flush();
    EXPECT_EQ(out, (Bytes{0x1F, 0x9D, c.flag})) << c.maxbits << (c.block ? " block" : "");
  }
}

TEST(HeaderTest, ReadAcceptsEveryWidthUpTo16AndIgnoresBits5And6) {
  struct Case {
    Bytes stream;
    HeaderCheck::Result result;
    int maxbits;
    std::uint8_t block_mode;
  };
  const Case cases[] = {
      {{0x1F, 0x9D, 0x90}, HeaderCheck::ok, 16, BLOCK_MODE},
      {{0x1F, 0x9D, 0xF0}, HeaderCheck::ok, 16, BLOCK_MODE},
      {{0x1F, 0x9D, 0x10}, HeaderCheck::ok, 16, 0},
      {{0x1F, 0x9D, 0x8C}, HeaderCheck::ok, 12, BLOCK_MODE},
      {{0x1F, 0x9D, 0x89}, HeaderCheck::ok, 9, BLOCK_MODE},
      {{0x1F, 0x9D, 0x00}, HeaderCheck::ok, 0, 0},
      {{0x1F, 0x9D, 0x68}, HeaderCheck::ok, 8, 0},
      {{0x1F, 0x9D, 0x11}, HeaderCheck::too_many_bits, 17, 0},
      {{0x1F, 0x9D, 0x9F}, HeaderCheck::too_many_bits, 31, BLOCK_MODE},
      // End of input in place of the flag byte asks for 31 bits.
      {{0x1F, 0x9D}, HeaderCheck::too_many_bits, 31, BLOCK_MODE},
  };
  for (const Case& c : cases) {
    InputStream in(c.stream);
    const HeaderCheck h = read_header(in);
    EXPECT_EQ(h.result, c.result) << testing::PrintToString(c.stream);
    EXPECT_EQ(h.maxbits, c.maxbits) << testing::PrintToString(c.stream);
    EXPECT_EQ(h.block_mode, c.block_mode) << testing::PrintToString(c.stream);
  }
}

TEST(HeaderTest, ReadRefusesWrongMagic) {
  for (const Bytes& stream : {Bytes{}, Bytes{0x1F}, Bytes{0x1F, 0x9E, 0x90}, Bytes{0x1E, 0x9D, 0x90},
                              Bytes{0x9D, 0x1F, 0x90}}) {
    InputStream in(stream);
    EXPECT_EQ(read_header(in).result, HeaderCheck::not_compressed)
        << testing::PrintToString(stream);
  }
}

// Writes `codes` through a CodeWriter (one run, flushed) and returns the bytes.
Bytes write_codes(CodeWriter& writer, const std::vector<Code>& codes) {
  Bytes out;
  VectorSink sink(out);
  std::uint8_t buffer[64];
  OutputStream stream(buffer, &sink);
  writer.start_run(0);
  for (const Code& c : codes) writer.write_code(stream, c.value, c.width);
  writer.flush(stream);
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

TEST(CodeWriterTest, FillerOfAFreshWorkspaceIsZero) {
  Workspace ws;
  const Bytes out = write_codes(ws.writer, {{0xFFFF, 16}, {0x1FF, 9}});
  Bytes expected(16, 0);
  expected[0] = expected[1] = 0xFF;
  expected.push_back(0xFF);
  expected.push_back(0x01);
  EXPECT_EQ(out, expected);
}

TEST(CodeWriterTest, FillerCarriesOverFromAnEarlierRunOfTheSameWorkspace) {
  Workspace ws;
  std::vector<Code> full(8, Code{0xBEEF, 16});
  write_codes(ws.writer, full);
  // A 12-bit code closed by a width change: bytes 2..11 are filler left by
  // the first run's 16-bit group.
  const Bytes out = write_codes(ws.writer, {{0xABC, 12}, {'y', 9}});
  ASSERT_EQ(out.size(), 12u + 2u);
  Bytes expected = {0xBC, 0x0A};
  for (int i = 2; i < 12; ++i) expected.push_back(i % 2 == 0 ? 0xEF : 0xBE);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), expected);

  // Another workspace has its own, untouched buffer.
  Workspace other;
  const Bytes fresh = write_codes(other.writer, {{0xABC, 12}, {'y', 9}});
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

TEST(CodeReaderTest, ReadsBackWhatTheReferencePacked) {
  std::mt19937 rng(11);
  CodeReader reader;
  ReferencePacker packer;
  for (int run = 0; run < 20; ++run) {
    const std::vector<Code> codes = random_codes(rng, 200);
    Bytes packed;
    packer.pack(codes, packed);
    InputStream in(packed);
    reader.start_run();
    for (std::size_t i = 0; i < codes.size(); ++i) {
      std::uint16_t code = 0;
      ASSERT_TRUE(reader.read_code(in, codes[i].width,
                                   static_cast<std::uint16_t>((1u << codes[i].width) - 1), code))
          << "run " << run << " code " << i;
      ASSERT_EQ(code, codes[i].value) << "run " << run << " code " << i;
    }
    std::uint16_t code = 0;
    EXPECT_FALSE(reader.read_code(in, codes.back().width, 0xFFFF, code));
    EXPECT_FALSE(in.error());
  }
}

}  // namespace
}  // namespace vossel::lzw::test
