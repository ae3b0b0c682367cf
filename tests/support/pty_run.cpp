/*
 * Runs a program with its standard error on a pseudo-terminal and collects what it writes there.
 * The constructor forks; the child puts files on descriptors 0 and 1 and execs, while the parent
 * keeps the master side. Both wait_for_output and finish read through pump, which appends to
 * transcript_ and records in hung_up_ that the other side has closed. Reaping, and killing on
 * timeout or destruction, is left to process_.
 */
#include "pty_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vossel::test {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// In the child between fork and exec: async-signal-safe calls only.
void child_fail(const char* what) {
  const char* text = std::strerror(errno);
  ssize_t ignored = write(2, what, std::strlen(what));
  ignored = write(2, ": ", 2);
  ignored = write(2, text, std::strlen(text));
  ignored = write(2, "\n", 1);
  (void)ignored;
  _exit(127);
}

void open_onto(const char* path, int flags, int target) {
  int fd = open(path, flags, 0644);
  if (fd < 0) child_fail(path);
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

}  // namespace

bool pty_available(std::string& why_not) {
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname(fd) == nullptr) {
    why_not = std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

PtyChild::PtyChild(const Command& cmd) {
  std::signal(SIGPIPE, SIG_IGN);
  // Strings and the argument array are built before the fork, because allocating memory in the
  // child is not async-signal-safe.
  ExecArgs args(cmd);
  const std::string program = cmd.program.string();
  const std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();
  const std::string in = cmd.input_path ? cmd.input_path->string() : "/dev/null";
  const std::string out = cmd.output_path ? cmd.output_path->string() : "/dev/null";

  const pid_t pid = forkpty(&master_fd_, nullptr, nullptr, nullptr);
  if (pid < 0) fail("forkpty");
  if (pid == 0) {
    // Descriptors 0 to 2 are the terminal now, which is also the
    // controlling terminal of the child's new session.
    struct termios t {};
    if (tcgetattr(2, &t) == 0) {
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      // With OPOST on, a newline from the child could arrive in the transcript as \r\n.
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(2, TCSANOW, &t);
    }
    // Opened before chdir, so relative input and output paths are resolved in the test's
    // directory, but a relative program path in cwd.
    open_onto(in.c_str(), O_RDONLY, 0);
    open_onto(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) child_fail(cwd.c_str());
    set_exec_signals(cmd);
    execv(program.c_str(), args.argv());
    // A failed start does not throw in the test: the message goes to the transcript and the exit
    // code is 127.
    child_fail(program.c_str());
  }
  process_.started(pid);
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  // pump reads until EAGAIN; on a blocking master it would hang after the last byte.
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
}

PtyChild::~PtyChild() {
  if (master_fd_ >= 0) close(master_fd_);
}

bool PtyChild::pump(std::chrono::milliseconds wait) {
  if (hung_up_) return false;
  struct pollfd p {};
  p.fd = master_fd_;
  p.events = POLLIN;
  int ready = poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return true;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master_fd_, buf, sizeof buf);
    if (n > 0) {
      transcript_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // EIO (or end of file): every descriptor of the terminal's other side
    // is closed.
    hung_up_ = true;
    return false;
  }
}

bool PtyChild::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Only the end counts: "ok? " matches "ok? " but not "ok? x". Text already at the end matches
    // at once, without reading.
    if (transcript_.size() >= text.size() &&
        std::string_view(transcript_).substr(transcript_.size() - text.size()) == text)
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!pump(std::chrono::milliseconds(20))) {
      // The pump that noticed the hang-up may have appended the last bytes first, so compare once
      // more.
      return transcript_.size() >= text.size() &&
             std::string_view(transcript_).substr(transcript_.size() - text.size()) == text;
    }
  }
}

void PtyChild::type(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      fail("typing on the terminal");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

Result PtyChild::finish(std::chrono::milliseconds timeout) {
  Result r;
  process_.wait(timeout, r, [this] {
    // Reading while waiting keeps the child from blocking on a full terminal. After a hang-up pump
    // returns at once, and the sleep prevents a busy loop.
    if (!pump(std::chrono::milliseconds(5))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // The child is gone: what it wrote is still waiting on the master side.
  while (pump(std::chrono::milliseconds(0))) {
    // pump also returns true when nothing was there, so this poll ends the loop if a surviving
    // descendant still holds the terminal open.
    struct pollfd p {};
    p.fd = master_fd_;
    p.events = POLLIN;
    if (poll(&p, 1, 0) <= 0) break;
  }
  r.err = transcript_;
  return r;
}

}  // namespace vossel::test
