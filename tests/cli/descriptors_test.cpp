// Standard descriptors as other programs may hand them over: closed, so
// that the first file the command opens would get the number of one (and
// its messages or data would go into it).
#include <string>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// vossel with `args` in `dir`, started by sh with the redirections in
// `closing` (such as "<&- 2>&-").
Command with_closed(const fs::path& dir, const std::string& closing, const Names& args) {
  Command cmd;
  cmd.program = "/bin/sh";
  cmd.argv = {"sh", "-c", "exec \"$@\" " + closing, "sh", vossel_bin().string()};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.cwd = dir;
  return cmd;
}

// wine's own start-up takes closed descriptors for files of its own, and
// then hangs or loses the program's exit code; the Windows runtime keeps
// the standard descriptors' numbers for them in any case.
constexpr const char* not_under_wine =
    "wine cannot start a program with its standard descriptors closed";

TEST(ClosedStandardDescriptors, NamedFilesConvertCleanly) {
  if (!windows_runner().empty()) GTEST_SKIP() << not_under_wine;
  const std::string plain = sample_text(3000);
  const std::string stream = packed(plain);
  const std::string grows = noise(3000);
  const std::string bad_token = default_header + pack_codes({97, 300});
  struct Case {
    std::string closing;
    Names args;
    std::string input, input_bytes;
    int code;
    std::string output, output_bytes;  // the output in the input's place; none: the input stays
  };
  const std::vector<Case> cases = {
      {"<&- 2>&-", {"-v", "data"}, "data", plain, 0, "data.Z", stream},
      {">&- 2>&-", {"-v", "data"}, "data", plain, 0, "data.Z", stream},
      {"<&- >&- 2>&-", {"data"}, "data", plain, 0, "data.Z", stream},
      {"<&- 2>&-", {"-d", "-v", "data.Z"}, "data.Z", stream, 0, "data", plain},
      {">&- 2>&-", {"-d", "-v", "data.Z"}, "data.Z", stream, 0, "data", plain},
      // Conversions that fail leave the input as it was.
      {"<&- 2>&-", {"-v", "data"}, "data", grows, 9, "", ""},
      {"<&- 2>&-", {"-d", "-v", "data.Z"}, "data.Z", bad_token, 7, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("vossel " + shown(c.args) + " " + c.closing);
    TempDir dir;
    make_file(dir / c.input, c.input_bytes);
    const Result r = run(with_closed(dir.path(), c.closing, c.args));
    EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
    EXPECT_EQ(r.out, "");
    if (c.output.empty()) {
      ASSERT_EQ(dir.entries(), Names{c.input});
      EXPECT_TRUE(read_file(dir / c.input) == c.input_bytes) << "the input changed";
    } else {
      ASSERT_EQ(dir.entries(), Names{c.output});
      EXPECT_EQ(hex(read_file(dir / c.output).substr(0, 8)), hex(c.output_bytes.substr(0, 8)));
      EXPECT_TRUE(read_file(dir / c.output) == c.output_bytes) << "the output is not the result";
    }
  }
}

// A closed standard input or output stands for nothing to read or nowhere
// to write: the run fails as it did on the closed descriptor itself.
TEST(ClosedStandardDescriptors, FilterRunWithoutItsStreamFails) {
  if (!windows_runner().empty()) GTEST_SKIP() << not_under_wine;
  struct Case {
    std::string closing;
    std::string err;
    int code;
  };
  const std::vector<Case> cases = {
      {">&-", "vossel: write error on output 'stdout'.\n", 5},
      {"<&-", "vossel: read error on input 'stdin'.\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closing);
    TempDir dir;
    Command cmd = with_closed(dir.path(), c.closing, {});
    cmd.input = sample_text(100);
    const Result r = run(cmd);
    EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(dir.entries().empty());
  }
}

}  // namespace
}  // namespace vossel::test
