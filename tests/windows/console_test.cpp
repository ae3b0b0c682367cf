// vossel.exe with a console: the overwrite question answered on it, and
// Ctrl+C, which ends the run and removes the output being written.
//
// wine gives a program a console when its standard streams are on a
// terminal, so the program runs here on a pseudo-terminal. It turns a
// SIGINT to the process into the console's Ctrl+C event. Its console
// draws the text with cursor sequences of its own (a blank becomes "erase,
// move right"), so the transcript is not compared byte for byte: the tests
// wait for the question's end and look at the files.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// vossel.exe under wine with all three standard streams on one terminal.
class ConsoleRun {
 public:
  ConsoleRun(const fs::path& dir, const Names& args) {
    Command cmd;
    cmd.program = vossel_bin();
    cmd.argv = {"vossel"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    ExecArgs exec(cmd);
    const std::string loader = windows_runner();
    const std::string cwd = dir.string();
    const pid_t pid = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid == 0) {
      // Raw, as wine's console sets the terminal once it reads: typed
      // before that, a carriage return would otherwise reach it as a line
      // feed, which does not end a console line.
      termios t{};
      if (tcgetattr(0, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
      }
      if (chdir(cwd.c_str()) == 0) execv(loader.c_str(), exec.argv());
      _exit(127);
    }
    process_.started(pid);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~ConsoleRun() {
    if (master_ >= 0) close(master_);
  }
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;

  // Reads the terminal until what has been written ends with `text` (the
  // cursor sequences taken out); false on timeout or when the program ends.
  bool wait_for_end(std::string_view text, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pump(50ms);
      const std::string plain = visible();
      if (plain.size() >= text.size() && plain.compare(plain.size() - text.size(), text.size(), text) == 0)
        return true;
      if (!process_.running()) return false;
    }
    return false;
  }
  void type(std::string_view bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("cannot type on the terminal");
  }
  void interrupt() { process_.send_signal(SIGINT); }
  Result finish(std::chrono::milliseconds timeout = 20s) {
    Result r;
    process_.wait(timeout, r, [this] { pump(10ms); });
    r.err = visible();
    return r;
  }

 private:
  void pump(std::chrono::milliseconds wait) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      transcript_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The transcript without escape sequences and carriage returns.
  std::string visible() const {
    std::string out;
    for (std::size_t i = 0; i < transcript_.size(); ++i) {
      const char c = transcript_[i];
      if (c == '\x1b') {
        if (i + 1 < transcript_.size() && transcript_[i + 1] == '[') ++i;
        while (i + 1 < transcript_.size() &&
               !std::isalpha(static_cast<unsigned char>(transcript_[i + 1])))
          ++i;
        ++i;  // the final letter
        continue;
      }
      if (c != '\r') out.push_back(c);
    }
    return out;
  }

  ChildProcess process_;
  int master_ = -1;
  std::string transcript_;
};

TEST(WindowsConsole, OverwriteQuestionIsAnsweredOnTheConsole) {
  const std::string text = sample_text(300);
  struct Case {
    std::string answer;
    bool replaced;
  };
  for (const Case& c : {Case{"y\r", true}, Case{"n\r", false}, Case{"Y\r", false}}) {
    SCOPED_TRACE(hex(c.answer));
    TempDir dir;
    write_file(dir / "x", text);
    write_file(dir / "x.Z", "the user's own file\n");
    ConsoleRun run(dir.path(), {"x"});
    // Blanks are drawn as cursor moves, so they do not show here.
    ASSERT_TRUE(run.wait_for_end("x.Z(yorn)?")) << "no question";
    run.type(c.answer);
    Result r = run.finish();
    EXPECT_EQ(r.how_ended(), c.replaced ? "exit 0" : "exit 1");
    if (c.replaced) {
      EXPECT_EQ(dir.entries(), Names{"x.Z"});
      EXPECT_TRUE(read_file(dir / "x.Z") == packed(text));
    } else {
      EXPECT_NE(r.err.find("notoverwritten"), std::string::npos) << r.err;
      EXPECT_EQ(dir.entries(), (Names{"x", "x.Z"}));
      EXPECT_EQ(read_file(dir / "x.Z"), "the user's own file\n");
      EXPECT_TRUE(read_file(dir / "x") == text);
    }
  }
}

TEST(WindowsConsole, CtrlCRemovesTheOutputBeingWritten) {
  // Enough noise for the conversion to take a good second under wine.
  const std::string input = noise(50'000'000, 7);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "-K" : "default");
    TempDir dir;
    write_file(dir / "a", "a file finished before the interrupt\n");
    write_file(dir / "big", input);
    Names args = {"-f", "a", "big"};
    if (keep) args.insert(args.begin(), "-K");
    ConsoleRun run(dir.path(), args);
    ASSERT_TRUE(eventually([&] { return info(dir / "big.Z").size > 0; }))
        << "no output written";
    run.interrupt();
    Result r = run.finish();
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_TRUE(read_file(dir / "big") == input) << "the input changed";
    EXPECT_TRUE(fs::exists(dir / "a.Z")) << "the finished output went too";
    if (!keep) {
      EXPECT_EQ(dir.entries(), (Names{"a.Z", "big"}));
    } else {
      EXPECT_EQ(dir.entries(), (Names{"a.Z", "big", "big.Z"}));
      const std::string held = read_file(dir / "big.Z");
      const std::string head = packed(input.substr(0, 100000));
      EXPECT_GT(held.size(), 0U);
      EXPECT_TRUE(held.compare(0, 1000, head, 0, 1000) == 0)
          << "the kept output is not the start of the stream";
    }
  }
}

}  // namespace
}  // namespace vossel::test
