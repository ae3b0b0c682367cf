// Filter mode end to end: exact streams for small inputs, and round trips of
// real data through every name and setting that decompresses.
#include <string>
#include <vector>

#include "cli_env.h"
#include "data_env.h"

namespace vossel::test {
namespace {

const std::string abc_codes = bytes({0x61, 0xC4, 0x8C, 0x01});  // 97 98 99 at 9 bits

TEST(FilterStream, ExactBytesOfSmallStreams) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int code;
  };
  const std::vector<Case> cases = {
      // Compression; anything larger than its input exits 9.
      {{}, "", default_header, 0},
      {{"-n"}, "", "", 0},
      {{}, "x", default_header + bytes({0x78, 0x00}), 9},
      {{"-f"}, "x", default_header + bytes({0x78, 0x00}), 0},
      {{}, "ab", default_header + bytes({0x61, 0xC4, 0x00}), 9},
      {{}, "abc", default_header + abc_codes, 9},
      {{"-f"}, "abc", default_header + abc_codes, 0},
      {{"-c"}, "abc", default_header + abc_codes, 9},
      {{"-b12"}, "abc", bytes({0x1F, 0x9D, 0x8C}) + abc_codes, 9},
      {{"-C"}, "abc", bytes({0x1F, 0x9D, 0x10}) + abc_codes, 9},
      {{"-b12", "-C"}, "abc", bytes({0x1F, 0x9D, 0x0C}) + abc_codes, 9},
      {{"-n"}, "abc", abc_codes, 9},
      // 97 then 257 (aa): three bytes for three, which is not a loss.
      {{"-n"}, "aaa", pack_codes({97, 257}), 0},
      {{}, "aaa", default_header + pack_codes({97, 257}), 9},
      // Decompression.
      {{"-d"}, default_header + abc_codes, "abc", 0},
      {{"-d"}, default_header, "", 0},
      {{"-d"}, bytes({0x1F, 0x9D, 0xF0}), "", 0},  // bits 0x60 are ignored
      {{"-d"}, bytes({0x1F, 0x9D, 0xF0}) + abc_codes, "abc", 0},
      {{"-d"}, bytes({0x1F, 0x9D, 0x8C}) + abc_codes, "abc", 0},
      {{"-d"}, default_header + pack_codes({97, 257}), "aaa", 0},
      {{"-d"}, default_header + pack_codes({97, 98, 257, 259}), "abababa", 0},
      // A stream cut inside a code: FilterDecompress.StreamCutShortIsReported.
      {{"-d", "-n"}, abc_codes, "abc", 0},
      {{"-d", "-n"}, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args) + " on " + hex(c.input));
    Result r = vossel(c.args, c.input);
    EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
    EXPECT_EQ(hex(r.out), hex(c.out));
    EXPECT_EQ(r.err, "");
  }
}

struct Trip {
  std::vector<std::string> pack_args;
  std::string unpack_name;
  std::vector<std::string> unpack_args;
  unsigned flag;  // expected flag byte; 0 for no header
};

void round_trip(const std::string& data, const Trip& t) {
  SCOPED_TRACE(shown(t.pack_args) + " then " + t.unpack_name + " " + shown(t.unpack_args));
  Result packed = vossel(t.pack_args, data);
  ASSERT_EQ(packed.how_ended(), "exit 0") << packed.err;
  EXPECT_EQ(packed.err, "");
  EXPECT_LT(packed.out.size(), data.size());
  if (t.flag != 0) {
    EXPECT_EQ(hex(packed.out.substr(0, 3)), hex(bytes({0x1F, 0x9D, t.flag})));
  }
  Result unpacked = named(t.unpack_name, t.unpack_args, packed.out);
  EXPECT_EQ(unpacked.how_ended(), "exit 0");
  EXPECT_EQ(unpacked.err, "");
  EXPECT_EQ(unpacked.out.size(), data.size());
  EXPECT_TRUE(unpacked.out == data) << "decompressed bytes differ";
}

TEST(FilterRoundTrip, TextThroughEveryDecompressingName) {
  VOSSEL_CORPUS_OR_SAMPLE(data, "calgary/paper1", "generated/prose_small");
  for (const Trip& t : std::vector<Trip>{
           {{}, "vossel", {"-d"}, 0x90},
           {{}, "unvossel", {}, 0x90},
           {{}, "vout", {}, 0x90},
           {{"-c"}, "vossel", {"-dc"}, 0x90},
       }) {
    round_trip(data, t);
  }
}

// A book, large enough to reach 16-bit codes and to fill the 12-bit table
// many times over: clears in block mode, a frozen table without it.
TEST(FilterRoundTrip, LargeInputWithEverySetting) {
  VOSSEL_CORPUS_OR_SAMPLE(data, "calgary/book1", "generated/prose");
  for (const Trip& t : std::vector<Trip>{
           {{}, "vossel", {"-d"}, 0x90},
           {{"-b12", "-C"}, "vossel", {"-d"}, 0x0C},
           {{"-b12"}, "unvossel", {}, 0x8C},
           {{"-b14"}, "vout", {}, 0x8E},
           {{"-C"}, "vossel", {"-d"}, 0x10},
           {{"-n"}, "vossel", {"-d", "-n"}, 0},
           {{"-n", "-b12", "-C"}, "unvossel", {"-n", "-b12", "-C"}, 0},
       }) {
    round_trip(data, t);
  }
}

// Structured binary data, not text.
TEST(FilterRoundTrip, BinaryData) {
  VOSSEL_CORPUS_OR_SAMPLE(data, "benchmark-mix/kppkn.gtb", "generated/records");
  round_trip(data, {{}, "vossel", {"-d"}, 0x90});
  round_trip(data, {{"-b13"}, "vossel", {"-d"}, 0x8D});
}

}  // namespace
}  // namespace vossel::test
