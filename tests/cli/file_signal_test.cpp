// The interrupt signal during a run over named files: it ends the run with
// exit code 1 and nothing on standard error, removing only the output that
// is being written (kept with -K), never a finished one or a file of the
// user's.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// The first name is converted and finished before the second is read; the
// run is held in a read of the second, after some of its result has
// reached the output, and the signal comes then.
TEST(FileInterrupt, RemovesOnlyThePartialOutput) {
  const std::string first = sample_text(50);
  // More than one output buffer's worth is read before the run is held,
  // so that some of the result has reached the file when the signal comes.
  const std::string fed = noise(120000);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "-K" : "default");
    TempDir dir;
    make_file(dir / "a", first, 0640);
    make_file(dir / "f", fed, 0640);
    Names args = {"a", "f"};
    if (keep) args.insert(args.begin(), "-K");
    const Hooked hold("hold:60000", "f");
    Child child(in_dir(dir.path(), args));
    ASSERT_TRUE(eventually([&] { return info(dir / "f.Z").size > 0; }))
        << "no output written for the second file";
    ASSERT_TRUE(eventually([&] { return hold.fired(); })) << "the run was not held";
    child.send_signal(SIGINT);
    Result r = child.finish(10s);
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dir / "f") == fed);
    // The first file's output was finished before: it stays.
    EXPECT_TRUE(read_file(dir / "a.Z") == packed(first));
    EXPECT_EQ(octal(info(dir / "a.Z").perm), "0640");
    if (!keep) {
      EXPECT_EQ(dir.entries(), (Names{"a.Z", "f"}));
    } else {
      EXPECT_EQ(dir.entries(), (Names{"a.Z", "f", "f.Z"}));
      const std::string held = read_file(dir / "f.Z");
      const std::string stream = packed(fed);
      EXPECT_LT(held.size(), stream.size());
      EXPECT_TRUE(held == stream.substr(0, held.size()))
          << "the kept output is not the start of the stream";
      EXPECT_EQ(octal(info(dir / "f.Z").perm), "0600") << "an unfinished output got its modes";
    }
  }
}

// The first name is converted and finished; the signal comes while the
// question about the second name's output waits for an answer. Neither the
// finished output nor the user's file is a partial output.
TEST(FileInterrupt, DuringTheQuestionRemovesNothing) {
  VOSSEL_PTY_OR_SKIP();
  const std::string first = sample_text(20);
  const std::string text = sample_text(30);
  const std::string old_output = "the user's own file\n";
  TempDir dir;
  write_file(dir / "a", first);
  write_file(dir / "x", text);
  write_file(dir / "x.Z", old_output);
  const ino_t old_inode = info(dir / "x.Z").inode;
  Command cmd = in_dir(dir.path(), {"a", "x"});
  cmd.input_path = dir / "x";
  PtyChild child(cmd);
  const std::string question = "x.Z already exists;\ndo you wish to overwrite x.Z (y or n)? ";
  ASSERT_TRUE(child.wait_for_output(question)) << hex(child.transcript());
  child.send_signal(SIGINT);
  Result r = child.finish();
  EXPECT_EQ(r.how_ended(), "exit 1");
  EXPECT_EQ(r.err, question);
  EXPECT_EQ(dir.entries(), (Names{"a.Z", "x", "x.Z"}));
  EXPECT_TRUE(read_file(dir / "a.Z") == packed(first));
  EXPECT_TRUE(read_file(dir / "x") == text);
  EXPECT_EQ(read_file(dir / "x.Z"), old_output);
  EXPECT_EQ(info(dir / "x.Z").inode, old_inode);
}

}  // namespace
}  // namespace vossel::test
