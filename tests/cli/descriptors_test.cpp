// Standard descriptors as other programs may hand them over: closed, so
// that the first file the command opens would get the number of one (and
// its messages or data would go into it), or non-blocking pipes, on which
// a read or write fails with EAGAIN instead of waiting.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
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
  return through_shell(dir, "", args, closing);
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
      {"<&- >&- 2>&-", {"-v", "data"}, "data", plain, 0, "data.Z", stream},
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

// What a non-blocking pipe's ends are tested with: both directions of a
// filter run, with data large enough to fill a pipe many times.
struct Direction {
  Names args;
  std::string input, output;
};
std::vector<Direction> directions() {
  const std::string plain = sample_text(6000);
  return {{{}, plain, packed(plain)}, {{"-d"}, packed(plain), plain}};
}

// The child is asleep: all it can wait for is its pipe, for more input or
// for room for its output.
bool sleeping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

TEST(NonBlockingPipes, InputFedInPiecesIsReadWhole) {
  if (!fs::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc: a waiting child cannot be seen";
  for (const Direction& d : directions()) {
    SCOPED_TRACE(shown(d.args));
    TempDir dir;
    Command cmd = in_dir(dir.path(), d.args);
    cmd.nonblocking_input = true;
    Child child(cmd);
    // Each piece is read before the next comes, so that the command finds
    // the pipe empty and has to wait for it.
    constexpr std::size_t pieces = 8;
    const std::size_t size = d.input.size() / pieces + 1;
    for (std::size_t at = 0; at < d.input.size(); at += size) {
      ASSERT_TRUE(child.feed(d.input.substr(at, size)));
      ASSERT_TRUE(child.wait_drained());
      ASSERT_TRUE(eventually([&] { return !child.running() || sleeping(child.pid()); }));
    }
    const Result r = child.finish();
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), d.output.size());
    EXPECT_TRUE(r.out == d.output) << "the output is not the result";
  }
}

TEST(NonBlockingPipes, OutputDrainedSlowlyGetsEveryByte) {
  if (!fs::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc: a waiting child cannot be seen";
  for (const Direction& d : directions()) {
    SCOPED_TRACE(shown(d.args));
    TempDir dir;
    TempDir elsewhere;
    write_file(elsewhere / "in", d.input);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    const int reader = ends[0];
    // A pipe of one page, so that it fills many times over.
    fcntl(reader, F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE)));
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    Command cmd = in_dir(dir.path(), d.args);
    cmd.input_path = elsewhere / "in";
    cmd.output_fd = ends[1];
    Child child(cmd);
    close(ends[1]);
    // The command writes until the pipe is full and its next write finds
    // no room; then it waits. Only then does the test take a piece.
    std::string drained;
    for (;;) {
      ASSERT_TRUE(eventually([&] { return !child.running() || sleeping(child.pid()); }));
      char piece[4096];
      const ssize_t n = read(reader, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GE(n, 0) << std::strerror(errno);
      if (n == 0) break;
      drained.append(piece, static_cast<std::size_t>(n));
    }
    close(reader);
    const Result r = child.finish();
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(drained.size(), d.output.size());
    EXPECT_TRUE(drained == d.output) << "the output is not the result";
  }
}

}  // namespace
}  // namespace vossel::test
