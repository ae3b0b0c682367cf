// A library preloaded into the command (LD_PRELOAD) by the fault tests, never
// linked into anything. It stands in front of the C library's file calls and
// makes one kind of call fail on one file, as a failing disk would.
//
// Configuration, read from the environment on the first call:
//
//   VOSSEL_FAULT       call:ERRNO[:after=BYTES|:nth=N]
//                      call is open, read, write, close, fstat, fchmod,
//                      futimens, fsync, fdatasync or unlink; ERRNO a name
//                      such as EIO, ENOSPC, EPERM, EACCES.
//                      nth=N (default 1): the Nth such call on the file fails,
//                      and so does every later one (a failed disk stays
//                      failed).
//                      after=BYTES (read and write only): the file transfers
//                      that many bytes, the call crossing the mark comes back
//                      short, and every call from then on fails.
//   VOSSEL_FAULT_PATH  the file: a path whose last components equal this
//                      text ("b.Z" matches "b.Z" and "dir/b.Z", not "ab.Z").
//                      Descriptors opened on it are tracked until closed; open
//                      and unlink look at the path itself.
//   VOSSEL_FAULT_LOG   optional: a file to which every injected failure
//                      appends one line "call ERRNO path", so that a test can
//                      tell the library was loaded and did fire.
//   VOSSEL_HOOK        optional, an event on the same file instead of (or
//                      besides) a failure, logged as "hook KIND path":
//                      hold:BYTES   a read of the file, once BYTES have been
//                                   read from it, waits for ever (until a
//                                   signal ends the process): the run is
//                                   then held at a known point;
//                      hold:BYTES:MS  the same read waits MS milliseconds
//                                   instead, once, and then goes on: the
//                                   run is slowed down at a known point;
//                      end:COMMAND  when a read of the file first comes to
//                                   its end, COMMAND runs (/bin/sh -c,
//                                   without this library) before that read
//                                   returns: the file system changes
//                                   between the last read and what follows.
//   VOSSEL_TRACE       optional: calls to log without making them fail, a
//                      list such as "fsync,unlink" of fsync, fdatasync and
//                      unlink. Every such call on any file or folder appends
//                      "call PATH" to VOSSEL_FAULT_LOG (which must be set),
//                      PATH made absolute: the descriptor's through
//                      /proc/self/fd, a relative name's through its folder
//                      descriptor or the working folder. The log then shows
//                      the order of the calls.
//
// close fails after really closing the descriptor, as Linux does. fstat,
// fchmod, futimens, fsync, fdatasync, open and unlink fail without touching
// anything.
//
// The next definition of each call is found with dlsym(RTLD_NEXT): the C
// library's, or, in a sanitizer build, whatever the sanitizer runtime in the
// executable resolved past. Only the fortified variants the compilers emit
// (__read_chk, __open_2) are covered besides the plain names.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct stat;
struct stat64;
struct timespec;

namespace {

enum class Call {
  none, open, read, write, close, fstat, fchmod, futimens, fsync, fdatasync, unlink
};

struct Config {
  bool loaded = false;
  Call call = Call::none;
  int error = 0;
  const char* error_name = "";
  unsigned long nth = 1;
  bool by_bytes = false;
  unsigned long long after = 0;
  const char* path = nullptr;
  const char* log = nullptr;
  // VOSSEL_HOOK
  enum class Hook { none, hold, end } hook = Hook::none;
  unsigned long long hold_after = 0;
  unsigned long long hold_ms = 0;  // 0: for ever
  const char* command = nullptr;
  // VOSSEL_TRACE: the calls logged, by bit (1 << Call).
  unsigned traced = 0;
};

constexpr int max_fds = 4096;

struct Tracked {
  bool on = false;
  bool failing = false;
  unsigned long calls = 0;
  unsigned long long bytes = 0;
  unsigned long long read_bytes = 0;  // for the hook
};

bool hook_ran = false;

Config config;
Tracked tracked[max_fds];
// open and unlink are counted by path, not by descriptor.
unsigned long path_calls = 0;
bool path_failing = false;

[[noreturn]] void refuse_missing(const char* name);

template <typename F>
F next(const char* name) {
  void* sym = dlsym(RTLD_NEXT, name);
  if (sym == nullptr) refuse_missing(name);
  F f = nullptr;
  static_assert(sizeof f == sizeof sym);
  std::memcpy(&f, &sym, sizeof f);
  return f;
}

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using open2_fn = int (*)(const char*, int);
using openat2_fn = int (*)(int, const char*, int);
using creat_fn = int (*)(const char*, mode_t);
using read_fn = ssize_t (*)(int, void*, size_t);
using read_chk_fn = ssize_t (*)(int, void*, size_t, size_t);
using write_fn = ssize_t (*)(int, const void*, size_t);
using close_fn = int (*)(int);
using fstat_fn = int (*)(int, struct stat*);
using fstat64_fn = int (*)(int, struct stat64*);
using fxstat_fn = int (*)(int, int, struct stat*);
using fxstat64_fn = int (*)(int, int, struct stat64*);
using fchmod_fn = int (*)(int, mode_t);
using futimens_fn = int (*)(int, const struct timespec*);
using unlink_fn = int (*)(const char*);
using unlinkat_fn = int (*)(int, const char*, int);
using fsync_fn = int (*)(int);

struct ErrnoName {
  const char* name;
  int value;
};
constexpr ErrnoName errno_names[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EPERM", EPERM}, {"EACCES", EACCES},
    {"EROFS", EROFS},   {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG}, {"ENOENT", ENOENT},
    {"EBUSY", EBUSY},   {"EBADF", EBADF},   {"EINTR", EINTR}, {"ENOMEM", ENOMEM},
};

struct CallName {
  const char* name;
  Call call;
};
constexpr CallName call_names[] = {
    {"open", Call::open},     {"read", Call::read},     {"write", Call::write},
    {"close", Call::close},   {"fstat", Call::fstat},   {"fchmod", Call::fchmod},
    {"futimens", Call::futimens}, {"fsync", Call::fsync}, {"fdatasync", Call::fdatasync},
    {"unlink", Call::unlink},
};

// A wrong setting must not pass for a fault that never happens: the process
// ends at once, with a code no command uses.
[[noreturn]] void refuse(const char* why) {
  const auto raw_write = next<write_fn>("write");
  const char prefix[] = "fault shim: ";
  raw_write(2, prefix, sizeof prefix - 1);
  raw_write(2, why, std::strlen(why));
  raw_write(2, "\n", 1);
  _Exit(125);
}

[[noreturn]] void refuse_missing(const char* name) {
  // Not even write can be looked up here, so the report is a plain exit.
  (void)name;
  _Exit(124);
}

// The text between `from` and the next ':' (or the end).
bool field_is(const char* from, const char* end, const char* word) {
  const std::size_t n = static_cast<std::size_t>(end - from);
  return std::strlen(word) == n && std::strncmp(from, word, n) == 0;
}

void parse(const char* setting) {
  const char* p = setting;
  const char* end = std::strchr(p, ':');
  if (end == nullptr) refuse("VOSSEL_FAULT needs call:ERRNO");
  for (const CallName& c : call_names) {
    if (field_is(p, end, c.name)) config.call = c.call;
  }
  if (config.call == Call::none) refuse("unknown call in VOSSEL_FAULT");
  p = end + 1;
  end = std::strchr(p, ':');
  if (end == nullptr) end = p + std::strlen(p);
  for (const ErrnoName& e : errno_names) {
    if (field_is(p, end, e.name)) {
      config.error = e.value;
      config.error_name = e.name;
    }
  }
  if (config.error == 0) refuse("unknown error name in VOSSEL_FAULT");
  if (*end == '\0') return;
  p = end + 1;
  char* rest = nullptr;
  if (std::strncmp(p, "after=", 6) == 0) {
    if (config.call != Call::read && config.call != Call::write)
      refuse("after= applies to read and write only");
    config.by_bytes = true;
    config.after = std::strtoull(p + 6, &rest, 10);
  } else if (std::strncmp(p, "nth=", 4) == 0) {
    config.nth = std::strtoul(p + 4, &rest, 10);
    if (config.nth == 0) refuse("nth= counts from 1");
  } else {
    refuse("VOSSEL_FAULT ends in neither after= nor nth=");
  }
  if (rest == nullptr || *rest != '\0') refuse("bad number in VOSSEL_FAULT");
}

void parse_hook(const char* setting) {
  if (std::strncmp(setting, "hold:", 5) == 0) {
    char* rest = nullptr;
    config.hook = Config::Hook::hold;
    config.hold_after = std::strtoull(setting + 5, &rest, 10);
    if (rest != setting + 5 && *rest == ':') {
      const char* ms = rest + 1;
      config.hold_ms = std::strtoull(ms, &rest, 10);
      if (rest == ms || config.hold_ms == 0) refuse("bad time in VOSSEL_HOOK");
    } else if (rest == setting + 5) {
      rest = nullptr;
    }
    if (rest == nullptr || *rest != '\0') refuse("bad number in VOSSEL_HOOK");
  } else if (std::strncmp(setting, "end:", 4) == 0 && setting[4] != '\0') {
    config.hook = Config::Hook::end;
    config.command = setting + 4;
  } else {
    refuse("VOSSEL_HOOK is neither hold:BYTES nor end:COMMAND");
  }
}

unsigned bit(Call call) { return 1U << static_cast<unsigned>(call); }

void parse_trace(const char* setting) {
  const char* p = setting;
  for (;;) {
    const char* end = std::strchr(p, ',');
    if (end == nullptr) end = p + std::strlen(p);
    Call call = Call::none;
    for (const CallName& c : call_names) {
      if (field_is(p, end, c.name)) call = c.call;
    }
    if (call != Call::fsync && call != Call::fdatasync && call != Call::unlink)
      refuse("VOSSEL_TRACE lists calls other than fsync, fdatasync and unlink");
    config.traced |= bit(call);
    if (*end == '\0') return;
    p = end + 1;
  }
}

const Config& settings() {
  if (!config.loaded) {
    config.loaded = true;
    const char* setting = std::getenv("VOSSEL_FAULT");
    config.path = std::getenv("VOSSEL_FAULT_PATH");
    config.log = std::getenv("VOSSEL_FAULT_LOG");
    if (setting != nullptr && *setting != '\0') parse(setting);
    const char* hook = std::getenv("VOSSEL_HOOK");
    if (hook != nullptr && *hook != '\0') parse_hook(hook);
    const char* trace = std::getenv("VOSSEL_TRACE");
    if (trace != nullptr && *trace != '\0') parse_trace(trace);
    if (config.traced != 0 && (config.log == nullptr || *config.log == '\0'))
      refuse("VOSSEL_TRACE needs VOSSEL_FAULT_LOG");
    if ((config.call != Call::none || config.hook != Config::Hook::none) &&
        (config.path == nullptr || *config.path == '\0'))
      refuse("VOSSEL_FAULT_PATH is not set");
  }
  return config;
}

bool is_target(const char* path) {
  const Config& c = settings();
  if ((c.call == Call::none && c.hook == Config::Hook::none) || path == nullptr) return false;
  const std::size_t n = std::strlen(path);
  const std::size_t k = std::strlen(c.path);
  if (n < k || std::strcmp(path + n - k, c.path) != 0) return false;
  return n == k || path[n - k - 1] == '/';
}

void note(const char* what, const char* path) {
  const Config& c = settings();
  if (c.log == nullptr || *c.log == '\0') return;
  const int fd = next<open_fn>("open")(c.log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const auto raw_write = next<write_fn>("write");
  char line[512];
  line[0] = '\0';
  std::strncat(line, what, 64);
  std::strncat(line, " ", 2);
  std::strncat(line, c.error_name[0] != '\0' ? c.error_name : "-", 16);
  std::strncat(line, " ", 2);
  std::strncat(line, path != nullptr ? path : c.path, sizeof line - 100);
  std::strncat(line, "\n", 2);
  raw_write(fd, line, std::strlen(line));
  next<close_fn>("close")(fd);
}

// VOSSEL_TRACE: appends "call PATH" to the log when `call` is traced, the
// path of `name` in `dir` (a descriptor, or AT_FDCWD), or of `dir` itself
// when `name` is null.
void trace(Call call, const char* what, int dir, const char* name) {
  if ((settings().traced & bit(call)) == 0) return;
  char path[4096 + 512];
  path[0] = '\0';
  if (name == nullptr || name[0] != '/') {
    if (dir == AT_FDCWD) {
      if (getcwd(path, 4096) == nullptr) path[0] = '\0';
    } else {
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
      const ssize_t got = readlink(link, path, 4095);
      path[got > 0 ? got : 0] = '\0';
    }
  }
  if (name != nullptr) {
    if (path[0] != '\0') std::strncat(path, "/", 2);
    std::strncat(path, name, 500);
  }
  const int fd = next<open_fn>("open")(settings().log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                                       0644);
  if (fd < 0) return;
  char line[sizeof path + 80];
  const int n = std::snprintf(line, sizeof line, "%s %s\n", what, path);
  if (n > 0) next<write_fn>("write")(fd, line, std::strlen(line));
  next<close_fn>("close")(fd);
}

Tracked* watched(int fd, Call call) {
  const Config& c = settings();
  if (c.call != call || fd < 0 || fd >= max_fds || !tracked[fd].on) return nullptr;
  return &tracked[fd];
}

// A descriptor call on the target: true when this one must fail.
bool counted_call_fails(Tracked& t) {
  if (t.failing) return true;
  t.calls += 1;
  if (t.calls >= settings().nth) t.failing = true;
  return t.failing;
}

void opened(const char* path, int fd) {
  if (fd < 0 || fd >= max_fds) return;
  tracked[fd] = Tracked{};
  tracked[fd].on = is_target(path);
}

// open and unlink on the target path: true when this one must fail.
bool path_call_fails(const char* path, Call call) {
  if (settings().call != call || !is_target(path)) return false;
  if (!path_failing && ++path_calls >= settings().nth) path_failing = true;
  if (path_failing) note(call == Call::open ? "open" : "unlink", path);
  return path_failing;
}

bool wants_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// How many of `n` bytes a read or write may move; -1 when it must fail.
ssize_t allowance(int fd, Call call, size_t n) {
  Tracked* t = watched(fd, call);
  if (t == nullptr) return static_cast<ssize_t>(n);
  const char* name = call == Call::read ? "read" : "write";
  if (!settings().by_bytes) {
    if (!counted_call_fails(*t)) return static_cast<ssize_t>(n);
  } else if (!t->failing) {
    const unsigned long long limit = settings().after;
    if (t->bytes + n <= limit) {
      t->bytes += n;
      return static_cast<ssize_t>(n);
    }
    t->failing = true;
    if (t->bytes < limit) {
      const auto part = static_cast<size_t>(limit - t->bytes);
      t->bytes = limit;
      return static_cast<ssize_t>(part);  // short this once, failing from the next call
    }
  }
  note(name, nullptr);
  errno = settings().error;
  return -1;
}

bool fd_call_fails(int fd, Call call, const char* name) {
  Tracked* t = watched(fd, call);
  if (t == nullptr || !counted_call_fails(*t)) return false;
  note(name, nullptr);
  return true;
}

Tracked* hooked(int fd) {
  if (settings().hook == Config::Hook::none || fd < 0 || fd >= max_fds || !tracked[fd].on)
    return nullptr;
  return &tracked[fd];
}

void before_read(int fd) {
  Tracked* t = hooked(fd);
  if (t == nullptr || settings().hook != Config::Hook::hold) return;
  if (t->read_bytes < settings().hold_after) return;
  if (settings().hold_ms != 0) {
    if (hook_ran) return;
    hook_ran = true;
    note("hook", nullptr);
    const auto ms = settings().hold_ms;
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return;
  }
  if (!hook_ran) note("hook", nullptr);
  hook_ran = true;
  for (;;) pause();
}

ssize_t after_read(int fd, ssize_t got) {
  Tracked* t = hooked(fd);
  if (t == nullptr) return got;
  if (got > 0) t->read_bytes += static_cast<unsigned long long>(got);
  if (got == 0 && settings().hook == Config::Hook::end && !hook_ran) {
    hook_ran = true;
    note("hook", nullptr);
    // The command runs without this library, in a child of its own.
    const pid_t pid = fork();
    if (pid == 0) {
      unsetenv("LD_PRELOAD");
      execl("/bin/sh", "sh", "-c", settings().command, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
  }
  return got;
}

// The open family: a call on the targeted path may fail; a descriptor it
// returns is tracked.
template <typename Open>
int traced_open(const char* path, Open open_next) {
  if (path_call_fails(path, Call::open)) {
    errno = settings().error;
    return -1;
  }
  const int fd = open_next();
  opened(path, fd);
  return fd;
}

// The mode argument that follows `flags` in the variadic forms, when the
// flags say there is one.
#define SHIM_MODE_AFTER(flags)                                  \
  mode_t mode = 0;                                              \
  if (wants_mode(flags)) {                                      \
    va_list ap;                                                 \
    va_start(ap, flags);                                        \
    mode = static_cast<mode_t>(va_arg(ap, unsigned int));       \
    va_end(ap);                                                 \
  }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  SHIM_MODE_AFTER(flags);
  return traced_open(path, [&] { return next<open_fn>("open")(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  SHIM_MODE_AFTER(flags);
  return traced_open(path, [&] { return next<open_fn>("open64")(path, flags, mode); });
}

int openat(int dir, const char* path, int flags, ...) {
  SHIM_MODE_AFTER(flags);
  return traced_open(path, [&] { return next<openat_fn>("openat")(dir, path, flags, mode); });
}

int openat64(int dir, const char* path, int flags, ...) {
  SHIM_MODE_AFTER(flags);
  return traced_open(path, [&] { return next<openat_fn>("openat64")(dir, path, flags, mode); });
}

int __open_2(const char* path, int flags) {
  return traced_open(path, [&] { return next<open2_fn>("__open_2")(path, flags); });
}

int __open64_2(const char* path, int flags) {
  return traced_open(path, [&] { return next<open2_fn>("__open64_2")(path, flags); });
}

int __openat_2(int dir, const char* path, int flags) {
  return traced_open(path, [&] { return next<openat2_fn>("__openat_2")(dir, path, flags); });
}

int creat(const char* path, mode_t mode) {
  return traced_open(path, [&] { return next<creat_fn>("creat")(path, mode); });
}

ssize_t read(int fd, void* buf, size_t n) {
  before_read(fd);
  const ssize_t may = allowance(fd, Call::read, n);
  if (may < 0) return -1;
  return after_read(fd, next<read_fn>("read")(fd, buf, static_cast<size_t>(may)));
}

ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) {
  before_read(fd);
  const ssize_t may = allowance(fd, Call::read, n);
  if (may < 0) return -1;
  return after_read(fd, next<read_chk_fn>("__read_chk")(fd, buf, static_cast<size_t>(may), buflen));
}

ssize_t write(int fd, const void* buf, size_t n) {
  const ssize_t may = allowance(fd, Call::write, n);
  if (may < 0) return -1;
  return next<write_fn>("write")(fd, buf, static_cast<size_t>(may));
}

int close(int fd) {
  const bool fail = fd_call_fails(fd, Call::close, "close");
  if (fd >= 0 && fd < max_fds) tracked[fd] = Tracked{};
  const int r = next<close_fn>("close")(fd);
  if (fail) {
    errno = settings().error;
    return -1;
  }
  return r;
}

int fstat(int fd, struct stat* st) {
  if (fd_call_fails(fd, Call::fstat, "fstat")) {
    errno = settings().error;
    return -1;
  }
  return next<fstat_fn>("fstat")(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  if (fd_call_fails(fd, Call::fstat, "fstat")) {
    errno = settings().error;
    return -1;
  }
  return next<fstat64_fn>("fstat64")(fd, st);
}

int __fxstat(int ver, int fd, struct stat* st) {
  if (fd_call_fails(fd, Call::fstat, "fstat")) {
    errno = settings().error;
    return -1;
  }
  return next<fxstat_fn>("__fxstat")(ver, fd, st);
}

int __fxstat64(int ver, int fd, struct stat64* st) {
  if (fd_call_fails(fd, Call::fstat, "fstat")) {
    errno = settings().error;
    return -1;
  }
  return next<fxstat64_fn>("__fxstat64")(ver, fd, st);
}

int fchmod(int fd, mode_t mode) {
  if (fd_call_fails(fd, Call::fchmod, "fchmod")) {
    errno = settings().error;
    return -1;
  }
  return next<fchmod_fn>("fchmod")(fd, mode);
}

int futimens(int fd, const struct timespec* times) {
  if (fd_call_fails(fd, Call::futimens, "futimens")) {
    errno = settings().error;
    return -1;
  }
  return next<futimens_fn>("futimens")(fd, times);
}

int fsync(int fd) {
  trace(Call::fsync, "fsync", fd, nullptr);
  if (fd_call_fails(fd, Call::fsync, "fsync")) {
    errno = settings().error;
    return -1;
  }
  return next<fsync_fn>("fsync")(fd);
}

int fdatasync(int fd) {
  trace(Call::fdatasync, "fdatasync", fd, nullptr);
  if (fd_call_fails(fd, Call::fdatasync, "fdatasync")) {
    errno = settings().error;
    return -1;
  }
  return next<fsync_fn>("fdatasync")(fd);
}

int unlink(const char* path) {
  trace(Call::unlink, "unlink", AT_FDCWD, path);
  if (path_call_fails(path, Call::unlink)) {
    errno = settings().error;
    return -1;
  }
  return next<unlink_fn>("unlink")(path);
}

int unlinkat(int dir, const char* path, int flags) {
  trace(Call::unlink, "unlink", dir, path);
  if (path_call_fails(path, Call::unlink)) {
    errno = settings().error;
    return -1;
  }
  return next<unlinkat_fn>("unlinkat")(dir, path, flags);
}

}  // extern "C"
