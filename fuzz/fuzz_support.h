// Small pieces shared by the fuzz targets: a failure check that stops the
// process at once (libFuzzer then keeps the input), a reader of the control
// bytes that lead each input, and a byte source with uneven chunks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include <vossel/vossel.h>

// Prints the broken condition and aborts; used for every property a target
// checks, so that a disagreement is a crash the fuzzer records. The message
// goes to standard output, which stays open when the fuzzer is told to close
// standard error (-close_fd_mask=2) to silence the option reader's texts.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);           \
      std::fflush(stdout);                                                          \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace vossel::fuzz {

// Takes control bytes from the front of the input; missing bytes read as 0.
class Controls {
 public:
  explicit Controls(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t take() {
    if (data_.empty()) return 0;
    const std::uint8_t b = data_.front();
    data_ = data_.subspan(1);
    return b;
  }
  std::span<const std::uint8_t> rest() const { return data_; }

 private:
  std::span<const std::uint8_t> data_;
};

// Hands out `data` in chunks of 1..max_chunk bytes, the sizes drawn from a
// small generator seeded by the input, and reports a read error instead of
// the bytes from `fail_at` on.
class UnevenSource final : public vossel::Source {
 public:
  UnevenSource(std::span<const std::uint8_t> data, std::size_t max_chunk, std::uint32_t seed,
               std::size_t fail_at = SIZE_MAX)
      : data_(data), max_chunk_(std::max<std::size_t>(max_chunk, 1)), state_(seed | 1u),
        fail_at_(fail_at) {}

  std::ptrdiff_t read(std::uint8_t* dst, std::size_t n) override {
    if (pos_ >= fail_at_) return -1;
    state_ = state_ * 1103515245u + 12345u;
    const std::size_t chunk = 1 + (state_ >> 16) % max_chunk_;
    const std::size_t take = std::min({n, chunk, data_.size() - pos_, fail_at_ - pos_});
    if (take == 0) return 0;
    std::memcpy(dst, data_.data() + pos_, take);
    pos_ += take;
    return static_cast<std::ptrdiff_t>(take);
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t max_chunk_;
  std::uint32_t state_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
};

// Sizes of pieces and room: tiny ones that split every code, and the
// command's own.
inline std::size_t buffer_size(unsigned choice) {
  static constexpr std::size_t sizes[] = {1, 2, 3, 5, 7, 16, 100, 512, 4096, 12288, 24576, 9,
                                          31, 64, 1000, 8192};
  return sizes[choice % (sizeof sizes / sizeof sizes[0])];
}

// Room for a run that makes `output` bytes: `room`, or more where so small a
// room would take millions of calls (a few kilobytes of codes can stand for
// a hundred megabytes), so that every input runs in a moment.
inline std::size_t room_for(std::size_t output, std::size_t room) {
  while (output / room > 1'000'000) room *= 16;
  return room;
}

}  // namespace vossel::fuzz
