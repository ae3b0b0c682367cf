// Every corpus file through both engines at every width, with and without
// block mode and header: the output must be the input again.
#include <gtest/gtest.h>

#include <cctype>

#include "test_support.h"

namespace vossel::lzw::test {
namespace {

struct RoundTrip {
  std::string file;  // relative to the corpus folder; empty when the folder is missing
  StreamSettings settings;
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
  Workspace ws;
  const BufferResult packed = compress_buffer(ws, input, p.settings);
  // Only incompressible data may grow, and then it says so.
  if (packed.bytes.size() > input.size()) {
    EXPECT_EQ(packed.status, STATUS_NO_SAVINGS);
  } else {
    EXPECT_EQ(packed.status, STATUS_OK);
  }
  if (!p.settings.no_header) {
    ASSERT_GE(packed.bytes.size(), 3u);
    EXPECT_EQ(packed.bytes[2], p.settings.maxbits | p.settings.block_mode);
  }
  const BufferResult plain = decompress_buffer(ws, packed.bytes, p.settings);
  EXPECT_EQ(plain.status, STATUS_OK);
  ASSERT_EQ(plain.bytes.size(), input.size());
  EXPECT_TRUE(plain.bytes == input);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTripTest, testing::ValuesIn(round_trips()), round_trip_name);

}  // namespace
}  // namespace vossel::lzw::test
