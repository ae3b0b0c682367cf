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
// `out_path_ends`.
struct PathStyle {
  char separator;
  std::string_view separators;
  std::string_view in_path_ends;
  std::string_view out_path_ends;
};

inline constexpr PathStyle posix_paths{'/', "/", "/", "/"};
inline constexpr PathStyle dos_paths{'\\', "\\/:", "\\/", "\\"};
#ifdef _WIN32
inline constexpr const PathStyle& native_paths = dos_paths;
#else
inline constexpr const PathStyle& native_paths = posix_paths;
#endif

// Standard streams without line-end translation (a no-op where there is none).
void set_binary_mode();

// Reads a file descriptor; retries interrupted reads.
class FdSource final : public lzw::ByteSource {
 public:
  explicit FdSource(int fd = -1) : fd_(fd) {}
  void set_fd(int fd) { fd_ = fd; }
  int fd() const { return fd_; }
  std::ptrdiff_t read_some(std::uint8_t* dst, std::size_t n) override;

 private:
  int fd_;
};

// Writes a file descriptor; retries interrupted and short writes.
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

// Signals. The interrupt signal and the segmentation fault signal are the
// only ones the command handles.
enum class Signal { interrupt, fault };
using SignalHandler = void (*)(int);
// Sets the signal to be ignored; on success stores whether it was already
// ignored before.
bool ignore_signal(Signal s, bool& was_ignored);
// Installs `handler`; it runs on its own stack, so a fault caused by a full
// stack can still be reported.
bool install_handler(Signal s, SignalHandler handler);

// For signal handlers: only async-signal-safe calls.
void raw_write(int fd, const char* text, std::size_t n);
void raw_unlink(const char* path);
[[noreturn]] void raw_exit(int code);

bool is_terminal(int fd);

}  // namespace vossel::platform
