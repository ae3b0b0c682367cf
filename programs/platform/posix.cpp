// POSIX implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace vossel::platform {

void set_binary_mode() {}

bool open_closed_standard_descriptors() {
  for (int fd = stdin_fd; fd <= stderr_fd; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so the open gives this number.
    const int opened = ::open("/dev/null", fd == stdin_fd ? O_WRONLY : O_RDONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      ::close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

namespace {

// After a read or write that failed: true when it failed only because the
// descriptor is non-blocking and not ready (EAGAIN; a pipe, socket or
// terminal whose file description another program made non-blocking), once
// it is ready for `events`, so that the call is retried. An end or error
// that ends the wait shows in the retried call.
bool waited_until_ready(int fd, short events) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd p{};
  p.fd = fd;
  p.events = events;
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::ptrdiff_t FdSource::read_some(std::uint8_t* dst, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, dst, n);
    if (got >= 0) {
      bytes_read_ += static_cast<std::uint64_t>(got);
      return got;
    }
    if (errno != EINTR && !waited_until_ready(fd_, POLLIN)) return -1;
  }
}

bool FdSink::write_all(const std::uint8_t* src, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd_, src, n);
    if (put < 0) {
      if (errno == EINTR || waited_until_ready(fd_, POLLOUT)) continue;
      return false;
    }
    if (put == 0) return false;
    src += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

namespace {

int signal_number(Signal s) {
  switch (s) {
    case Signal::interrupt: return SIGINT;
    case Signal::terminate: return SIGTERM;
    case Signal::hang_up: return SIGHUP;
    case Signal::broken_pipe: return SIGPIPE;
    case Signal::file_size_limit: return SIGXFSZ;
    case Signal::fault: break;
  }
  return SIGSEGV;
}

// The signals that end the run through a handler that removes the partial
// output.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool set_alternate_stack() {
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
  was_ignored = previous.sa_handler == SIG_IGN;
  return true;
}

bool signal_ignored(Signal s, bool& ignored) {
  struct sigaction current {};
  if (::sigaction(signal_number(s), nullptr, &current) != 0) return false;
  ignored = current.sa_handler == SIG_IGN;
  return true;
}

bool install_handler(Signal s, SignalHandler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  // The handlers end the process; keep any of them from interrupting
  // another.
  action.sa_mask = ending_signals();
  sigaddset(&action.sa_mask, SIGSEGV);
  action.sa_flags = SA_RESTART;
  if (set_alternate_stack()) action.sa_flags |= SA_ONSTACK;
  return ::sigaction(signal_number(s), &action, nullptr) == 0;
}

VOSSEL_SIGNAL_CONTEXT void raw_write(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, text, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    n -= static_cast<std::size_t>(put);
  }
}

VOSSEL_SIGNAL_CONTEXT void raw_unlink(const char* path) { ::unlink(path); }

VOSSEL_SIGNAL_CONTEXT void raw_exit(int code) { ::_exit(code); }

VOSSEL_SIGNAL_CONTEXT void raw_end_by(Signal s) {
  const int sig = signal_number(s);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, nullptr);
  // Pending until it is unblocked, which then ends the process.
  ::raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(1);
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int terminal_columns(int fd) {
  winsize size{};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

InterruptGuard::InterruptGuard() {
  const sigset_t set = ending_signals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

InterruptGuard::~InterruptGuard() {
  const sigset_t set = ending_signals();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int create_output(const std::string& name) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(name.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Replacing rather than truncating keeps other links to the old file,
    // and the file a symbolic link points to, as they were.
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (::unlink(name.c_str()) != 0) return -1;
    fd = ::open(name.c_str(), flags, 0600);
  }
  return fd;
}

// An interrupted close leaves it unknown whether the data reached the file
// (Linux has released the descriptor all the same), so it counts as a
// failure: the input is then kept.
bool close_fd(int fd) { return ::close(fd) == 0; }

bool exists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

bool remove_file(const std::string& name) { return ::unlink(name.c_str()) == 0; }

namespace {

void from_stat(const struct stat& st, FileStatus& status) {
  status.mode = st.st_mode;
  status.regular = S_ISREG(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  status.links = st.st_nlink;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.atime_sec = st.st_atim.tv_sec;
  status.atime_nsec = st.st_atim.tv_nsec;
  status.mtime_sec = st.st_mtim.tv_sec;
  status.mtime_nsec = st.st_mtim.tv_nsec;
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.owner = st.st_uid;
  status.group = st.st_gid;
}

// 0, or the error number: the status of `entry` in `folder`.
int entry_status(int folder, const std::string& entry, int flags, FileStatus& status) {
  struct stat st {};
  if (::fstatat(folder, entry.c_str(), &st, flags) != 0) return errno;
  from_stat(st, status);
  return 0;
}

// A folder opened only to reach names in it: no right to read it is needed.
#if defined(O_PATH)
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int folder_flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

int open_retrying(int folder, const char* name, int flags) {
  int fd;
  do fd = ::openat(folder, name, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int file_status(int fd, FileStatus& status) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  from_stat(st, status);
  return 0;
}

int name_status(const std::string& name, FileStatus& status) {
  return entry_status(AT_FDCWD, name, 0, status);
}

bool set_mode(int fd, unsigned mode) { return ::fchmod(fd, mode & 07777) == 0; }

bool set_times(int fd, const FileStatus& from) {
  struct timespec times[2] = {};
  times[0].tv_sec = from.atime_sec;
  times[0].tv_nsec = from.atime_nsec;
  times[1].tv_sec = from.mtime_sec;
  times[1].tv_nsec = from.mtime_nsec;
  return ::futimens(fd, times) == 0;
}

bool take_owner(int fd, const FileStatus& from) {
  static const bool root = ::geteuid() == 0;
  return root && ::fchown(fd, static_cast<uid_t>(from.owner), static_cast<gid_t>(from.group)) == 0;
}

bool sync_file(int fd) {
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool sync_folder_of(const std::string& name) {
  // What comes before the last component, without the slashes that end it.
  const std::size_t slash = name.rfind('/');
  std::string folder = ".";
  if (slash != std::string::npos) {
    const std::size_t end = name.find_last_not_of('/', slash);
    folder = end == std::string::npos ? "/" : name.substr(0, end + 1);
  }
  const int fd = open_retrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = sync_file(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

namespace {

FolderEntry::Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FolderEntry::Kind::regular;
  if (S_ISDIR(mode)) return FolderEntry::Kind::folder;
  if (S_ISLNK(mode)) return FolderEntry::Kind::link;
  return FolderEntry::Kind::other;
}

// What the entry is, from the listing where the file system tells, else
// from its own status (links not followed). An entry that cannot be looked
// at is taken for a file: opening it then says why it cannot be had.
FolderEntry::Kind entry_kind(int folder, const dirent& entry) {
#if defined(DT_UNKNOWN)
  switch (entry.d_type) {
    case DT_REG: return FolderEntry::Kind::regular;
    case DT_DIR: return FolderEntry::Kind::folder;
    case DT_LNK: return FolderEntry::Kind::link;
    case DT_UNKNOWN: break;
    default: return FolderEntry::Kind::other;
  }
#endif
  struct stat st {};
  if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return FolderEntry::Kind::regular;
  return kind_of_mode(st.st_mode);
}

}  // namespace

int list_folder(const std::string& name, bool follow_link, std::vector<FolderEntry>& entries) {
  entries.clear();
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = open_retrying(AT_FDCWD, name.c_str(), flags);
  if (fd < 0) return errno;
  // Closed with fd, also when an allocation for the list fails.
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(fd), ::closedir);
  if (folder == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* const entry = ::readdir(folder.get());
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    entries.push_back({std::string(entry_name), entry_kind(fd, *entry)});
  }
  if (error != 0) entries.clear();
  return error;
}

InputOpen open_input(const std::string& name, bool regular_only, InputFile& in) {
  close_input(in);
  // The entry is the last component, with any slashes after it, so that
  // "file/" still fails as not a folder; the folder is what comes before.
  const std::size_t end = name.find_last_not_of('/');
  const std::size_t slash = end == std::string::npos ? std::string::npos : name.rfind('/', end);
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  in.entry = slash == std::string::npos ? name : name.substr(slash + 1);

  // Closes what was opened and says why, with errno kept for `failed`.
  const auto refused = [&in](InputOpen why) {
    const int error = errno;
    close_input(in);
    errno = error;
    return why;
  };
  in.folder_fd = open_retrying(AT_FDCWD, folder.c_str(), folder_flags);
  if (in.folder_fd < 0) return InputOpen::failed;
  // The entry itself, and where it leads when it is a symbolic link.
  if (const int error = entry_status(in.folder_fd, in.entry, AT_SYMLINK_NOFOLLOW, in.entry_status);
      error != 0) {
    errno = error;
    return refused(InputOpen::failed);
  }
  FileStatus seen = in.entry_status;
  if (S_ISLNK(seen.mode)) {
    if (const int error = entry_status(in.folder_fd, in.entry, 0, seen); error != 0) {
      errno = error;
      return refused(InputOpen::failed);
    }
  }
  if (seen.directory) return refused(InputOpen::directory);
  if (regular_only && !seen.regular) return refused(InputOpen::not_regular);
  // Not blocking, so that a named pipe put in its place meanwhile cannot
  // hold the run; the descriptor shows what was really opened. (Reads of a
  // regular file never wait, so the flag can stay.)
  const int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0);
  in.fd = open_retrying(in.folder_fd, in.entry.c_str(), flags);
  if (in.fd < 0) return refused(InputOpen::failed);
  return through_descriptor::check_opened(in, regular_only);
}

void close_input(InputFile& in) {
  if (in.fd >= 0) ::close(in.fd);
  if (in.folder_fd >= 0) ::close(in.folder_fd);
  in.fd = in.folder_fd = -1;
}

bool input_unchanged(const InputFile& in, std::uint64_t bytes_read) {
  if (in.fd < 0 || in.status_error != 0) return false;
  FileStatus entry;
  FileStatus target;
  // The entry is the same, and still leads to the opened file: itself, or
  // through the same symbolic link.
  const bool same_entry =
      entry_status(in.folder_fd, in.entry, AT_SYMLINK_NOFOLLOW, entry) == 0 &&
      entry.same_file_as(in.entry_status) &&
      (entry.same_file_as(in.status) ||
       (entry_status(in.folder_fd, in.entry, 0, target) == 0 && target.same_file_as(in.status)));
  return same_entry && through_descriptor::all_read_unchanged(in, bytes_read);
}

bool remove_input(const InputFile& in) { return ::unlinkat(in.folder_fd, in.entry.c_str(), 0) == 0; }

void report_system_error(const std::string& name) { report_system_error(name, errno); }

void report_system_error(const std::string& name, int error) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(error));
}

int read_answer_byte() {
  unsigned char c = 0;
  for (;;) {
    const ssize_t got = ::read(stderr_fd, &c, 1);
    if (got == 1) return c;
    if (got == 0) return -1;
    if (errno != EINTR && !waited_until_ready(stderr_fd, POLLIN)) return -2;
  }
}

}  // namespace vossel::platform
