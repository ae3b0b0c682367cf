/*
 * Draws a status line for one input at a time on standard error and wipes it again. start() clears
 * any earlier line and arms the new one, update() takes running totals and hands them to draw()
 * once the redraw time has come, and finish() blanks the line. The progress_text helpers build and
 * cut the text and touch no terminal. drawn_ ties the drawing calls together: it holds the width
 * still to be blanked.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

namespace vossel::driver {

namespace progress_text {

std::string human_bytes(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  // The value starts in KiB. With n = 1048570 it is about 1023.99, so the loop divides once more
  // and the text is "1.0 MiB".
  double value = static_cast<double>(n) / 1024;
  // 1023.95 and above would show as 1024.0: the next unit then.
  while (value >= 1023.95 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

unsigned percentage(std::uint64_t done, std::uint64_t total) {
  // This also catches a total of 0, so the division below never has a zero divisor.
  if (done >= total) return 100;
  const auto share = static_cast<unsigned>(static_cast<double>(done) * 100 / static_cast<double>(total));
  return std::min(share, 99U);  // never 100 while some is left, whatever the rounding
}

std::string status_line(std::string_view name, std::uint64_t bytes_read,
                        std::uint64_t bytes_written, std::optional<std::uint64_t> total,
                        std::chrono::milliseconds elapsed) {
  std::string line(name);
  line += ": ";
  if (total && *total > 0) line += std::to_string(percentage(bytes_read, *total)) + "%, ";
  line += human_bytes(bytes_read) + " read, " + human_bytes(bytes_written) + " written, ";
  // At least 1 ms, so the speed never divides by zero: 2048 bytes in 500 ms give 4096, shown as
  // "4.0 KiB/s".
  const auto ms = static_cast<double>(std::max<std::chrono::milliseconds::rep>(elapsed.count(), 1));
  line += human_bytes(static_cast<std::uint64_t>(static_cast<double>(bytes_read) * 1000 / ms)) + "/s";
  return line;
}

std::string fit(std::string_view line, std::size_t columns) {
  if (line.size() <= columns) return std::string(line);
  // line[cut] is the first byte dropped. While it is a UTF-8 continuation byte, the cut moves back
  // to the lead byte: 61 C3 A9 cut to 2 columns keeps just 61.
  std::size_t cut = columns;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut));
}

std::size_t usable_columns(int width) {
  return width > 0 ? static_cast<std::size_t>(width - 1) : 79;
}

bool showable(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, UTF-8 bytes are negative and would pass for control characters without
    // the cast.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

}  // namespace progress_text

namespace {

constexpr std::chrono::milliseconds redraw_interval{200};

void put_blanks(std::size_t n) {
  static constexpr char blanks[] = "                                                                ";
  while (n > 0) {
    // The array's size includes its terminating NUL, which must not be written.
    const std::size_t k = std::min(n, sizeof blanks - 1);
    std::fwrite(blanks, 1, k, stderr);
    n -= k;
  }
}

}  // namespace

Progress::Progress(bool wanted)
    : terminal_(wanted && platform::is_terminal(platform::stderr_fd)) {}

void Progress::start(std::string name, std::optional<std::uint64_t> total, bool name_shown) {
  // Must come before the members change: the erasure still needs the previous name_ and
  // name_shown_.
  finish();
  active_ = terminal_ && progress_text::showable(name);
  if (!active_) return;
  name_ = std::move(name);
  total_ = total;
  name_shown_ = name_shown;
  started_ = Clock::now();
  due_ = started_ + redraw_interval;
}

void Progress::update(std::uint64_t bytes_read, std::uint64_t bytes_written) {
  if (!active_) return;
  const Clock::time_point now = Clock::now();
  if (now < due_) return;
  // Counted from now, not from the old due time, so a late update is not followed by a burst of
  // redraws.
  due_ = now + redraw_interval;
  draw(bytes_read, bytes_written, now);
}

void Progress::draw(std::uint64_t bytes_read, std::uint64_t bytes_written, Clock::time_point now) {
  const std::size_t columns =
      progress_text::usable_columns(platform::terminal_columns(platform::stderr_fd));
  // A name the -v report has already put on the line is drawn again with
  // it; when it does not fit, the line is left as it is.
  if (name_shown_ && name_.size() + 2 > columns) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_);
  const std::string text = progress_text::fit(
      progress_text::status_line(name_, bytes_read, bytes_written, total_, elapsed), columns);
  std::fputc('\r', stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (drawn_ > text.size()) put_blanks(drawn_ - text.size());
  // Never shrinks between draws: after 60 bytes and then 50, the 10 blanks still count.
  drawn_ = std::max(drawn_, text.size());
  std::fflush(stderr);
}

void Progress::finish() noexcept {
  active_ = false;
  if (drawn_ == 0) return;
  std::fputc('\r', stderr);
  put_blanks(drawn_);
  std::fputc('\r', stderr);
  if (name_shown_) {
    std::fwrite(name_.data(), 1, name_.size(), stderr);
    std::fputs(": ", stderr);
  }
  std::fflush(stderr);
  // Makes a repeated call, such as the destructor's, write nothing.
  drawn_ = 0;
}

std::optional<std::uint64_t> regular_file_size(int fd) {
  platform::FileStatus status;
  if (fd < 0 || platform::file_status(fd, status) != 0 || !status.regular) return std::nullopt;
  return status.size;
}

}  // namespace vossel::driver
