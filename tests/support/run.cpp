/*
 * Runs a program under test as a child process and gathers its exit code or signal, its output and
 * its errors. Child's constructor sets up descriptors, forks and executes, feed() writes to the
 * input pipe, and finish() closes that pipe, waits and reads the captured output. Captured output
 * goes to unlinked files rather than pipes, so a child that writes a lot never blocks on a parent
 * that isn't reading. ChildProcess owns the pid and remembers whether it has been reaped. The
 * remaining helpers choose a runner for Windows programs and handle temporary folders and files.
 */
#include "run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vossel::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Takes the reason from errno, so call it before anything else can change that.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// An empty TMPDIR counts as unset.
fs::path temp_root() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? fs::path(t) : fs::path("/tmp");
}

// An unlinked temporary file for captured output.
int anonymous_file() {
  std::string name = (temp_root() / "vossel-out-XXXXXX").string();
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) fail("mkostemp " + name);
  // The file loses its name now but lives on until its last descriptor, here or in the child, is
  // closed.
  unlink(name.c_str());
  return fd;
}

int open_or_fail(const fs::path& p, int flags) {
  int fd = open(p.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) fail("open " + p.string());
  return fd;
}

std::string read_all_from_start(int fd) {
  std::string data;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    // The child's descriptor shares its file offset with this one, and its writes have moved that
    // to the end. pread() works from its own offset instead.
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return data;
}

// In the child between fork and exec: async-signal-safe calls only.
void move_fd(int fd, int target) {
  // dup2() onto the same number does nothing and would leave close-on-exec set, so the flag is
  // cleared by hand. A real dup2() copy starts without it.
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

void set_disposition(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

// Ignored signals and the signal mask survive exec, so the child would otherwise inherit this
// process's, including the SIGPIPE that Child ignores. The listed signals come last and win over
// the defaults set before them.
void set_exec_signals(const Command& cmd) {
  set_disposition(SIGINT, cmd.ignore_sigint ? SIG_IGN : SIG_DFL);
  set_disposition(SIGPIPE, SIG_DFL);
  for (const int sig : cmd.ignored_signals) set_disposition(sig, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A child killed for running too long also ends by a signal, so the timeout is reported first.
std::string Result::how_ended() const {
  if (timed_out) return "timed out";
  if (term_signal != 0) return "signal " + std::to_string(term_signal);
  return "exit " + std::to_string(exit_code);
}

namespace {
// A native build configured with VOSSEL_WINDOWS_BIN_DIR knows where the
// Windows build, wine and the tests' wine prefix are; the environment
// variable VOSSEL_TEST_PLATFORM=windows (set by CTest on those tests)
// selects them, and they reach this process's environment before any test
// runs, for the tests and every child to see. Without it, the variables
// VOSSEL_TEST_WINE and VOSSEL_TEST_BIN_DIR (and WINEPREFIX) may be set by
// hand.
const bool windows_environment_set = [] {
#ifdef VOSSEL_WINE
  const char* platform = std::getenv("VOSSEL_TEST_PLATFORM");
  if (platform != nullptr && std::string_view(platform) == "windows") {
    setenv("VOSSEL_TEST_WINE", VOSSEL_WINE, 1);
    setenv("VOSSEL_TEST_BIN_DIR", VOSSEL_WINDOWS_BIN_DIR, 1);
    setenv("WINEPREFIX", VOSSEL_WINE_PREFIX, 1);
    // wine's own notes and its offers to install .NET and Gecko stay out
    // of the command's standard error.
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  }
#endif
  return true;
}();
}  // namespace

// Read once and kept: later changes to the variable have no effect. Empty means that programs are
// executed directly.
const std::string& windows_runner() {
  static const std::string runner = [] {
    (void)windows_environment_set;
    const char* w = std::getenv("VOSSEL_TEST_WINE");
    return std::string(w != nullptr ? w : "");
  }();
  return runner;
}

// Without a runner, even a name ending in .exe is executed directly. Case doesn't matter:
// "TOOL.EXE" counts.
bool is_windows_program(const fs::path& program) {
  if (windows_runner().empty()) return false;
  std::string name = program.string();
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe" || ext == ".com";
}

namespace {
// Drops a CR directly before an LF and keeps others: "a\r\r\n" becomes "a\r\n".
std::string crlf_to_lf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}
}  // namespace

ExecArgs::ExecArgs(const Command& cmd) : args_(cmd.argv) {
  if (args_.empty()) args_.push_back(cmd.program.string());
  if (is_windows_program(cmd.program)) {
    // The runner needs the real path, whatever argv[0] said: {"tool", "-d"} for /b/tool.exe
    // becomes {runner, "/b/tool.exe", "-d"}.
    args_[0] = cmd.program.string();
    args_.insert(args_.begin(), windows_runner());
  }
  // Taken after the insertion above, which moves the strings. The pointers refer into args_, and
  // execv() needs the null at the end.
  for (auto& a : args_) pointers_.push_back(a.data());
  pointers_.push_back(nullptr);
}

Child::Child(const Command& cmd) {
  // A child that exits without reading its input must not kill the test.
  static const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;

  // Arguments and paths are built before fork(), because the child may not allocate memory between
  // fork and exec.
  ExecArgs args(cmd);
  const std::string program = is_windows_program(cmd.program) ? windows_runner()
                                                              : cmd.program.string();
  crlf_err_ = is_windows_program(cmd.program) && !cmd.raw_line_ends;
  const std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();

  int child_in = -1;
  if (cmd.input_path) {
    child_in = open_or_fail(*cmd.input_path, O_RDONLY);
  } else {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) fail("pipe");
    child_in = p[0];
    input_fd_ = p[1];
    // The flag belongs to the reading end's file description alone.
    if (cmd.nonblocking_input && fcntl(child_in, F_SETFL, O_NONBLOCK) != 0) fail("fcntl");
  }
  const bool capture_out = !cmd.output_path && cmd.output_fd < 0;
  if (cmd.output_fd < 0) {
    out_fd_ = capture_out ? anonymous_file()
                          : open_or_fail(*cmd.output_path, O_WRONLY | O_CREAT | O_TRUNC);
  }
  const int child_out = cmd.output_fd >= 0 ? cmd.output_fd : out_fd_;
  if (cmd.error_fd < 0) err_fd_ = anonymous_file();
  const int child_err = cmd.error_fd >= 0 ? cmd.error_fd : err_fd_;
  // Tells a failed start from a program that merely exits with 127. A successful exec closes the
  // writing end and the parent reads 0 bytes; a failed chdir or exec sends its errno.
  int exec_report[2];
  if (pipe2(exec_report, O_CLOEXEC) != 0) fail("pipe");

  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    move_fd(child_in, 0);
    move_fd(child_out, 1);
    move_fd(child_err, 2);
    int err = 0;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) err = errno;
    set_exec_signals(cmd);
    if (err == 0) {
      execv(program.c_str(), args.argv());
      err = errno;
    }
    ssize_t ignored = write(exec_report[1], &err, sizeof err);
    (void)ignored;
    // Unlike exit(), this doesn't flush stdio buffers copied from the parent or run its exit
    // handlers.
    _exit(127);
  }

  process_.started(pid);
  close(child_in);
  // While the parent held this end open, the read below would never see the end of the pipe.
  close(exec_report[1]);
  int exec_errno = 0;
  ssize_t n;
  do {
    n = read(exec_report[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  close(exec_report[0]);
  if (!capture_out && out_fd_ >= 0) {
    close(out_fd_);
    out_fd_ = -1;
  }
  if (n > 0) {
    Result ignored;
    // Reaps the failed child. errno is set afterwards, since waiting may have changed it.
    process_.wait(std::chrono::seconds(10), ignored, [] {});
    errno = exec_errno;
    fail("cannot start " + program + (cwd.empty() ? "" : " in " + cwd));
  }
}

ChildProcess::~ChildProcess() {
  // kill() with pid 0 or -1 would reach a whole group of processes.
  if (!reaped_ && pid_ > 0) kill_now();
}

// Returns whether the child has ended and been collected. Once it has, its pid may belong to
// another process, so neither this nor send_signal() uses it again.
bool ChildProcess::reap(bool block) {
  if (reaped_) return true;
  for (;;) {
    pid_t r = waitpid(pid_, &wait_status_, block ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r == pid_) reaped_ = true;
    return reaped_;
  }
}

void ChildProcess::send_signal(int sig) {
  if (!reaped_) kill(pid_, sig);
}

void ChildProcess::kill_now() {
  kill(pid_, SIGKILL);
  reap(true);
}

void ChildProcess::record(Result& r) const {
  if (WIFEXITED(wait_status_)) r.exit_code = WEXITSTATUS(wait_status_);
  if (WIFSIGNALED(wait_status_)) r.term_signal = WTERMSIG(wait_status_);
}

// Closes the descriptors first; process_ is destroyed after this body and kills a child still
// running.
Child::~Child() {
  for (int fd : {input_fd_, out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

// Blocks while the pipe is full, and goes on after a partial write.
bool Child::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (input_fd_ < 0) return false;
    ssize_t n = write(input_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // EPIPE: the child is gone or has closed its input
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Child::close_input() {
  if (input_fd_ >= 0) {
    close(input_fd_);
    input_fd_ = -1;
  }
}

bool Child::wait_drained(std::chrono::milliseconds timeout) {
  if (input_fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Counts bytes still unread in the pipe. Zero means the child has taken them, not that it has
    // acted on them. Checked before running(), so a child that read everything and then exited
    // still counts as drained.
    int pending = 0;
    if (ioctl(input_fd_, FIONREAD, &pending) != 0) return false;
    if (pending == 0) return true;
    if (!running() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

Result Child::finish(std::chrono::milliseconds timeout) {
  // A child that reads to the end of its input would otherwise wait until the timeout.
  close_input();
  Result r;
  process_.wait(timeout, r, [] { std::this_thread::sleep_for(1ms); });
  // Read after the child's end, so the output is complete. Line ends are converted in err alone;
  // out keeps its exact bytes.
  if (out_fd_ >= 0) r.out = read_all_from_start(out_fd_);
  if (err_fd_ >= 0) r.err = read_all_from_start(err_fd_);
  if (crlf_err_) r.err = crlf_to_lf(r.err);
  return r;
}

Result run(const Command& cmd) {
  Child child(cmd);
  // The result is ignored: a child may stop reading early, and its Result still tells how it
  // ended.
  if (!cmd.input_path) child.feed(cmd.input);
  return child.finish();
}

TempDir::TempDir() {
  std::string tmpl = (temp_root() / "vossel-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace vossel::test
