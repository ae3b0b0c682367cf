// The long options: --threads in both directions (the streams and the data
// that come out with any number of threads), --help and --version, and
// "--", after which every argument is a file name. The errors of the long
// options are in the table of options_test.cpp.
#include <optional>
#include <string>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

Args joined(Args front, const Args& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// Every form of a number of threads that the command takes, and "--" with
// nothing after it, which changes nothing.
const std::vector<Args> accepted_threads = {
    {"--threads=0"},          {"--threads=1"},        {"--threads=8"},
    {"--threads", "4"},       {"--threads=0002"},     {"--threads=4294967295"},
    {"--threads=3", "--threads=1"},  // the last one wins
    {"--threads", "0", "--threads=16"},
    {"--"},
};

// Text, then noise that fills the table and brings clear codes, then text:
// under 1 MiB, so the parallel layout is one piece, the one-thread stream.
std::string small_input() { return sample_text(6000) + noise(100000) + sample_text(3000); }

TEST(ThreadsOption, SmallInputGivesTheOneThreadStreamAndComesBack) {
  const std::string input = small_input();
  ASSERT_LT(input.size(), std::size_t{1} << 20);
  for (const Args& stream_args : {Args{}, Args{"-C"}, Args{"-n", "-b12"}}) {
    Result plain = vossel(stream_args, input);
    ASSERT_EQ(plain.how_ended(), "exit 0") << shown(stream_args);
    for (const Args& threads : accepted_threads) {
      const Args args = joined(stream_args, threads);
      SCOPED_TRACE(shown(args));
      Result packing = vossel(args, input);
      EXPECT_EQ(packing.how_ended(), "exit 0");
      EXPECT_EQ(packing.err, "");
      EXPECT_TRUE(packing.out == plain.out) << "another stream than without --threads";
      Result unpacking = vossel(joined({"-d"}, args), plain.out);
      EXPECT_EQ(unpacking.how_ended(), "exit 0");
      EXPECT_EQ(unpacking.err, "");
      EXPECT_TRUE(unpacking.out == input) << "decompressed bytes differ";
    }
  }
}

// A larger input is cut into pieces when more than one thread is asked
// for, so its stream may differ from the one-thread stream; its bytes are
// not pinned here. It is the same stream for every number but 1, and every
// number of threads reads either stream back.
TEST(ThreadsOption, LargeInputComesBackWhateverTheThreads) {
  const std::string input = sample_text(40000) + noise(std::size_t{1} << 20) + sample_text(30000);
  ASSERT_GT(input.size(), std::size_t{3} << 20);
  Result one = vossel({}, input);
  ASSERT_EQ(one.how_ended(), "exit 0");
  std::vector<std::string> streams = {one.out};
  std::optional<std::string> parallel;
  for (const Args& threads : {Args{"--threads=0"}, Args{"--threads=4"}, Args{"--threads", "7"}}) {
    SCOPED_TRACE(shown(threads));
    Result packing = vossel(threads, input);
    ASSERT_EQ(packing.how_ended(), "exit 0");
    EXPECT_EQ(packing.err, "");
    if (!parallel) {
      parallel = packing.out;
      streams.push_back(packing.out);
    }
    EXPECT_TRUE(packing.out == *parallel) << "the stream depends on the number of threads";
  }
  for (const std::string& stream : streams) {
    for (const Args& threads : {Args{}, Args{"--threads=1"}, Args{"--threads=8"}}) {
      SCOPED_TRACE(shown(threads) + " on " + std::to_string(stream.size()) + " bytes");
      Result unpacking = vossel(joined({"-d"}, threads), stream);
      EXPECT_EQ(unpacking.how_ended(), "exit 0");
      EXPECT_EQ(unpacking.err, "");
      EXPECT_TRUE(unpacking.out == input) << "decompressed bytes differ";
    }
  }
}

// Decompression (parallel by default) writes the same bytes and messages
// and ends with the same code as on one thread, also when the stream ends
// badly in a later block.
TEST(ThreadsOption, DecompressionEndsAsOnOneThread) {
  const std::string whole = vossel({}, small_input()).out;
  // Four 9-bit codes end inside their last byte, whose top bit no writer sets.
  std::string bits_after = default_header + pack_codes({97, 256, 98, 99});
  bits_after.back() = static_cast<char>(bits_after.back() | 0x80);
  struct Case {
    std::string name;
    std::string stream;
    std::string how_ended;
  };
  const std::vector<Case> cases = {
      {"whole", whole, "exit 0"},
      {"cut inside a code", whole.substr(0, whole.size() / 2), "exit 1"},
      // A block of "a", a clear code, then "bc" and a code not yet made.
      {"bad code after a clear code", default_header + pack_codes({97, 256, 98, 99, 300}), "exit 7"},
      {"a bit set after the last code", bits_after, "exit 1"},
      {"too many bits", bytes({0x1F, 0x9D, 0x91}), "exit 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result one = vossel({"-d", "--threads=1"}, c.stream);
    ASSERT_EQ(one.how_ended(), c.how_ended) << one.err;
    for (const Args& threads : {Args{}, Args{"--threads=0"}, Args{"--threads", "8"}}) {
      SCOPED_TRACE(shown(threads));
      Result r = vossel(joined({"-d"}, threads), c.stream);
      EXPECT_EQ(r.how_ended(), one.how_ended());
      EXPECT_EQ(r.err, one.err);
      EXPECT_TRUE(r.out == one.out) << "the output differs from one thread's";
    }
  }
}

TEST(LongHelpAndVersion, PrintTheTextAndStop) {
  // Standard input is never read: none of it may come out compressed.
  const std::string unread_input = "input that must not be compressed";
  HelpSettings decompressing;
  decompressing.do_decomp = true;
  struct Case {
    Args args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--help"}, help_text({}) + long_options_text},
      // The settings as they stand.
      {{"-d", "--help"}, help_text(decompressing) + long_options_text},
      // Nothing after it is read.
      {{"--help", "-x"}, help_text({}) + long_options_text},
      {{"--help", "--threads=x"}, help_text({}) + long_options_text},
      {{"--threads=8", "--jobs", "3", "--recursive", "--test", "--list", "--progress", "--synchronous",
        "--help"},
       help_text({}) + long_options_text},
      // -h stays the text it is.
      {{"--jobs=2", "-h"}, help_text({})},
      {{"--version"}, version_text},
      {{"--version", "-x"}, version_text},
      {{"--version", "-h"}, version_text},
      {{"-V", "--version"}, version_text + version_text},
      {{"-b17", "--version"}, version_text},  // maxbits is checked after all options only
      {{"-d", "--version"}, version_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    Result r = vossel(c.args, unread_input);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(LongHelpAndVersion, TouchNoNamedFile) {
  const std::string text = sample_text(300);
  const std::string stream = packed(text);
  struct Case {
    Args args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"notes", "--help"}, help_text({}) + long_options_text},
      {{"--version", "notes"}, version_text},
      {{"notes", "--version"}, version_text},
      {{"-d", "notes.Z", "--version"}, version_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    make_file(dir / "notes", text);
    make_file(dir / "notes.Z", stream);
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), (Names{"notes", "notes.Z"}));
    EXPECT_TRUE(read_file(dir / "notes") == text);
    EXPECT_TRUE(read_file(dir / "notes.Z") == stream);
  }
}

// After "--" every argument is a file name: names that begin with '-',
// "-" itself, and "--". Options before it work as ever.
TEST(EndOfOptions, LaterArgumentsAreFileNames) {
  const std::string text = sample_text(300);
  const std::string stream = packed(text);
  struct Case {
    Args args;
    Names inputs;
    Names left;
  };
  const std::vector<Case> cases = {
      {{"--", "-x"}, {"-x"}, {"-x.Z"}},
      {{"--", "-"}, {"-"}, {"-.Z"}},
      {{"--", "-d", "-h"}, {"-d", "-h"}, {"-d.Z", "-h.Z"}},
      {{"--", "--"}, {"--"}, {"--.Z"}},
      {{"--", "--threads=2"}, {"--threads=2"}, {"--threads=2.Z"}},
      {{"-k", "--", "-x"}, {"-x"}, {"-x", "-x.Z"}},
      {{"a", "--", "-b12"}, {"a", "-b12"}, {"-b12.Z", "a.Z"}},
      // Options may follow names as ever; a separate value is no name.
      {{"a", "--threads", "2"}, {"a"}, {"a.Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    for (const auto& name : c.inputs) make_file(dir / name, text);
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), c.left);
    for (const auto& name : c.inputs)
      EXPECT_TRUE(read_file(dir / (name + ".Z")) == stream) << name << ".Z holds another stream";
  }
}

TEST(EndOfOptions, NameBeginningWithDashComesBack) {
  const std::string text = sample_text(300);
  const std::string stream = packed(text);
  TempDir dir;
  make_file(dir / "-x", text);
  Result packing = run_in(dir.path(), {"-v", "--", "-x"});
  EXPECT_EQ(packing.how_ended(), "exit 0");
  EXPECT_EQ(packing.err, compress_line("-x", static_cast<std::int64_t>(text.size()),
                                       static_cast<std::int64_t>(stream.size()),
                                       " -- replaced with -x.Z"));
  ASSERT_EQ(dir.entries(), Names{"-x.Z"});
  EXPECT_TRUE(read_file(dir / "-x.Z") == stream);

  // By either name, as ever.
  for (const char* name : {"-x", "-x.Z"}) {
    SCOPED_TRACE(name);
    Result unpacking = run_in(dir.path(), {"-d", "-k", "--threads=4", "--", name});
    EXPECT_EQ(unpacking.how_ended(), "exit 0");
    EXPECT_EQ(unpacking.err, "");
    ASSERT_EQ(dir.entries(), (Names{"-x", "-x.Z"}));
    EXPECT_TRUE(read_file(dir / "-x") == text);
    std::filesystem::remove(dir / "-x");
  }
}

}  // namespace
}  // namespace vossel::test
