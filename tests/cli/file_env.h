// What the tests of named files share: running the command in a folder,
// the status of the files it leaves behind (type, permission bits, links,
// times to the nanosecond), verbose lines, and named pipes fed by the test.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli_env.h"
#include "pty_run.h"

namespace vossel::test {

// Runs vossel (argv[0] "vossel") with `args` in `dir`. Standard input is an
// empty pipe unless `cmd` sets it; standard output and error are captured.
inline Result run_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                     Command cmd = {}) {
  cmd.program = vossel_bin();
  cmd.argv = {"vossel"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.cwd = dir;
  return run(cmd);
}

inline Command in_dir(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  Command cmd;
  cmd.program = vossel_bin();
  cmd.argv = {"vossel"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.cwd = dir;
  return cmd;
}

// vossel with `args` in `dir`, started by sh as `BEFORE exec vossel ARGS
// AFTER`: a command to run first (such as "ulimit -f 16 &&"), or
// redirections (such as "<&- 2>&-").
inline Command through_shell(const std::filesystem::path& dir, const std::string& before,
                             const std::vector<std::string>& args, const std::string& after = "") {
  Command cmd;
  cmd.program = "/bin/sh";
  cmd.argv = {"sh", "-c", before + " exec \"$0\" \"$@\" " + after, vossel_bin().string()};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.cwd = dir;
  return cmd;
}

// lstat() of a path: nothing is followed.
struct FileInfo {
  bool exists = false;
  mode_t type = 0;     // S_IFREG, S_IFDIR, S_IFIFO, S_IFLNK, ...
  unsigned perm = 0;   // the twelve permission bits
  nlink_t links = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec atime{};
  timespec mtime{};
};

inline FileInfo info(const std::filesystem::path& p) {
  FileInfo f;
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return f;
  f.exists = true;
  f.type = st.st_mode & S_IFMT;
  f.perm = st.st_mode & 07777;
  f.links = st.st_nlink;
  f.inode = st.st_ino;
  f.size = st.st_size;
  f.atime = st.st_atim;
  f.mtime = st.st_mtim;
  return f;
}

inline std::string octal(unsigned perm) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", perm);
  return buf;
}

inline std::string time_text(const timespec& t) {
  return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

inline timespec at(time_t sec, long nsec) {
  timespec t{};
  t.tv_sec = sec;
  t.tv_nsec = nsec;
  return t;
}

inline void set_times(const std::filesystem::path& p, const timespec& atime,
                      const timespec& mtime) {
  const timespec times[2] = {atime, mtime};
  if (utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat " + p.string() + ": " + std::strerror(errno));
}

inline void set_mode(const std::filesystem::path& p, unsigned perm) {
  if (chmod(p.c_str(), perm) != 0)
    throw std::runtime_error("chmod " + p.string() + ": " + std::strerror(errno));
}

// The separator the command under test puts after a folder given with -O
// or -I: a backslash in the Windows build.
inline std::string separator() { return windows_runner().empty() ? "/" : "\\"; }

// The permission bits of a file that the command made for an input with
// `perm`. Windows keeps only a read-only attribute: wine shows a file it
// made as read-only with 0444, any other as 0666, both less the umask.
inline unsigned made_perm(unsigned perm) {
  if (windows_runner().empty()) return perm;
  const mode_t mask = umask(0);
  umask(mask);
  return ((perm & 0200U) != 0 ? 0666U : 0444U) & ~static_cast<unsigned>(mask);
}

// A file with the given bytes and permission bits.
inline void make_file(const std::filesystem::path& p, std::string_view bytes,
                      unsigned perm = 0644) {
  write_file(p, bytes);
  set_mode(p, perm);
}

// An access time in the near future and a past modification time, both
// with nanoseconds. A read does not move such an access time on a file
// system mounted with relatime, the usual default.
inline timespec future_atime() {
  return at(std::time(nullptr) + 3600, 987654321);
}
inline const timespec past_mtime = at(1000000000, 123456789);
// An access time older than the file's change time: the command's own read
// of the input moves such a time to "now" (relatime and strictatime alike),
// so only times taken before the read can still show it.
inline const timespec past_atime = at(1000003600, 456789123);

inline ::testing::AssertionResult same_time(const timespec& actual, const timespec& expected) {
  if (actual.tv_sec == expected.tv_sec && actual.tv_nsec == expected.tv_nsec)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << time_text(actual) << " instead of " << time_text(expected);
}

// The compressed stream of `data`, from a filter run.
inline std::string packed(const std::string& data) {
  Result r = vossel({"-f"}, data);
  EXPECT_EQ(r.how_ended(), "exit 0") << r.err;
  return r.out;
}

// The data back from a compressed stream, by a filter run. A partial
// stream (an output kept after an error) may end cut short.
enum class Whole { yes, or_cut };
inline std::string unpacked(const std::string& stream, Whole whole = Whole::yes) {
  Result r = vossel({"-d"}, stream);
  const bool cut = r.how_ended() == "exit 1" && r.err == "stdin: unexpected end of file\n";
  EXPECT_TRUE(r.how_ended() == "exit 0" || (whole == Whole::or_cut && cut)) << r.err;
  return r.out;
}

// A verbose compression line: name, ratio from the two sizes, outcome.
inline std::string compress_line(const std::string& name, std::int64_t in_size,
                                 std::int64_t out_size, const std::string& outcome) {
  return name + ": Compression: " + ratio_text(in_size, out_size) + outcome + "\n";
}

inline void make_fifo(const std::filesystem::path& p) {
  if (mkfifo(p.c_str(), 0644) != 0)
    throw std::runtime_error("mkfifo " + p.string() + ": " + std::strerror(errno));
}

// The writing end of a named pipe, opened once the command has opened the
// reading end (so a command that never opens it cannot hang the test).
class FifoWriter {
 public:
  explicit FifoWriter(const std::filesystem::path& p,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      fd_ = open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0) break;
      if (errno != ENXIO || std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("no reader opened the pipe " + p.string());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  ~FifoWriter() { close_now(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  // False when the reader has gone.
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits until the reader has taken everything written so far.
  bool wait_drained(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int pending = 0;
      if (ioctl(fd_, FIONREAD, &pending) != 0) return false;
      if (pending == 0) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A pipe from the command to the test: the command gets the writing end
// (Command::output_fd or error_fd), the test reads the other. Once the
// test has closed its reading end the reader has gone: the command's next
// write to the pipe raises SIGPIPE, or fails with EPIPE where that is
// ignored.
class TestPipe {
 public:
  TestPipe() {
    if (pipe2(ends_, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  ~TestPipe() {
    close_reader();
    close_writer();
  }
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;

  int writer() const { return ends_[1]; }
  // What has been written so far, without waiting for more.
  std::string take_written() {
    fcntl(ends_[0], F_SETFL, fcntl(ends_[0], F_GETFL) | O_NONBLOCK);
    std::string taken;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(ends_[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return taken;
      taken.append(buf, static_cast<std::size_t>(n));
    }
  }
  void close_reader() { close_end(0); }
  void close_writer() { close_end(1); }

 private:
  void close_end(int i) {
    if (ends_[i] >= 0) ::close(ends_[i]);
    ends_[i] = -1;
  }
  int ends_[2] = {-1, -1};
};

// The test library preloaded into the command by tests that inject faults
// or events (tests/fault/fault_shim.cpp).
inline std::filesystem::path fault_shim() { return VOSSEL_FAULT_SHIM; }

// Sets an environment variable for the lifetime of the object; the
// children started meanwhile inherit it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An event of the preloaded test library on the file whose path ends in
// `path` (VOSSEL_HOOK in tests/fault/fault_shim.cpp), for every command
// started while this object lives: "hold:BYTES" holds the run in a read
// once BYTES of the file are read ("hold:BYTES:MS" for MS milliseconds
// only, once), "end:COMMAND" runs a shell command when the file's data has
// been read to its end.
class Hooked {
 public:
  Hooked(const std::string& hook, const std::string& path)
      : preload_("LD_PRELOAD", fault_shim().string()),
        hook_("VOSSEL_HOOK", hook),
        path_("VOSSEL_FAULT_PATH", path),
        log_("VOSSEL_FAULT_LOG", (record_dir_ / "fired").string()) {}
  // The event happened: an outcome without it would prove nothing.
  bool fired() const {
    const auto record = record_dir_ / "fired";
    return std::filesystem::exists(record) && read_file(record).rfind("hook ", 0) == 0;
  }

 private:
  TempDir record_dir_;
  ScopedEnv preload_;
  ScopedEnv hook_;
  ScopedEnv path_;
  ScopedEnv log_;
};

// Polls until `pred` holds; false after the timeout.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vossel::test

// Skips the test, with the reason, where no pseudo-terminal can be opened.
#define VOSSEL_PTY_OR_SKIP()                                                    \
  do {                                                                          \
    std::string pty_why_not;                                                    \
    if (!::vossel::test::pty_available(pty_why_not))                            \
      GTEST_SKIP() << "no pseudo-terminal can be opened here: " << pty_why_not; \
  } while (false)
