// The services the command needs from the operating system, behind one
// small interface so that the rest of the code reads the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lzw/stream.h"

namespace vossel::platform {

// How the platform writes paths. base_name() splits at any of `separators`;
// a directory prefix given with -I gets `separator` appended unless it ends
// in one of `in_path_ends`, one given with -O unless it ends in one of
// `out_path_ends`. DOS file systems ignore a dot at the end of a name, so
// NOTES.Z decompresses to NOTES. and that is NOTES; elsewhere the dot
// before a removed Z has to go as well (`drop_dot_before_z`).
struct PathStyle {
  char separator;
  std::string_view separators;
  std::string_view in_path_ends;
  std::string_view out_path_ends;
  bool drop_dot_before_z;
};

inline constexpr PathStyle posix_paths{'/', "/", "/", "/", true};
inline constexpr PathStyle dos_paths{'\\', "\\/:", "\\/", "\\", false};
#ifdef _WIN32
inline constexpr const PathStyle& native_paths = dos_paths;
#else
inline constexpr const PathStyle& native_paths = posix_paths;
#endif

// Standard streams without line-end translation (a no-op where there is none).
void set_binary_mode();

// Start-up, before anything is opened: each of descriptors 0, 1 and 2 that
// is closed is opened on the null device, so that no file the command opens
// later gets its number (an output opened as descriptor 2 would take the
// messages). It is opened in the direction opposite to its use, standard
// input for writing and the others for reading, so that a read or write on
// it still fails as on the closed descriptor: a filter run with nowhere to
// put its output is a write error, not a silent success. False, with errno
// set, when one could not be opened.
bool open_closed_standard_descriptors();

// Reads a file descriptor; retries interrupted reads and waits on a
// non-blocking one until it has data.
class FdSource final : public lzw::ByteSource {
 public:
  explicit FdSource(int fd = -1) : fd_(fd) {}
  void set_fd(int fd) { fd_ = fd; }
  int fd() const { return fd_; }
  std::ptrdiff_t read_some(std::uint8_t* dst, std::size_t n) override;

 private:
  int fd_;
};

// Writes a file descriptor; retries interrupted and short writes, and waits
// on a non-blocking one until it takes data again.
class FdSink final : public lzw::ByteSink {
 public:
  explicit FdSink(int fd = -1) : fd_(fd) {}
  void set_fd(int fd) { fd_ = fd; }
  int fd() const { return fd_; }
  bool write_all(const std::uint8_t* src, std::size_t n) override;

 private:
  int fd_;
};

constexpr int stdin_fd = 0;
constexpr int stdout_fd = 1;
constexpr int stderr_fd = 2;

// Signals. The command handles the interrupt, termination and hang-up
// signals alike (the last two do not exist on Windows, where they are never
// ignored and never arrive) and the segmentation fault signal; it ignores
// the file size limit signal, so that a write beyond the limit fails as a
// write error instead of ending the process.
enum class Signal { interrupt, terminate, hang_up, file_size_limit, fault };
using SignalHandler = void (*)(int);
// Sets the signal to be ignored; on success stores whether it was already
// ignored before.
bool ignore_signal(Signal s, bool& was_ignored);
// Stores whether the signal is ignored now, as the program may have been
// started with it (nohup starts a program with the hang-up signal ignored);
// false when the disposition cannot be read.
bool signal_ignored(Signal s, bool& ignored);
// Installs `handler`; it runs on its own stack, so a fault caused by a full
// stack can still be reported.
bool install_handler(Signal s, SignalHandler handler);

// Marks code that runs inside a signal handler. It is left out of
// AddressSanitizer's instrumentation: an instrumented build calls into the
// sanitizer runtime before a call that does not return, such as _exit, and
// that runtime may wait for ever on the allocator lock that the interrupted
// code holds.
#if defined(__GNUC__) || defined(__clang__)
#define VOSSEL_SIGNAL_CONTEXT __attribute__((no_sanitize("address")))
#else
#define VOSSEL_SIGNAL_CONTEXT
#endif

// For signal handlers: only async-signal-safe calls.
VOSSEL_SIGNAL_CONTEXT void raw_write(int fd, const char* text, std::size_t n);
VOSSEL_SIGNAL_CONTEXT void raw_unlink(const char* path);
[[noreturn]] VOSSEL_SIGNAL_CONTEXT void raw_exit(int code);

bool is_terminal(int fd);

// Holds off the signals that end the run (interrupt, termination, hang-up)
// while a file is created and recorded as the partial output, so that a
// signal sees either no file or a recorded one.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Files. Functions returning int give a descriptor, or -1 with errno set.
int open_input(const std::string& name);
// Creates `name` for writing, readable and writable by the owner only, so
// that a partial output shows nothing to others. An existing file of that
// name is replaced (unlinked first, never written through).
int create_output(const std::string& name);
bool close_fd(int fd);  // false when the close reports an error
bool exists(const std::string& name);  // something of that name is there, even a dangling link
bool remove_file(const std::string& name);

struct FileStatus {
  unsigned mode = 0;           // type and permission bits
  bool regular = false;
  std::uint64_t links = 0;
  std::int64_t atime_sec = 0, atime_nsec = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0;
  std::uint64_t device = 0, inode = 0;
};
// 0, or the error number of the failure.
int file_status(int fd, FileStatus& status);
// The twelve permission bits (set-user-ID, set-group-ID and sticky included).
bool set_mode(int fd, unsigned mode);
bool set_times(int fd, const FileStatus& from);
// True when `name`, followed through links, is the file that `status`
// describes.
bool same_file(const std::string& name, const FileStatus& status);

// "name: text\n" on standard error, with the system's text for the error
// number (the current errno unless given), as perror() prints it.
void report_system_error(const std::string& name);
void report_system_error(const std::string& name, int error);

// Reads one byte of the user's answer from the terminal that standard error
// is on (standard input may be a file or a pipe): the byte, -1 at end, -2 on
// error with errno set.
int read_answer_byte();

}  // namespace vossel::platform
