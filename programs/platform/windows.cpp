// Windows implementation of the platform layer (MinGW-w64 or MSVC).
//
// Files are C runtime descriptors, always in binary mode, so the descriptor
// based code above this layer is the same as on POSIX; where the runtime has
// no call for what is needed (status of an open file, permission bits and
// times set through it, deletion while it is open) the Win32 handle behind
// the descriptor is used. Names are passed through in the ANSI code page,
// as the runtime gives them to main().
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vossel::platform {

namespace {

// The error numbers that the messages use, for the Win32 errors that file
// operations give.
int errno_from(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

void set_errno_from_last_error() { errno = errno_from(::GetLastError()); }

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// FILETIME counts 100-nanosecond ticks from 1601; FileStatus keeps seconds
// and nanoseconds from 1970, as on every platform.
constexpr std::int64_t ticks_1601_to_1970 = 116444736000000000LL;

void from_filetime(const FILETIME& ft, std::int64_t& sec, std::int64_t& nsec) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime) -
      ticks_1601_to_1970;
  sec = ticks / 10000000;
  nsec = (ticks % 10000000) * 100;
  if (nsec < 0) {
    sec -= 1;
    nsec += 1000000000;
  }
}

LARGE_INTEGER to_filetime(std::int64_t sec, std::int64_t nsec) {
  LARGE_INTEGER li;
  li.QuadPart = sec * 10000000 + nsec / 100 + ticks_1601_to_1970;
  return li;
}

// The runtime descriptor for a file handle, in binary mode; the handle is
// closed when no descriptor is free.
int adopt(HANDLE h, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

bool set_basic_info(int fd, FILE_BASIC_INFO& info) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  if (::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) == 0) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

}  // namespace

void set_binary_mode() {
  ::_setmode(stdin_fd, _O_BINARY);
  ::_setmode(stdout_fd, _O_BINARY);
}

bool open_closed_standard_descriptors() {
  // Nothing to do: the runtime keeps descriptors 0 to 2 for the standard
  // streams even when the program was started without a standard handle,
  // so a file opened later never gets one of their numbers (under wine, a
  // run with closed standard descriptors writes its output cleanly). A use
  // of the missing handle fails, as a closed descriptor does on POSIX.
  return true;
}

std::ptrdiff_t FdSource::read_some(std::uint8_t* dst, std::size_t n) {
  const unsigned chunk = n > 0x40000000U ? 0x40000000U : static_cast<unsigned>(n);
  const int got = ::_read(fd_, dst, chunk);
  if (got < 0) return -1;
  bytes_read_ += static_cast<std::uint64_t>(got);
  return got;
}

bool FdSink::write_all(const std::uint8_t* src, std::size_t n) {
  while (n > 0) {
    const unsigned chunk = n > 0x40000000U ? 0x40000000U : static_cast<unsigned>(n);
    const int put = ::_write(fd_, src, chunk);
    if (put <= 0) return false;
    src += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Signals. The interrupt is the console's Ctrl+C or Ctrl+Break, which
// Windows delivers on a thread of its own; the fault is an access violation
// or a stack overflow that nothing else handled, reported on the thread that
// caused it. There are no termination, hang-up, broken pipe or file size
// limit signals: they are never ignored, and a handler for them is never
// called.
namespace {

SignalHandler interrupt_handler = nullptr;
SignalHandler fault_handler = nullptr;
// Held by InterruptGuard; the control thread takes it before it runs the
// handler, so an interrupt waits until the guarded step is over.
SRWLOCK interrupt_lock = SRWLOCK_INIT;

BOOL WINAPI on_console_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const SignalHandler handler = interrupt_handler;
  if (handler == nullptr) return TRUE;  // ignored
  ::AcquireSRWLockExclusive(&interrupt_lock);
  handler(SIGINT);  // ends the process
  ::ReleaseSRWLockExclusive(&interrupt_lock);
  return TRUE;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (fault_handler != nullptr &&
      (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_STACK_OVERFLOW ||
       code == EXCEPTION_IN_PAGE_ERROR)) {
    fault_handler(SIGSEGV);  // ends the process
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool ignore_signal(Signal s, bool& was_ignored) {
  // Windows hands no ignored disposition down to a program it starts, so
  // there is none to find: a program started in the background still sees
  // Ctrl+C as its own. From here until a handler is installed the control
  // routine ignores it.
  was_ignored = false;
  switch (s) {
    case Signal::interrupt: {
      interrupt_handler = nullptr;
      static bool routine_set = false;
      if (!routine_set && ::SetConsoleCtrlHandler(on_console_control, TRUE) == 0) return false;
      routine_set = true;
      break;
    }
    case Signal::fault:
      fault_handler = nullptr;
      break;
    case Signal::terminate:
    case Signal::hang_up:
    case Signal::broken_pipe:
    case Signal::file_size_limit:
      break;
  }
  return true;
}

bool signal_ignored(Signal, bool& ignored) {
  ignored = false;  // as in ignore_signal
  return true;
}

bool install_handler(Signal s, SignalHandler handler) {
  switch (s) {
    case Signal::interrupt:
      interrupt_handler = handler;
      break;
    case Signal::fault: {
      fault_handler = handler;
      // Room on the stack for the handler after an overflow.
      ULONG reserve = 64 * 1024;
      ::SetThreadStackGuarantee(&reserve);
      ::SetUnhandledExceptionFilter(on_unhandled_exception);
      break;
    }
    case Signal::terminate:
    case Signal::hang_up:
    case Signal::broken_pipe:
    case Signal::file_size_limit:
      break;
  }
  return true;
}

VOSSEL_SIGNAL_CONTEXT void raw_write(int fd, const char* text, std::size_t n) {
  // Straight to the handle: the runtime's descriptor lock may be held by
  // the code that was interrupted. Standard error is text there, so a line
  // end goes out as CR LF, as the runtime writes it.
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return;
  auto put = [h](const char* p, std::size_t len) {
    while (len > 0) {
      DWORD done = 0;
      if (::WriteFile(h, p, static_cast<DWORD>(len), &done, nullptr) == 0 || done == 0) return;
      p += done;
      len -= done;
    }
  };
  const bool text_mode = fd == stderr_fd;
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text_mode && text[i] == '\n') {
      put(text + start, i - start);
      put("\r\n", 2);
      start = i + 1;
    }
  }
  put(text + start, n - start);
}

VOSSEL_SIGNAL_CONTEXT void raw_unlink(const char* path) {
  // The partial output is still open; it was opened for deletion to be
  // possible, and goes when the process ends.
  ::DeleteFileA(path);
}

VOSSEL_SIGNAL_CONTEXT void raw_exit(int code) {
  // Ends every thread at once and runs no library clean-up, which could wait
  // for a lock the interrupted thread holds.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::_exit(code);
}

VOSSEL_SIGNAL_CONTEXT void raw_end_by(Signal) {
  // Only the interrupt and the fault reach a handler here, and both exit
  // with a code of their own; this ends the process as they do.
  raw_exit(1);
}

bool is_terminal(int fd) {
  // A console, not just any character device: _isatty() says yes for NUL.
  DWORD mode = 0;
  const HANDLE h = handle_of(fd);
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

int terminal_columns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE || ::GetConsoleScreenBufferInfo(h, &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

InterruptGuard::InterruptGuard() { ::AcquireSRWLockExclusive(&interrupt_lock); }

InterruptGuard::~InterruptGuard() { ::ReleaseSRWLockExclusive(&interrupt_lock); }

namespace {

// A new file, writable by this process, that others may read and that may
// be deleted while open (the interrupt handler removes a partial output
// that way).
HANDLE create_new(const std::string& name) {
  return ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int create_output(const std::string& name) {
  HANDLE h = create_new(name);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno = errno_from(error);
      return -1;
    }
    // Replaced, not written through. A read-only file stays: Windows
    // refuses to delete it, and that refusal is the message.
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = EISDIR;
      return -1;
    }
    if (::DeleteFileA(name.c_str()) == 0) {
      set_errno_from_last_error();
      return -1;
    }
    h = create_new(name);
    if (h == INVALID_HANDLE_VALUE) {
      set_errno_from_last_error();
      return -1;
    }
  }
  const int fd = adopt(h, _O_WRONLY);
  if (fd < 0) ::DeleteFileA(name.c_str());
  return fd;
}

bool close_fd(int fd) { return ::_close(fd) == 0; }

bool exists(const std::string& name) {
  return ::GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool remove_file(const std::string& name) {
  if (::DeleteFileA(name.c_str()) != 0) return true;
  set_errno_from_last_error();
  return false;
}

namespace {

// The status of an open handle; 0 or the error number.
int handle_status(HANDLE h, FileStatus& status) {
  status = FileStatus{};
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    // A console, NUL or a pipe: not a file to replace.
    status.mode = _S_IFCHR;
    status.links = 1;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info) == 0) return errno_from(::GetLastError());
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The read-only attribute is the only permission Windows keeps in the
  // file; it is the write bit of all three classes, as the runtime's stat()
  // shows it.
  status.mode = (directory ? _S_IFDIR : _S_IFREG) | 0444U |
                ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0U : 0222U);
  status.regular = !directory;
  status.directory = directory;
  status.links = info.nNumberOfLinks;
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  from_filetime(info.ftLastAccessTime, status.atime_sec, status.atime_nsec);
  from_filetime(info.ftLastWriteTime, status.mtime_sec, status.mtime_nsec);
  status.device = info.dwVolumeSerialNumber;
  status.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

}  // namespace

int file_status(int fd, FileStatus& status) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  return handle_status(h, status);
}

int name_status(const std::string& name, FileStatus& status) {
  // Opened for no access at all, which folders allow too.
  const HANDLE h = ::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errno_from(::GetLastError());
  const int error = handle_status(h, status);
  ::CloseHandle(h);
  return error;
}

bool set_mode(int fd, unsigned mode) {
  FILE_BASIC_INFO info{};  // zero times: left as they are
  info.FileAttributes = (mode & 0200U) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return set_basic_info(fd, info);
}

bool set_times(int fd, const FileStatus& from) {
  FILE_BASIC_INFO info{};  // zero attributes: left as they are
  info.LastAccessTime = to_filetime(from.atime_sec, from.atime_nsec);
  info.LastWriteTime = to_filetime(from.mtime_sec, from.mtime_nsec);
  return set_basic_info(fd, info);
}

// Files keep no owner that the command could hand on.
bool take_owner(int, const FileStatus&) { return false; }

bool sync_file(int fd) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  if (::FlushFileBuffers(h) == 0) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

// A folder cannot be opened for writing, which FlushFileBuffers needs; its
// entries are the file system's to write.
bool sync_folder_of(const std::string&) { return true; }

namespace {

// Names between the ANSI code page, in which the command takes and prints
// them, and the wide form of the folder listing. A name of the listing
// that the code page cannot show comes out as the code page's nearest form
// (or with '?'), and opening it then fails with a message.
std::wstring wide_from(const std::string& name) {
  const int n = ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                      nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (n > 0)
    ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
  return wide;
}

std::string ansi_from(const wchar_t* name) {
  const int n = ::WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string ansi(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, name, -1, ansi.data(), n, nullptr, nullptr);
  ansi.pop_back();  // the terminating NUL
  return ansi;
}

}  // namespace

int list_folder(const std::string& name, bool, std::vector<FolderEntry>& entries) {
  // A reparse point (a symbolic link or a junction) in the folder's place
  // is not told apart here: the walk never lists one it found as a link.
  entries.clear();
  std::wstring pattern = wide_from(name);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
      pattern.back() != L':')
    pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // An empty folder (only a drive's root lists neither "." nor "..").
    return error == ERROR_FILE_NOT_FOUND ? 0 : errno_from(error);
  }
  DWORD error = 0;
  while (error == 0) {
    const std::wstring_view entry = found.cFileName;
    if (entry != L"." && entry != L"..") {
      const DWORD attributes = found.dwFileAttributes;
      const FolderEntry::Kind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                                         ? FolderEntry::Kind::link
                                     : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                         ? FolderEntry::Kind::folder
                                         : FolderEntry::Kind::regular;
      entries.push_back({ansi_from(found.cFileName), kind});
    }
    if (::FindNextFileW(h, &found) == 0) error = ::GetLastError();
  }
  ::FindClose(h);
  if (error == ERROR_NO_MORE_FILES) return 0;
  entries.clear();
  return errno_from(error);
}

InputOpen open_input(const std::string& name, bool regular_only, InputFile& in) {
  close_input(in);
  in.entry = name;
  // A folder cannot be opened as a file here at all; it is refused for
  // what it is.
  const DWORD attributes = ::GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return InputOpen::directory;
  // Shared for deletion: a converted input is deleted while it is still
  // open, as on POSIX. Devices and pipes show in the handle's type.
  const HANDLE h = ::CreateFileA(name.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return InputOpen::failed;
  }
  in.fd = adopt(h, _O_RDONLY);
  if (in.fd < 0) return InputOpen::failed;
  return through_descriptor::check_opened(in, regular_only);
}

void close_input(InputFile& in) {
  if (in.fd >= 0) ::_close(in.fd);
  in.fd = -1;
}

bool input_unchanged(const InputFile& in, std::uint64_t bytes_read) {
  // Windows does not let a folder on the path be renamed while a file in
  // it is open, so the name is looked up again as it is.
  if (in.fd < 0 || in.status_error != 0) return false;
  FileStatus target;
  return name_status(in.entry, target) == 0 && target.same_file_as(in.status) &&
         through_descriptor::all_read_unchanged(in, bytes_read);
}

bool remove_input(const InputFile& in) { return remove_file(in.entry); }

void report_system_error(const std::string& name) { report_system_error(name, errno); }

void report_system_error(const std::string& name, int error) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(error));
}

int read_answer_byte() {
  // Standard error is the console's output side, which cannot be read;
  // the answer comes from the input side of the same console. Standard
  // input may be a file or a pipe.
  static HANDLE console = INVALID_HANDLE_VALUE;
  if (console == INVALID_HANDLE_VALUE) {
    console = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    if (console == INVALID_HANDLE_VALUE) {
      set_errno_from_last_error();
      return -2;
    }
  }
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (::ReadFile(console, &c, 1, &got, nullptr) == 0) {
      set_errno_from_last_error();
      return -2;
    }
    if (got == 0) return -1;
    // The console ends a line with CR LF; the caller looks for LF.
    if (c == '\r') continue;
    return static_cast<unsigned char>(c);
  }
}

}  // namespace vossel::platform
