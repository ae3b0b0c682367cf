// The signals that end a run over named files, the interrupt, termination
// and hang-up signals alike: each ends the run with exit code 1 and nothing
// on standard error, removing only the output that is being written (kept
// with -K), never a finished one or a file of the user's. One that was
// ignored when the run started stays ignored, and only the interrupt's
// decides whether the run counts as started in the background. A write to
// a pipe whose reader has gone removes the same output, and the run then
// ends by SIGPIPE.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string killed_by_sigpipe = "signal " + std::to_string(SIGPIPE);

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

// A verbose run whose messages go to a pipe whose reader has gone, as in
// `vossel -v *.txt 2>&1 | head -1` (standard output and error are the
// pipe): the message that finds the reader gone ends the run by SIGPIPE,
// and the output being written goes as for the other ending signals (kept
// with -K). The reader is gone from the start, so that the first file's
// first message meets it while its output is still empty, or goes once the
// first file is converted and the second one read to its end, so that the
// second's ratio meets it while its output holds the whole stream.
TEST(FileInterrupt, ReaderOfTheMessagesGoneRemovesThePartialOutput) {
  const std::string first = sample_text(40);
  const std::string second = sample_text(3000);
  const std::string first_stream = packed(first);
  const std::string second_stream = packed(second);
  struct Case {
    Names args;
    bool gone_at_second;  // else gone from the start
    Names left;
  };
  const std::vector<Case> cases = {
      {{"-v", "first"}, false, {"first", "second"}},
      {{"-K", "-v", "first"}, false, {"first", "first.Z", "second"}},
      // One file at a time, where each message goes out when it is made:
      // several at once hold a file's messages until it is done (the
      // interrupt trials cover those runs).
      {{"--jobs=1", "-v", "first", "second"}, false, {"first", "second"}},
      {{"--jobs=1", "-v", "first", "second"}, true, {"first.Z", "second"}},
      {{"--jobs=1", "-K", "-v", "first", "second"}, true, {"first.Z", "second", "second.Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args) + (c.gone_at_second ? ", reader gone after the second file's data"
                                                   : ", reader gone from the start"));
    TempDir dir;
    TempDir elsewhere;
    make_file(dir / "first", first, 0640);
    make_file(dir / "second", second, 0640);
    TestPipe messages;
    // At the end of the second file's data the run waits for the test,
    // which opens the gate once it has taken the messages and closed the
    // pipe, and closes it again to let the run go on.
    std::optional<Hooked> hook;
    if (c.gone_at_second) {
      make_fifo(elsewhere / "gate");
      hook.emplace("end:cat '" + (elsewhere / "gate").string() + "' >/dev/null", "second");
    } else {
      messages.close_reader();
    }
    Command cmd = in_dir(dir.path(), c.args);
    cmd.output_fd = cmd.error_fd = messages.writer();
    Child child(cmd);
    messages.close_writer();
    if (c.gone_at_second) {
      FifoWriter gate(elsewhere / "gate");
      EXPECT_EQ(messages.take_written(),
                compress_line("first", static_cast<std::int64_t>(first.size()),
                              static_cast<std::int64_t>(first_stream.size()),
                              " -- replaced with first.Z") +
                    "second: ");
      messages.close_reader();
      gate.close_now();
      ASSERT_TRUE(hook->fired());
    }
    Result r = child.finish(10s);
    EXPECT_EQ(r.how_ended(), killed_by_sigpipe);
    EXPECT_EQ(dir.entries(), c.left);
    for (const std::string& name : c.left) {
      const bool output = name.ends_with(".Z");
      const std::string input = output ? name.substr(0, name.size() - 2) : name;
      if (!output) {
        EXPECT_TRUE(read_file(dir / name) == (input == "first" ? first : second))
            << name << " changed";
        continue;
      }
      const std::string& stream = input == "first" ? first_stream : second_stream;
      const std::string held = read_file(dir / name);
      if (std::find(c.left.begin(), c.left.end(), input) != c.left.end()) {
        // Kept beside its input with -K: unfinished.
        EXPECT_TRUE(held.size() <= stream.size() && stream.compare(0, held.size(), held) == 0)
            << name << " is not the start of the stream";
        EXPECT_EQ(octal(info(dir / name).perm), "0600") << "an unfinished output got its modes";
      } else {
        EXPECT_TRUE(held == stream) << name << " is not the stream";
        EXPECT_EQ(octal(info(dir / name).perm), "0640");
      }
    }
  }
}

// Where there is no partial output, with -c, a pipe whose reader has gone
// ends the run by SIGPIPE as it always did. A SIGPIPE ignored at start
// stays ignored: the write to the pipe fails instead, which is the usual
// write error with -c, and costs a verbose run no more than its messages.
TEST(FileInterrupt, BrokenPipeWithoutAPartialOutputOrIgnored) {
  const std::string first = sample_text(40);
  const std::string second = sample_text(3000);
  struct Case {
    Names args;  // with -c only standard output is the pipe, else standard error too
    bool ignored;
    std::string end;
    std::string err;  // when standard error is not the pipe
    Names left;
  };
  const std::vector<Case> cases = {
      {{"-c", "first", "second"}, false, killed_by_sigpipe, "", {"first", "second"}},
      {{"-c", "first", "second"},
       true,
       "exit 5",
       "vossel: write error on output 'first.Z'.\n",
       {"first", "second"}},
      {{"-v", "first", "second"}, true, "exit 0", "", {"first.Z", "second.Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args) + (c.ignored ? ", SIGPIPE ignored at start" : ""));
    TempDir dir;
    make_file(dir / "first", first, 0640);
    make_file(dir / "second", second, 0640);
    TestPipe gone;
    gone.close_reader();
    Command cmd = in_dir(dir.path(), c.args);
    cmd.output_fd = gone.writer();
    if (c.args.front() != "-c") cmd.error_fd = gone.writer();
    if (c.ignored) cmd.ignored_signals = {SIGPIPE};
    Result r = run(cmd);
    EXPECT_EQ(r.how_ended(), c.end);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.entries(), c.left);
    for (const std::string& name : c.left) {
      const bool output = name.ends_with(".Z");
      const std::string& plain = name.starts_with("first") ? first : second;
      EXPECT_TRUE(read_file(dir / name) == (output ? packed(plain) : plain))
          << name << (output ? " is not the stream" : " changed");
    }
  }
}

}  // namespace
}  // namespace vossel::test
