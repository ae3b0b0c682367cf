// Option reading: the errors that end the run (of the letters and of the
// long options), the rules for letters that take a value, and the range
// test of maxbits after all options.
#include <string>
#include <vector>

#include "cli_env.h"

namespace vossel::test {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

TEST(OptionErrors, EndTheRunWithMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string missing_bits = "Missing maxbits\n";
  const std::string missing_in = "Missing in_path name\n";
  const std::string missing_out = "Missing out_path name\n";
  auto unknown = [](char c) { return std::string("vossel : Unknown flag: '") + c + "'\n"; };
  const std::string missing_threads = "Missing number of threads\n";
  auto bad_threads = [](const std::string& value) {
    return "vossel : Bad number of threads: '" + value + "'\n";
  };
  auto bad_jobs = [](const std::string& value) {
    return "vossel : Bad number of jobs: '" + value + "'\n";
  };
  const std::vector<Case> cases = {
      {{"-b"}, missing_bits},
      {{"-v", "-b"}, missing_bits},
      {{"-vb"}, missing_bits},
      {{"-I"}, missing_in},
      {{"-kI"}, missing_in},
      {{"-O"}, missing_out},
      {{"-d", "-O"}, missing_out},
      {{"-x"}, unknown('x')},
      // A long name the command does not know is read as letters, and the
      // second '-' is the one it reports.
      {{"--foo"}, unknown('-')},
      {{"---"}, unknown('-')},
      {{"--threads8"}, unknown('-')},
      {{"--help=1"}, unknown('-')},
      {{"--Version"}, unknown('-')},
      {{"--threads"}, missing_threads},
      {{"-v", "--threads"}, missing_threads},
      {{"--threads=2", "--threads"}, missing_threads},
      {{"--threads=x"}, bad_threads("x")},
      {{"--threads", "x"}, bad_threads("x")},
      {{"--threads=-1"}, bad_threads("-1")},
      {{"--threads", "-1"}, bad_threads("-1")},
      {{"--threads=1x"}, bad_threads("1x")},
      {{"--threads="}, bad_threads("")},
      {{"--threads", ""}, bad_threads("")},
      {{"--threads=+1"}, bad_threads("+1")},
      {{"--threads= 1"}, bad_threads(" 1")},
      {{"--threads=0x10"}, bad_threads("0x10")},
      {{"--threads=99999999999999999999"}, bad_threads("99999999999999999999")},
      {{"--threads=4294967296"}, bad_threads("4294967296")},  // one more than it holds
      // The next argument is the value whatever it begins with.
      {{"--threads", "--help"}, bad_threads("--help")},
      {{"--threads=x", "--threads=2"}, bad_threads("x")},
      // --jobs takes its number as --threads does.
      {{"--jobs"}, "Missing number of jobs\n"},
      {{"--jobs=x"}, bad_jobs("x")},
      {{"--jobs", "-1"}, bad_jobs("-1")},
      {{"--jobs="}, bad_jobs("")},
      {{"--jobs=4294967296"}, bad_jobs("4294967296")},
      {{"--jobs4"}, unknown('-')},
      {{"--recursive=1"}, unknown('-')},
      {{"--tests"}, unknown('-')},
      {{"-vx"}, unknown('x')},
      {{"-D"}, unknown('D')},
      {{"-B12"}, unknown('B')},
      {{"-x", "-y"}, unknown('x')},
      // Errors are found while reading, before the help or range test.
      {{"-e", "-h"}, unknown('e')},
      {{"-b11", "-z"}, unknown('z')},
      {{"--threads=x", "--help"}, bad_threads("x")},
      {{"-x", "--version"}, unknown('x')},
      {{"--threads=0", "-b11", "-z"}, unknown('z')},
      {{"-V", "-b"}, version_text + missing_bits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    Result r = vossel(c.args, "abc");
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, c.message + usage_line("vossel"));
    EXPECT_EQ(r.out, "");
  }
}

TEST(MaxbitsRange, OutOfRangeAfterAllOptionsExitsOne) {
  const std::vector<std::vector<std::string>> cases = {
      {"-b11"},       {"-b", "17"},   {"-bx"},          {"-b", "-v"},
      {"-b", ""},     {"-b0"},        {"-b", "-12"},    {"-b", "65547"},
      {"-b12", "-b11"}, {"-b", "11", "-v", "-d"}, {"-d", "-b", "9"},
      {"--threads=4", "-b11"}, {"-b11", "--threads", "8", "-d"}, {"-b11", "--"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(shown(args));
    Result r = vossel(args, "abc");
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, range_error());
    EXPECT_EQ(r.out, "");
  }
}

// The value letters take the rest of their argument or the whole next one,
// and the letters after the value are never options. Seen through the
// flag byte of the stream and the verbose line.
TEST(ValueLetters, TakeTheirValueAndStopTheGroup) {
  struct Case {
    std::vector<std::string> args;
    unsigned flag;
    bool verbose;
  };
  const std::vector<Case> cases = {
      {{}, 0x90, false},
      {{"-b12"}, 0x8C, false},
      {{"-b", "12"}, 0x8C, false},
      {{"-b12v"}, 0x8C, false},
      {{"-b", "12v"}, 0x8C, false},
      {{"-vfb12"}, 0x8C, true},
      {{"-vfb", "12"}, 0x8C, true},
      {{"-b", "13", "-C"}, 0x0D, false},
      {{"-Cb14"}, 0x0E, false},
      {{"-b", " \t14"}, 0x8E, false},
      {{"-b", "+15"}, 0x8F, false},
      {{"-b", "65548"}, 0x8C, false},  // reduced to 16 bits
      {{"-b17", "-b16"}, 0x90, false},
      {{"-Ib12"}, 0x90, false},  // b is the value of -I here
      {{"-O", "-b12"}, 0x90, false},
      {{"-"}, 0x90, false},
      {{"-q"}, 0x90, false},
      {{"-v", "-q"}, 0x90, false},
      {{"-q", "-v"}, 0x90, true},
      {{"-k"}, 0x90, false},
      {{"-K"}, 0x90, false},
      {{"-kk"}, 0x90, false},
  };
  const std::string input = repeated("the quick brown fox jumps over the lazy dog\n", 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    Result r = vossel(c.args, input);
    EXPECT_EQ(r.how_ended(), "exit 0");
    ASSERT_GT(r.out.size(), 3U);
    EXPECT_EQ(hex(r.out.substr(0, 3)), hex(bytes({0x1F, 0x9D, c.flag})));
    EXPECT_EQ(r.err, c.verbose ? "Compression: " + ratio_text(static_cast<std::int64_t>(input.size()),
                                                              static_cast<std::int64_t>(r.out.size())) +
                                     "\n"
                               : "");
    Result back = vossel({"-d"}, r.out);
    EXPECT_EQ(back.how_ended(), "exit 0");
    EXPECT_TRUE(back.out == input) << "round trip differs";
  }
}

TEST(ValueLetters, FilterModeIgnoresThePathPrefixes) {
  const std::string input = repeated("abcabcabd", 30);
  Result plain = vossel({}, input);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-I", "nowhere"}, {"-O", "nowhere"}, {"-c", "-O", "x"}}) {
    SCOPED_TRACE(shown(args));
    Result r = vossel(args, input);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == plain.out);
  }
}

}  // namespace
}  // namespace vossel::test
