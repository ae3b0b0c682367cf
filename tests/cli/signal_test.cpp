// The signals that end a filter run, the interrupt, termination and hang-up
// signals alike: they end it quietly with exit code 1. The interrupt has no
// effect at all on a run started with it ignored. A filter run whose output
// finds its reader gone ends by SIGPIPE, unless that was ignored at start.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
using namespace std::chrono_literals;

TEST(Interrupt, EndsAFilterRunWithExitOne) {
  const std::string text = noise(5000);
  Result packed = vossel({"-f"}, text);
  ASSERT_EQ(packed.how_ended(), "exit 0");
  struct Case {
    std::vector<std::string> args;
    std::string first_part;  // fed before the signal; the input stays open
  };
  const std::vector<Case> cases = {
      {{}, text},
      {{"-v"}, text},
      {{"-d"}, packed.out.substr(0, packed.out.size() / 2)},
      {{"-c"}, text},
  };
  for (const int sig : ending_signals) {
    for (const auto& c : cases) {
      SCOPED_TRACE(signal_name(sig) + " to " + shown(c.args));
      TempDir dir;
      Command cmd;
      cmd.program = vossel_bin();
      cmd.argv = {"vossel"};
      cmd.argv.insert(cmd.argv.end(), c.args.begin(), c.args.end());
      cmd.cwd = dir.path();
      Child child(cmd);
      ASSERT_TRUE(child.feed(c.first_part));
      // Once the pipe is empty the command is past its start-up and waits
      // for more input.
      ASSERT_TRUE(child.wait_drained());
      child.send_signal(sig);
      Result r = child.finish(10s);
      EXPECT_EQ(r.how_ended(), "exit 1");
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(dir.entries().empty());
    }
  }
}

TEST(Interrupt, IgnoredAtStartStaysIgnored) {
  const std::string first = noise(4000, 1);
  const std::string second = noise(4000, 2);
  TempDir dir;
  Command cmd;
  cmd.program = vossel_bin();
  cmd.argv = {"vossel", "-f"};
  cmd.cwd = dir.path();
  cmd.ignore_sigint = true;
  Child child(cmd);
  ASSERT_TRUE(child.feed(first));
  ASSERT_TRUE(child.wait_drained());
  child.send_signal(SIGINT);
  child.send_signal(SIGINT);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(child.running()) << "the interrupt ended a run that started with it ignored";
  ASSERT_TRUE(child.feed(second));
  Result r = child.finish(10s);
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err, "");
  Result back = vossel({"-d"}, r.out);
  EXPECT_EQ(back.how_ended(), "exit 0");
  EXPECT_TRUE(back.out == first + second) << "the run must have converted all its input";
}

// Filter mode has no file to remove: SIGPIPE ends it as it ends any
// program, and where it was ignored at start the write fails as a write
// error.
TEST(Interrupt, OutputToAGoneReaderEndsByBrokenPipe) {
  const std::string text = noise(5000);
  Result packed = vossel({"-f"}, text);
  ASSERT_EQ(packed.how_ended(), "exit 0");
  struct Case {
    std::vector<std::string> args;
    const std::string& input;
  };
  const std::vector<Case> cases = {{{}, text}, {{"-d"}, packed.out}};
  for (const bool ignored : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(shown(c.args) + (ignored ? ", SIGPIPE ignored at start" : ""));
      TestPipe gone;
      gone.close_reader();
      Command cmd;
      cmd.program = vossel_bin();
      cmd.input = c.input;
      cmd.output_fd = gone.writer();
      if (ignored) cmd.ignored_signals = {SIGPIPE};
      Result r = filter_run(cmd, c.args);
      EXPECT_EQ(r.how_ended(), ignored ? "exit 5" : "signal " + std::to_string(SIGPIPE));
      EXPECT_EQ(r.err, ignored ? "vossel: write error on output 'stdout'.\n" : "");
    }
  }
}

}  // namespace
}  // namespace vossel::test
