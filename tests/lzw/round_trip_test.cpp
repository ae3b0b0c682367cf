// Every corpus file (when the corpus is there) and every generated sample
// through both engines at every width, with and without block mode and
// header: the output must be the input again.
#include <gtest/gtest.h>

#include <cctype>

#include "test_support.h"

namespace vossel::lzw::test {
namespace {

struct RoundTrip {
  std::string file;  // a name of data_inputs()
  Settings settings;
};

void PrintTo(const RoundTrip& p, std::ostream* os) {
  *os << p.file << " at " << settings_name(p.settings);
}

std::vector<RoundTrip> round_trips() {
  std::vector<RoundTrip> all;
  for (const std::string& file : data_inputs())
    for (int maxbits = 12; maxbits <= 16; ++maxbits)
      for (bool block : {true, false})
        for (bool no_header : {false, true}) all.push_back({file, settings_for(maxbits, block, no_header)});
  return all;
}

std::string round_trip_name(const testing::TestParamInfo<RoundTrip>& info) {
  std::string name = info.param.file;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name + "_" + settings_name(info.param.settings);
}

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, DecompressesToTheOriginal) {
  const RoundTrip& p = GetParam();
  const Bytes& input = data_input(p.file);
  Codec codec;
  Bytes packed;
  const Result c = codec.compress(input, packed, p.settings);
  // Only incompressible data may grow, and then it says so; the empty
  // input, with nothing to save, is a success with or without a header.
  if (!input.empty() && packed.size() > input.size()) {
    EXPECT_EQ(c.status, Status::no_savings);
  } else {
    EXPECT_EQ(c.status, Status::ok);
  }
  if (p.settings.header) {
    ASSERT_GE(packed.size(), 3u);
    EXPECT_EQ(packed[2], p.settings.maxbits | (p.settings.block_mode ? 0x80 : 0));
  }
  Bytes plain;
  EXPECT_EQ(codec.decompress(packed, plain, p.settings).status, Status::ok);
  ASSERT_EQ(plain.size(), input.size());
  EXPECT_TRUE(plain == input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTripTest, testing::ValuesIn(round_trips()), round_trip_name);

TEST(SamplesTest, FillTheTableAsTheCorpusDoes) {
  // The cases the samples are there for, counted as clears (a full table)
  // in block mode by the reference model, so that a sample made smaller or
  // more regular cannot quietly drop one: a text that fills the 16-bit
  // table again and again, and small inputs that fill the 12-bit table but
  // no larger one (without clear codes, the table freezes at 12 bits only).
  const struct {
    const char* name;
    int maxbits;
    std::size_t min_clears;
    std::size_t max_clears;
  } cases[] = {
      {"generated/prose", 16, 5, SIZE_MAX},
      {"generated/words", 16, 2, SIZE_MAX},
      {"generated/noise", 16, 2, SIZE_MAX},
      {"generated/prose_small", 12, 1, SIZE_MAX},
      {"generated/prose_small", 13, 0, 0},
      {"generated/records_small", 12, 1, SIZE_MAX},
      {"generated/records_small", 13, 0, 0},
      {"generated/runs", 12, 1, SIZE_MAX},
  };
  for (const auto& c : cases) {
    const std::size_t clears = reference_encode(sample(c.name), c.maxbits, true).block_starts.size();
    EXPECT_GE(clears, c.min_clears) << c.name << " at " << c.maxbits << " bits";
    EXPECT_LE(clears, c.max_clears) << c.name << " at " << c.maxbits << " bits";
  }
}

}  // namespace
}  // namespace vossel::lzw::test
