// Every corpus file through both engines at every width, with and without
// block mode and header: the output must be the input again.
#include <gtest/gtest.h>

#include <cctype>

#include "test_support.h"

namespace vossel::lzw::test {
namespace {

struct RoundTrip {
  std::string file;  // relative to the corpus folder; empty when the folder is missing
  Settings settings;
};

void PrintTo(const RoundTrip& p, std::ostream* os) {
  *os << (p.file.empty() ? "(no corpus)" : p.file) << " at " << settings_name(p.settings);
}

std::vector<RoundTrip> round_trips() {
  std::vector<std::string> files = corpus_files();
  if (files.empty()) files.push_back("");  // one case that reports the missing folder
  std::vector<RoundTrip> all;
  for (const std::string& file : files)
    for (int maxbits = 12; maxbits <= 16; ++maxbits)
      for (bool block : {true, false})
        for (bool no_header : {false, true}) all.push_back({file, settings_for(maxbits, block, no_header)});
  return all;
}

std::string round_trip_name(const testing::TestParamInfo<RoundTrip>& info) {
  std::string name = info.param.file.empty() ? "missing_corpus" : info.param.file;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name + "_" + settings_name(info.param.settings);
}

class CorpusRoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(CorpusRoundTripTest, DecompressesToTheOriginal) {
  const RoundTrip& p = GetParam();
  if (p.file.empty()) GTEST_SKIP() << "corpus folder " << VOSSEL_CORPUS_DIR << " is missing";
  const Bytes& input = corpus_file(p.file);
  Codec codec;
  Bytes packed;
  const Result c = codec.compress(input, packed, p.settings);
  // Only incompressible data may grow, and then it says so.
  if (packed.size() > input.size()) {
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

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTripTest, testing::ValuesIn(round_trips()), round_trip_name);

}  // namespace
}  // namespace vossel::lzw::test
