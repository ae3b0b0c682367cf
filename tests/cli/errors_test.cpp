// How a filter run ends when something is wrong: refused headers, bad codes,
// failing input and output, results that grow; and the verbose line.
#include <filesystem>
#include <string>
#include <vector>

#include "cli_env.h"
#include "data_env.h"

namespace vossel::test {
namespace {

TEST(FilterHeader, RefusedInputsExitOne) {
  const std::string not_compressed = "stdin: not in compressed format\n";
  auto too_wide = [](int bits) {
    return "stdin: compressed with " + std::to_string(bits) + " bits, can only handle 16 bits\n";
  };
  struct Case {
    std::string input;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"", not_compressed},
      {bytes({0x1F}), not_compressed},
      {bytes({0x1E, 0x9D, 0x90}), not_compressed},
      {bytes({0x1F, 0x9C, 0x90}), not_compressed},
      {bytes({0x9D, 0x1F, 0x90}), not_compressed},
      {"plain text", not_compressed},
      {bytes({0x1F, 0x9D}), too_wide(31)},  // the end of input reads as all bits set
      {bytes({0x1F, 0x9D, 0x11}), too_wide(17)},
      {bytes({0x1F, 0x9D, 0x31, 0x61, 0xC4}), too_wide(17)},
      {bytes({0x1F, 0x9D, 0x9F}), too_wide(31)},
      {bytes({0x1F, 0x9D, 0xFF}), too_wide(31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.input));
    Result r = vossel({"-d"}, c.input);
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(FilterDecompress, BadTokenKeepsTheOutputBeforeIt) {
  struct Case {
    std::vector<unsigned> codes;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{97, 300}, "a"},
      {{97, 258}, "a"},            // one past the next free code (257)
      {{97, 98, 260}, "ab"},
      {{300}, ""},                 // a block must begin with a byte code
      {{256}, ""},
      {{257, 97}, ""},
  };
  for (const auto& c : cases) {
    const std::string input = default_header + pack_codes(c.codes);
    SCOPED_TRACE(hex(input));
    Result r = vossel({"-d"}, input);
    EXPECT_EQ(r.how_ended(), "exit 7");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "vossel: file token bad in 'stdin'.\n");
  }
}

// The stream of "abc" is 1F 9D 90 61 C4 8C 01: its three 9-bit codes end
// in the fourth code byte, with zeros above them. Data that ends with bits
// no writer leaves (a whole byte past the last code, or bits set above it)
// was cut short: what it holds is written, then the run says so and exits
// 1. The header alone, or the whole stream, is a complete end.
TEST(FilterDecompress, StreamCutShortIsReported) {
  const std::string stream = bytes({0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C, 0x01});
  struct Case {
    std::size_t length;
    std::string out;
    bool cut;
  };
  const std::vector<Case> cases = {
      {3, "", false}, {4, "", true}, {5, "a", true}, {6, "ab", true}, {7, "abc", false},
  };
  for (const auto& c : cases) {
    const std::string input = stream.substr(0, c.length);
    SCOPED_TRACE(hex(input));
    Result r = vossel({"-d"}, input);
    EXPECT_EQ(r.how_ended(), c.cut ? "exit 1" : "exit 0");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.cut ? "stdin: unexpected end of file\n" : "");
  }
}

TEST(FilterOutput, FailingStandardOutputIsAWriteError) {
  const std::string text = sample_text(4000);
  Result packed = vossel({}, text);
  ASSERT_EQ(packed.how_ended(), "exit 0");
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {
      {{}, ""},  // the header alone, written only by the final flush
      {{}, "abc"},
      {{"-n"}, "abc"},
      {{}, text},
      {{"-v"}, text},
      {{"-d"}, default_header + bytes({0x61, 0xC4, 0x8C, 0x01})},
      {{"-d"}, packed.out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args) + " on " + std::to_string(c.input.size()) + " bytes");
    Command cmd;
    cmd.program = vossel_bin();
    cmd.input = c.input;
    cmd.output_path = "/dev/full";
    Result r = filter_run(cmd, c.args);
    EXPECT_EQ(r.how_ended(), "exit 5");
    EXPECT_EQ(r.err, "vossel: write error on output 'stdout'.\n");
  }
}

TEST(FilterInput, DirectoryAsStandardInputIsAReadError) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-d"}, {"-d", "-n"}, {"-v"}, {"-n"}}) {
    SCOPED_TRACE(shown(args));
    Command cmd;
    cmd.program = vossel_bin();
    cmd.input_path = dir.path();
    Result r = filter_run(cmd, args);
    EXPECT_EQ(r.how_ended(), "exit 4");
    EXPECT_EQ(r.err, "vossel: read error on input 'stdin'.\n");
  }
}

TEST(FilterInput, NullDeviceGivesTheHeaderAlone) {
  Command cmd;
  cmd.program = vossel_bin();
  cmd.input_path = "/dev/null";
  const Result r = filter_run(cmd, {});
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(hex(r.out), hex(default_header));
  EXPECT_EQ(r.err, "");
}

TEST(NoSavings, GrowingResultIsWrittenWholeAndExitsNine) {
  for (const std::string& input : {std::string("x"), noise(3000), noise(70000, 7)}) {
    SCOPED_TRACE(std::to_string(input.size()) + " bytes");
    Result lost = vossel({}, input);
    EXPECT_EQ(lost.how_ended(), "exit 9");
    EXPECT_EQ(lost.err, "");
    EXPECT_GT(lost.out.size(), input.size());
    Result forced = vossel({"-f"}, input);
    EXPECT_EQ(forced.how_ended(), "exit 0");
    EXPECT_TRUE(forced.out == lost.out);
    Result back = vossel({"-d"}, lost.out);
    EXPECT_EQ(back.how_ended(), "exit 0");
    EXPECT_TRUE(back.out == input) << "the whole stream must have been written";
  }
}

// The verbose line of filter compression is "Compression: " and the ratio of
// (in - out) / in, then a newline; decompression prints nothing.
TEST(Verbose, CompressionRatioLine) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;  // empty: computed from the output length
    int code;
  };
  const std::vector<Case> cases = {
      {{"-v"}, "x", "Compression: -400.00%\n", 9},
      {{"-v", "-n"}, "x", "Compression: -100.00%\n", 9},
      {{"-v", "-n"}, "aaa", "Compression: 0.00%\n", 0},
      {{"-v"}, "abc", "Compression: -133.33%\n", 9},
      {{"-v"}, "", "\n", 0},  // no ratio for an empty input, but the line end
      {{"-v", "-c"}, "abc", "\n", 9},  // with -c no ratio either
      {{"-vf"}, noise(5000), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args) + " on " + std::to_string(c.input.size()) + " bytes");
    Result r = vossel(c.args, c.input);
    EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
    std::string expected = c.err;
    if (expected.empty()) {
      expected = "Compression: " +
                 ratio_text(static_cast<std::int64_t>(c.input.size()),
                            static_cast<std::int64_t>(r.out.size())) +
                 "\n";
    }
    EXPECT_EQ(r.err, expected);
  }
}

// A loss of less than 1% must keep its minus sign: 100 bytes of noise and a
// short run of zeros come out one byte longer.
TEST(Verbose, SmallLossKeepsItsSign) {
  const std::string input = noise(100) + std::string(23, '\0');
  Result r = vossel({"-v"}, input);
  EXPECT_EQ(r.how_ended(), "exit 9");
  const auto in = static_cast<std::int64_t>(input.size());
  const auto out = static_cast<std::int64_t>(r.out.size());
  ASSERT_GT(out, in);
  ASSERT_LT((out - in) * 100, in) << "the input no longer gives a loss below 1%";
  EXPECT_EQ(r.err, "Compression: " + ratio_text(in, out) + "\n");
  EXPECT_EQ(r.err.substr(0, 16), "Compression: -0.");
}

// Above 214748 bytes saved, 32-bit arithmetic would have to divide first and
// lose precision; the ratio stays exact to the hundredth.
TEST(Verbose, RatioOfALargeInputIsExact) {
  VOSSEL_CORPUS_OR_SAMPLE(text, "calgary/book1", "generated/prose");
  Result r = vossel({"-v"}, text);
  EXPECT_EQ(r.how_ended(), "exit 0");
  const auto in = static_cast<std::int64_t>(text.size());
  const auto out = static_cast<std::int64_t>(r.out.size());
  ASSERT_GT(in - out, 214748);
  EXPECT_EQ(r.err, "Compression: " + ratio_text(in, out) + "\n");
}

TEST(Verbose, DecompressionPrintsNothing) {
  const std::string text = sample_text(2000);
  Result packed = vossel({}, text);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v", "-d"}, {"-dv", "-c"}}) {
    SCOPED_TRACE(shown(args));
    Result r = vossel(args, packed.out);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == text);
  }
}

}  // namespace
}  // namespace vossel::test
