/*
 * Moves bytes between the engines and a source or sink through a window of pointers. Reading takes
 * from [pos_, end_) and calls refill() once that is empty; writing fills up to end_, then flush()
 * hands the bytes on and starts again at begin_. The error flag stays set until the stream is
 * attached again, so callers can test it late.
 */
#include "common/stream.h"

#include <algorithm>
#include <cstring>

namespace vossel::lzw {

void InputStream::attach(std::span<std::uint8_t> buffer, ByteSource* source) {
  buffer_ = buffer;
  source_ = source;
  pos_ = end_ = buffer.data();
  eof_ = source == nullptr;
  error_ = false;
}

void InputStream::attach_memory(std::span<const std::uint8_t> data) {
  buffer_ = {};
  source_ = nullptr;
  pos_ = data.data();
  end_ = data.data() + data.size();
  eof_ = false;
  error_ = false;
}

bool InputStream::refill() {
  if (eof_ || error_) return false;
  // With memory input the window was the whole data, so running out of it means the end.
  if (source_ == nullptr) {
    eof_ = true;
    return false;
  }
  const std::ptrdiff_t got = source_->read_some(buffer_.data(), buffer_.size());
  if (got <= 0) {
    if (got < 0) error_ = true;
    else eof_ = true;
    // Leaves an empty window, so later reads come back here and stop at the flags tested first.
    pos_ = end_ = buffer_.data();
    return false;
  }
  pos_ = buffer_.data();
  end_ = pos_ + got;
  return true;
}

int InputStream::underflow() {
  if (!refill()) return -1;
  return *pos_++;
}

std::size_t InputStream::read(std::uint8_t* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !refill()) break;
    const std::size_t take = std::min(n - done, static_cast<std::size_t>(end_ - pos_));
    std::memcpy(dst + done, pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

void OutputStream::attach(std::span<std::uint8_t> buffer, ByteSink* sink) {
  if (sink == nullptr || buffer.empty()) {
    attach_none();
    return;
  }
  sink_ = sink;
  begin_ = pos_ = buffer.data();
  end_ = begin_ + buffer.size();
  error_ = false;
}

void OutputStream::attach_none() {
  sink_ = nullptr;
  // After detach() the one spill byte gives put() a valid place to write; the next put() finds it
  // full and flush() rewinds it.
  begin_ = pos_ = spill_;
  end_ = spill_ + sizeof spill_;
  error_ = false;
}

void OutputStream::overflow() {
  // Called by put() with the buffer full: make room for one byte.
  flush();
}

void OutputStream::write(const std::uint8_t* src, std::size_t n) {
  // With a 12288-byte buffer, a block of 12288 bytes bypasses it and one of 12287 is copied.
  if (n >= static_cast<std::size_t>(end_ - begin_) && sink_ != nullptr) {
    // A block at least as large as the buffer goes straight to the sink,
    // after what is buffered, without a copy.
    flush();
    if (!error_ && !sink_->write_all(src, n)) error_ = true;
    return;
  }
  while (n > 0) {
    if (pos_ == end_) flush();
    const std::size_t take = std::min(n, static_cast<std::size_t>(end_ - pos_));
    std::memcpy(pos_, src, take);
    pos_ += take;
    src += take;
    n -= take;
  }
}

bool OutputStream::flush() {
  if (sink_ == nullptr) {
    // Nothing attached: bytes go nowhere and the stream counts as failed.
    pos_ = begin_;
    error_ = true;
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(pos_ - begin_);
  if (n > 0 && !error_ && !sink_->write_all(begin_, n)) error_ = true;
  // Rewinds even after a failure, so the caller has room to go on; the buffered bytes are dropped.
  pos_ = begin_;
  return !error_;
}

}  // namespace vossel::lzw
