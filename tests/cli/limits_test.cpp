// Resource limits that a run meets: a file size limit that its writes
// reach (ulimit -f) ends the run with one of the command's own codes and
// messages, its input intact and no partial output left, never with a
// signal. The limits are set by /bin/sh, which then becomes the command.
#include <string>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// vossel with `args` in `dir`, started by sh after `ulimit <limit>`.
Command limited(const fs::path& dir, const std::string& limit, const Names& args) {
  Command cmd;
  cmd.program = "/bin/sh";
  cmd.argv = {"sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\"", vossel_bin().string()};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.cwd = dir;
  return cmd;
}

// The shell's ulimit -f counts in blocks of 512 bytes (dash) or 1024
// (bash); either way this limit is far below every result here.
constexpr const char* file_size_limit = "-f 16";

TEST(FileSizeLimit, WriteBeyondItIsAWriteError) {
  if (!windows_runner().empty()) GTEST_SKIP() << "Windows has no file size limit";
  const std::string plain = sample_text(4000);
  const std::string stream = packed(plain);
  struct Case {
    Names args;
    std::string input, input_bytes, output, output_bytes;
    bool keep_partial;
  };
  const std::vector<Case> cases = {
      {{"x"}, "x", plain, "x.Z", stream, false},
      {{"-d", "x.Z"}, "x.Z", stream, "x", plain, false},
      {{"-K", "x"}, "x", plain, "x.Z", stream, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    make_file(dir / c.input, c.input_bytes, 0640);
    const Result r = run(limited(dir.path(), file_size_limit, c.args));
    EXPECT_EQ(r.how_ended(), "exit 5");
    EXPECT_EQ(r.err, "vossel: write error on output '" + c.output + "'.\n");
    EXPECT_TRUE(read_file(dir / c.input) == c.input_bytes) << "the input changed";
    if (!c.keep_partial) {
      EXPECT_EQ(dir.entries(), Names{c.input});
      continue;
    }
    ASSERT_EQ(dir.entries(), (Names{c.input, c.output}));
    const std::string held = read_file(dir / c.output);
    EXPECT_GT(held.size(), 0U);
    EXPECT_LT(held.size(), c.output_bytes.size());
    EXPECT_TRUE(held == c.output_bytes.substr(0, held.size()))
        << "the kept output is not the start of the result";
  }
  // Standard output on a file under the limit.
  TempDir dir;
  TempDir elsewhere;
  Command cmd = limited(dir.path(), file_size_limit, {});
  cmd.input = plain;
  cmd.output_path = elsewhere / "out";
  const Result r = run(cmd);
  EXPECT_EQ(r.how_ended(), "exit 5");
  EXPECT_EQ(r.err, "vossel: write error on output 'stdout'.\n");
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace vossel::test
