// Running a program under test as a child process: argv (argument 0 chosen
// apart from the path executed), standard input from bytes (through a pipe,
// blocking or not) or from a path, standard output captured, sent to a path
// or to a descriptor of the test's, standard error captured or sent to a
// descriptor of the test's, a working directory, and signals ignored at
// exec.
//
// Standard output and standard error go to unlinked temporary files, so a
// child never blocks on a full pipe while the test is still feeding its input.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vossel::test {

struct Command {
  std::filesystem::path program;  // what is executed
  std::vector<std::string> argv;  // argv[0] included; empty: {program}
  // Standard input: the bytes of `input` through a pipe, unless
  // `input_path` names a file (or directory) to open for reading instead.
  std::string input;
  std::optional<std::filesystem::path> input_path;
  // The child's end of the input pipe is non-blocking (O_NONBLOCK): a read
  // of the empty pipe fails with EAGAIN instead of waiting.
  bool nonblocking_input = false;
  // Standard output: captured, unless `output_path` names a file to open
  // for writing (created or truncated), e.g. /dev/full, or `output_fd` is
  // a descriptor of the test's own (e.g. the writing end of a pipe that it
  // drains), which the child gets as it is; the test keeps it and closes
  // its copy itself.
  std::optional<std::filesystem::path> output_path;
  int output_fd = -1;
  // Standard error: captured, unless `error_fd` is a descriptor of the
  // test's own, given and kept as `output_fd` is.
  int error_fd = -1;
  std::optional<std::filesystem::path> cwd;  // default: the test's own
  bool ignore_sigint = false;  // SIGINT ignored at exec instead of default
  // Further signals ignored at exec, as nohup leaves SIGHUP.
  std::vector<int> ignored_signals;
  // Windows programs (see windows_runner()): keep standard error's CR LF
  // line ends instead of turning them into LF.
  bool raw_line_ends = false;
};

// The loader that runs Windows programs here, from $VOSSEL_TEST_WINE; empty
// when the tests run native programs. A Command whose program ends in .exe
// or .com (in any case) is then started as `loader program argv[1]...`: the
// loader gives the program its own path as argument 0, and `program` may be
// a Windows path such as C:\BIN\VOUT.EXE. Standard error is text there, so
// its CR LF line ends are read back as LF unless raw_line_ends is set.
const std::string& windows_runner();
bool is_windows_program(const std::filesystem::path& program);

struct Result {
  std::string out;  // standard output bytes (empty when redirected)
  std::string err;  // standard error bytes (empty when given to a descriptor)
  int exit_code = -1;   // set when the child exited normally
  int term_signal = 0;  // set when a signal ended the child
  bool timed_out = false;

  bool exited() const { return exit_code >= 0; }
  // "exit 3", "signal 2" or "timed out": compares well in assertions.
  std::string how_ended() const;
};

// In a child between fork and exec (async-signal-safe calls only): SIGINT
// ignored or at its default as `cmd` says, SIGPIPE at its default unless
// Command::ignored_signals has it, those signals ignored, and no signal
// blocked.
void set_exec_signals(const Command& cmd);

// Command::argv (or just the program) as the NUL-terminated array execv
// takes; the strings live as long as this object.
class ExecArgs {
 public:
  explicit ExecArgs(const Command& cmd);
  char* const* argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

// The bookkeeping of one started child process: reaping, signals, and the
// wait for its end with a deadline. Both runners below are built on it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills and reaps a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void started(pid_t pid) { pid_ = pid; }
  pid_t pid() const { return pid_; }
  bool running() { return !reap(false); }
  void send_signal(int sig);
  // Waits for the end, calling `idle` between looks (it may wait a little
  // itself); kills the child once the timeout passes. Fills the exit code,
  // the signal or timed_out of `r`.
  template <typename Idle>
  void wait(std::chrono::milliseconds timeout, Result& r, Idle idle) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill_now();
        r.timed_out = true;
        return;
      }
      idle();
    }
    record(r);
  }

 private:
  bool reap(bool block);
  void kill_now();
  void record(Result& r) const;

  pid_t pid_ = -1;
  int wait_status_ = 0;
  bool reaped_ = false;
};

// A started child. Its standard input is a pipe the test keeps open until
// close_input() or finish(), unless Command::input_path was given.
class Child {
 public:
  explicit Child(const Command& cmd);
  ~Child();  // kills and reaps a child that is still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return process_.pid(); }
  // Writes all bytes to the input pipe; false when the child has closed it.
  bool feed(std::string_view bytes);
  void close_input();
  // Waits until the child has read everything fed so far (the pipe is
  // empty); false on timeout or when the child has ended.
  bool wait_drained(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running() { return process_.running(); }
  void send_signal(int sig) { process_.send_signal(sig); }
  // Closes the input, waits for the end (killing the child after the
  // timeout) and collects the output.
  Result finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  ChildProcess process_;
  int input_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool crlf_err_ = false;
};

// Runs the command to its end: feeds Command::input, closes the pipe,
// collects the result.
Result run(const Command& cmd);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Names of the entries, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);

}  // namespace vossel::test
