// The services the command needs from the operating system, behind one
// small interface so that the rest of the code reads the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vossel::platform {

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
// non-blocking one until it has data. Counts the bytes it has read since
// the descriptor was set.
class FdSource {
 public:
  explicit FdSource(int fd = -1) : fd_(fd) {}
  void set_fd(int fd) {
    fd_ = fd;
    bytes_read_ = 0;
  }
  std::uint64_t bytes_read() const { return bytes_read_; }
  int fd() const { return fd_; }
  // Reads up to `n` bytes: the count (> 0), 0 at the end, -1 on an error.
  std::ptrdiff_t read_some(std::uint8_t* dst, std::size_t n);

 private:
  int fd_;
  std::uint64_t bytes_read_ = 0;
};

// Writes a file descriptor; retries interrupted and short writes, and waits
// on a non-blocking one until it takes data again.
class FdSink {
 public:
  explicit FdSink(int fd = -1) : fd_(fd) {}
  void set_fd(int fd) { fd_ = fd; }
  // Writes all `n` bytes; false when they could not all be written.
  bool write_all(const std::uint8_t* src, std::size_t n);

 private:
  int fd_;
};

constexpr int stdin_fd = 0;
constexpr int stdout_fd = 1;
constexpr int stderr_fd = 2;

// Signals. The command handles the interrupt, termination and hang-up
// signals alike, the broken pipe signal (a write to a pipe whose reader has
// gone) and the segmentation fault signal; the termination, hang-up and
// broken pipe signals do not exist on Windows, where they are never ignored
// and never arrive. It ignores the file size limit signal, so that a write
// beyond the limit fails as a write error instead of ending the process.
enum class Signal { interrupt, terminate, hang_up, broken_pipe, file_size_limit, fault };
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
// From the signal's own handler: ends the process as the signal's default
// action does, so that the parent sees it ended by that signal. The
// disposition goes back to the default, the signal is raised again and
// unblocked (it is blocked while its handler runs). Exits with 1 where that
// does not end the process.
[[noreturn]] VOSSEL_SIGNAL_CONTEXT void raw_end_by(Signal s);

bool is_terminal(int fd);
// The width in columns of the terminal or console on `fd`; 0 when it cannot
// be told.
int terminal_columns(int fd);

// Holds off the signals that end the run (interrupt, termination, hang-up,
// broken pipe) while a file is created and recorded as the partial output,
// so that a signal sees either no file or a recorded one.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Files. Functions returning int give a descriptor, or -1 with errno set.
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
  bool directory = false;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  std::int64_t atime_sec = 0, atime_nsec = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0;
  std::uint64_t device = 0, inode = 0;
  std::uint64_t owner = 0, group = 0;  // user and group IDs (0 where there are none)

  bool same_file_as(const FileStatus& other) const {
    return device == other.device && inode == other.inode;
  }
  // As far as size and modification time tell, the file holds what it held.
  bool same_data_as(const FileStatus& other) const {
    return size == other.size && mtime_sec == other.mtime_sec && mtime_nsec == other.mtime_nsec;
  }
};
// 0, or the error number of the failure.
int file_status(int fd, FileStatus& status);
// The status of the file `name` leads to, links followed.
int name_status(const std::string& name, FileStatus& status);
// The twelve permission bits (set-user-ID, set-group-ID and sticky included).
bool set_mode(int fd, unsigned mode);
bool set_times(int fd, const FileStatus& from);
// Gives the file the owner and group of `from` where this process may do
// that for any file (run as root). False elsewhere, or when that fails: the
// file then keeps the owner and group it was made with.
bool take_owner(int fd, const FileStatus& from);
// Writes what the system holds of an open file, its data and its status
// (mode, times), through to the disk; false with errno set. Windows:
// FlushFileBuffers on the descriptor's handle, which needs write access.
bool sync_file(int fd);
// Writes the folder that holds `name` through to the disk, so that the
// entry of a file just made in it survives a crash: the folder ("." for a
// bare name) is opened read-only, synced and closed; false with errno set.
// Windows cannot flush a folder: nothing is done there, and the result is
// true.
bool sync_folder_of(const std::string& name);

// An entry of a folder, as the folder shows it: a symbolic link (on
// Windows, any reparse point) is a link, whatever it leads to.
struct FolderEntry {
  enum class Kind { regular, folder, link, other };
  std::string name;
  Kind kind = Kind::regular;
};
// Reads the folder `name` into `entries` (cleared first), in the order the
// system lists them, without "." and "..". With `follow_link` false, a
// symbolic link put in the folder's place is not listed through. 0, or the
// error number of the failure (entries are then left empty).
int list_folder(const std::string& name, bool follow_link, std::vector<FolderEntry>& entries);

// A named input opened for conversion. On POSIX the folder that holds the
// name is opened with it, and the final check and the deletion go through
// that folder: renaming or replacing a folder on the path meanwhile cannot
// send them to another file of the same name.
struct InputFile {
  int fd = -1;
  FileStatus status{};   // through the descriptor, when it was opened
  int status_error = 0;  // why `status` could not be read, or 0
  int folder_fd = -1;    // POSIX: the folder holding `entry`
  std::string entry;     // the name within that folder; Windows: the whole name
  FileStatus entry_status{};  // POSIX: what the entry itself was (links not followed)
};
enum class InputOpen {
  opened,
  failed,       // errno says why
  directory,    // a folder: never read
  not_regular,  // refused before a byte was read (a named pipe is not even opened)
};
// Opens `name` for reading into `in` (closed first). A folder is always
// refused. With `regular_only`, so is anything that is not a regular file
// once links are followed: the name is looked at before it is opened, the
// open does not block, and the descriptor is looked at again in case the
// name was replaced in between.
InputOpen open_input(const std::string& name, bool regular_only, InputFile& in);
void close_input(InputFile& in);
// True when the name still leads to the file that was opened, that file
// still has the size and modification time it had then, and `bytes_read`
// is that size: the data read is all the file holds.
bool input_unchanged(const InputFile& in, std::uint64_t bytes_read);
// Deletes the name of the opened input; false with errno set.
bool remove_input(const InputFile& in);

// The steps of open_input and input_unchanged that go through the input's
// descriptor, the same on every platform.
namespace through_descriptor {
// What the descriptor shows was opened, in case the name was replaced after
// it was looked at: the last step of open_input.
inline InputOpen check_opened(InputFile& in, bool regular_only) {
  in.status_error = file_status(in.fd, in.status);
  if (in.status_error != 0) return InputOpen::opened;  // the finishing step reports it
  const InputOpen is = in.status.directory ? InputOpen::directory
                       : regular_only && !in.status.regular ? InputOpen::not_regular
                                                            : InputOpen::opened;
  if (is != InputOpen::opened) close_input(in);
  return is;
}
// The data read is all the opened file holds, unchanged since it was opened.
inline bool all_read_unchanged(const InputFile& in, std::uint64_t bytes_read) {
  FileStatus now;
  return file_status(in.fd, now) == 0 && now.same_data_as(in.status) &&
         bytes_read == in.status.size;
}
}  // namespace through_descriptor

// "name: text\n" on standard error, with the system's text for the error
// number (the current errno unless given), as perror() prints it.
void report_system_error(const std::string& name);
void report_system_error(const std::string& name, int error);

// Reads one byte of the user's answer from the terminal that standard error
// is on (standard input may be a file or a pipe): the byte, -1 at end, -2 on
// error with errno set.
int read_answer_byte();

}  // namespace vossel::platform
