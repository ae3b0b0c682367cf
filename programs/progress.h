// The status line of --progress: while a conversion runs, one line on the
// terminal that standard error is on, redrawn at most every 200 ms, with
// the input's name, the bytes read and written, the share of the input
// read when its size is known, and the speed. Nothing is drawn for a
// conversion that ends before the first redraw is due, and the line is
// erased when the conversion ends, so that what the command prints next
// lands where it would have without the line.
//
// The line is drawn with a carriage return and blanks only (no control
// sequences), which every terminal and every Windows console understands:
// a redraw is "\r", the new text, and blanks over what is left of the
// longer text before; the erasure is "\r", blanks over the whole line, and
// "\r". The text is kept to one column less than the terminal is wide (80
// columns where that cannot be told), so that it never wraps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vossel::driver {

// The pure parts, for the unit tests.
namespace progress_text {

// A byte count for people: "512 B" below 1 KiB, else one decimal and the
// binary unit that keeps the number under 1024 ("12.3 MiB", "1.0 GiB").
std::string human_bytes(std::uint64_t n);

// The share of `total` that `done` is, in whole percent rounded down:
// 100 only once all is done (and beyond, for an input that grew).
unsigned percentage(std::uint64_t done, std::uint64_t total);

// "NAME: 45%, 12.3 MiB read, 5.1 MiB written, 8.0 MiB/s": the percentage
// only with a total above 0, the speed the bytes read per second of
// `elapsed`.
std::string status_line(std::string_view name, std::uint64_t bytes_read,
                        std::uint64_t bytes_written, std::optional<std::uint64_t> total,
                        std::chrono::milliseconds elapsed);

// `line` cut to at most `columns` bytes, not within a UTF-8 sequence (a
// byte never shows wider than one column, so the text fits).
std::string fit(std::string_view line, std::size_t columns);

// The columns the line may take on a terminal `width` columns wide (0:
// unknown): one less, so that the cursor never reaches the last column.
std::size_t usable_columns(int width);

// True when the name can be shown on the line: no control characters, so
// it takes as many columns as it has characters, on one line.
bool showable(std::string_view name);

}  // namespace progress_text

class Progress {
 public:
  // Draws nothing unless `wanted` and standard error is a terminal.
  explicit Progress(bool wanted);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A conversion of `name` begins; `total` is the input's size when it is
  // known. With `name_shown`, the terminal's line already holds "NAME: "
  // (the -v report), which the line then begins with and which the
  // erasure leaves in place.
  void start(std::string name, std::optional<std::uint64_t> total, bool name_shown);
  // The bytes read and written so far; redraws the line when that is due.
  // Cheap otherwise: a read of the clock.
  void update(std::uint64_t bytes_read, std::uint64_t bytes_written);
  // Erases the line, if it was drawn. Allocates nothing.
  void finish() noexcept;

 private:
  using Clock = std::chrono::steady_clock;
  void draw(std::uint64_t bytes_read, std::uint64_t bytes_written, Clock::time_point now);

  bool active_ = false;   // a terminal is there, and a conversion is running
  bool terminal_ = false;
  std::string name_;
  std::optional<std::uint64_t> total_;
  bool name_shown_ = false;
  Clock::time_point started_{};
  Clock::time_point due_{};
  std::size_t drawn_ = 0;  // columns the line's text and blanks now take; 0: nothing drawn
};

// The size of the file open on `fd` when it is a regular file.
std::optional<std::uint64_t> regular_file_size(int fd);

}  // namespace vossel::driver
