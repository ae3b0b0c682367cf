// Running a program under test with its standard error on a pseudo-terminal,
// for behaviour that depends on talking to a user: the child sees a terminal
// on descriptor 2 (its controlling terminal), while its standard input and
// output come from and go to ordinary files.
//
// The terminal echoes nothing and does no output processing, so the
// transcript holds exactly the bytes the child wrote, and typed text reaches
// the child line by line (canonical input).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "run.h"

namespace vossel::test {

// Whether a pseudo-terminal can be opened here; `why_not` gets the reason
// when none can (containers without /dev/pts, for instance).
bool pty_available(std::string& why_not);

class PtyChild {
 public:
  // Uses cmd.program, argv, cwd, ignore_sigint and ignored_signals.
  // Standard input is cmd.input_path, or /dev/null; standard output is
  // cmd.output_path (created or truncated), or /dev/null. cmd.input is not
  // used.
  explicit PtyChild(const Command& cmd);
  ~PtyChild();  // kills and reaps a child that is still running
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return process_.pid(); }
  // Reads the terminal until the transcript ends with `text`; false on
  // timeout, or when the child has closed the terminal without writing it.
  bool wait_for_output(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // What the child has written to the terminal so far.
  const std::string& transcript() const { return transcript_; }
  // Types bytes on the terminal's keyboard.
  void type(std::string_view bytes);
  bool running() { return process_.running(); }
  void send_signal(int sig) { process_.send_signal(sig); }
  // Waits for the end (killing the child after the timeout) and reads the
  // rest of the terminal. Result::err is the whole transcript; Result::out
  // stays empty.
  Result finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  // Reads what is there, waiting up to `wait` for the first byte; false
  // once the terminal has no writer left.
  bool pump(std::chrono::milliseconds wait);
  ChildProcess process_;
  int master_fd_ = -1;
  bool hung_up_ = false;
  std::string transcript_;
};

}  // namespace vossel::test
