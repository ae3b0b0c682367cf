// POSIX implementation of the platform layer.
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "platform/platform.h"

namespace vossel::platform {

void set_binary_mode() {}

// 0 is the end of the data and -1 an error with errno as read() left it; a call interrupted by a
// signal is simply made again.
std::ptrdiff_t FdSource::read_some(std::uint8_t* dst, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, dst, n);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

// write() may take fewer bytes than asked: if it takes 4 of 10, src moves on by 4 and the loop
// tries the other 6.
bool FdSink::write_all(const std::uint8_t* src, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd_, src, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Nothing taken and no error would repeat for ever, so it counts as a failure.
    if (put == 0) return false;
    src += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

namespace {

int signal_number(Signal s) { return s == Signal::interrupt ? SIGINT : SIGSEGV; }

bool set_alternate_stack() {
  // Stays false when sigaltstack fails, so the next handler installation tries again.
  static bool done = false;
  if (done) return true;
  // Large enough for the handlers, which only copy a name and call write.
  static char stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = sizeof stack;
  ss.ss_flags = 0;
  done = ::sigaltstack(&ss, nullptr) == 0;
  return done;
}

}  // namespace

bool ignore_signal(Signal s, bool& was_ignored) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(signal_number(s), &ignore, &previous) != 0) return false;
  // The old disposition comes from the same call that replaces it. was_ignored is left untouched
  // when that call fails.
  was_ignored = previous.sa_handler == SIG_IGN;
  return true;
}

bool install_handler(Signal s, SignalHandler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Both handlers end the process; keep either from interrupting the other.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGSEGV);
  action.sa_flags = SA_RESTART;
  // Without the alternate stack the handler is still installed, but it could not run after a stack
  // overflow.
  if (set_alternate_stack()) action.sa_flags |= SA_ONSTACK;
  return ::sigaction(signal_number(s), &action, nullptr) == 0;
}

void raw_write(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, text, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    n -= static_cast<std::size_t>(put);
  }
}

void raw_unlink(const char* path) { ::unlink(path); }

void raw_exit(int code) { ::_exit(code); }

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace vossel::platform
