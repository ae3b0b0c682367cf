// The signals that end a run over named files, the interrupt, termination
// and hang-up signals alike: each ends the run with exit code 1 and nothing
// on standard error, removing only the output that is being written (kept
// with -K), never a finished one or a file of the user's. One that was
// ignored when the run started stays ignored, and only the interrupt's
// decides whether the run counts as started in the background.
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

std::string signal_names(const std::vector<int>& sigs) {
  std::string s;
  for (int sig : sigs) s += (s.empty() ? "" : " ") + signal_name(sig);
  return s.empty() ? "none" : s;
}

// The first name is converted and finished before the second is read; the
// run is held in a read of the second, after some of its result has
// reached the output, and the signal comes then.
TEST(FileInterrupt, RemovesOnlyThePartialOutput) {
  const std::string first = sample_text(50);
  // More than one output buffer's worth is read before the run is held,
  // so that some of the result has reached the file when the signal comes.
  const std::string fed = noise(120000);
  for (const int sig : ending_signals) {
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(signal_name(sig) + (keep ? ", -K" : ", default"));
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
      child.send_signal(sig);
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
}

// A run started with some of the signals ignored (nohup, or in the
// background) goes on through them, and the others still end it. The
// input is a named pipe read with -c, so that the test can show the run
// still reading after the ignored signals.
TEST(FileInterrupt, SignalsIgnoredAtStartStayIgnored) {
  struct Case {
    std::vector<int> ignored;  // at the start, and sent first
    int ending;                // sent then
  };
  const std::vector<Case> cases = {
      {{SIGHUP}, SIGTERM},
      {{SIGTERM}, SIGHUP},
      {{SIGHUP, SIGTERM}, SIGINT},
      {{SIGINT}, SIGTERM},  // in the background
  };
  const std::string part = noise(60000, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE("ignored at start: " + signal_names(c.ignored) + "; then " +
                 signal_name(c.ending));
    TempDir dir;
    TempDir elsewhere;
    make_fifo(dir / "f");
    Command cmd = in_dir(dir.path(), {"-c", "f"});
    cmd.output_path = elsewhere / "stdout";
    for (int sig : c.ignored) {
      if (sig == SIGINT) {
        cmd.ignore_sigint = true;
      } else {
        cmd.ignored_signals.push_back(sig);
      }
    }
    Child child(cmd);
    FifoWriter writer(dir / "f");
    ASSERT_TRUE(writer.write_all(part));
    ASSERT_TRUE(writer.wait_drained());
    for (int sig : c.ignored) child.send_signal(sig);
    // Reading all of this takes the command several calls, after any of
    // which a signal it did not ignore would have ended it.
    ASSERT_TRUE(writer.write_all(part)) << "an ignored signal ended the run";
    ASSERT_TRUE(writer.wait_drained()) << "an ignored signal ended the run";
    ASSERT_TRUE(child.running());
    child.send_signal(c.ending);
    Result r = child.finish(10s);
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.entries(), Names{"f"});
  }
}

// The first name is converted and finished; the signal comes while the
// question about the second name's output waits for an answer. Neither the
// finished output nor the user's file is a partial output. A run started
// under nohup is not in the background: it still asks.
TEST(FileInterrupt, DuringTheQuestionRemovesNothing) {
  VOSSEL_PTY_OR_SKIP();
  struct Case {
    int sig;
    std::vector<int> ignored_at_start;
  };
  const std::vector<Case> cases = {
      {SIGINT, {}},
      {SIGTERM, {}},
      {SIGHUP, {}},
      {SIGINT, {SIGHUP, SIGTERM}},
  };
  const std::string first = sample_text(20);
  const std::string text = sample_text(30);
  const std::string old_output = "the user's own file\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(signal_name(c.sig) + ", ignored at start: " + signal_names(c.ignored_at_start));
    TempDir dir;
    write_file(dir / "a", first);
    write_file(dir / "x", text);
    write_file(dir / "x.Z", old_output);
    const ino_t old_inode = info(dir / "x.Z").inode;
    Command cmd = in_dir(dir.path(), {"a", "x"});
    cmd.input_path = dir / "x";
    cmd.ignored_signals = c.ignored_at_start;
    PtyChild child(cmd);
    const std::string question = "x.Z already exists;\ndo you wish to overwrite x.Z (y or n)? ";
    ASSERT_TRUE(child.wait_for_output(question)) << hex(child.transcript());
    child.send_signal(c.sig);
    Result r = child.finish();
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, question);
    EXPECT_EQ(dir.entries(), (Names{"a.Z", "x", "x.Z"}));
    EXPECT_TRUE(read_file(dir / "a.Z") == packed(first));
    EXPECT_TRUE(read_file(dir / "x") == text);
    EXPECT_EQ(read_file(dir / "x.Z"), old_output);
    EXPECT_EQ(info(dir / "x.Z").inode, old_inode);
  }
}

}  // namespace
}  // namespace vossel::test
