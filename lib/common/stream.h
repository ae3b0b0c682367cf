// Buffered byte streams for the engines.
//
// The engines read and write through InputStream and OutputStream, which
// behave like stdio streams with a caller-supplied buffer: byte and block
// access, a sticky error indicator that the engines test at fixed points,
// and an end-of-input indication. Where the bytes come from or go to is a
// ByteSource or ByteSink: a file descriptor (platform layer), or memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vossel::lzw {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes into `dst`. Returns the count (> 0), 0 at the end
  // of the data, or -1 on an error. Called again after 0 or -1 only if the
  // stream is reattached.
  virtual std::ptrdiff_t read_some(std::uint8_t* dst, std::size_t n) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all `n` bytes; false when they could not all be written.
  virtual bool write_all(const std::uint8_t* src, std::size_t n) = 0;
};

// Reads from a ByteSource through a buffer, or straight from memory.
class InputStream {
 public:
  // A stream with nothing to read (ends at once) until attached.
  InputStream() = default;
  InputStream(std::span<std::uint8_t> buffer, ByteSource* source) { attach(buffer, source); }
  // Reads the bytes of `data` without copying; `data` must outlive the stream.
  explicit InputStream(std::span<const std::uint8_t> data) { attach_memory(data); }

  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Starts afresh on `source`, using `buffer` (which must not be empty).
  void attach(std::span<std::uint8_t> buffer, ByteSource* source);
  void attach_memory(std::span<const std::uint8_t> data);

  // The next byte, or -1 at the end of the data or on an error.
  int get() {
    if (pos_ != end_) return *pos_++;
    return underflow();
  }
  // Reads up to `n` bytes, stopping early only at the end or on an error
  // (like fread). Returns the count read.
  std::size_t read(std::uint8_t* dst, std::size_t n);

  // Direct access for engines that take many bytes at a time: the buffered
  // bytes not yet taken are [cursor(), limit()). fill() refills an empty
  // buffer and is false at the end of the data or on an error; advance()
  // takes the bytes before `to`.
  const std::uint8_t* cursor() const { return pos_; }
  const std::uint8_t* limit() const { return end_; }
  void advance(const std::uint8_t* to) { pos_ = to; }
  bool fill() { return pos_ != end_ || refill(); }

  bool error() const { return error_; }
  bool at_end() const { return eof_; }

 private:
  int underflow();
  bool refill();

  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::span<std::uint8_t> buffer_{};
  ByteSource* source_ = nullptr;
  bool eof_ = false;
  bool error_ = false;
};

// Writes to a ByteSink through a buffer. Nothing reaches the sink before the
// buffer fills or flush() is called, except a single write() at least as
// large as the buffer, which goes to the sink at once; a failed write sets
// the sticky error indicator and later bytes are dropped.
class OutputStream {
 public:
  OutputStream() = default;
  OutputStream(std::span<std::uint8_t> buffer, ByteSink* sink) { attach(buffer, sink); }

  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Starts afresh on `sink` with `buffer` (must not be empty); anything still
  // buffered for the previous sink is dropped, so flush first.
  void attach(std::span<std::uint8_t> buffer, ByteSink* sink);
  void detach() { attach_none(); }

  void put(std::uint8_t byte) {
    if (pos_ == end_) overflow();
    *pos_++ = byte;
  }
  void write(const std::uint8_t* src, std::size_t n);
  // Hands everything buffered to the sink; false when the error indicator is
  // set afterwards.
  bool flush();

  bool error() const { return error_; }
  bool attached() const { return sink_ != nullptr; }

 private:
  void attach_none();
  void overflow();

  std::uint8_t* begin_ = nullptr;
  std::uint8_t* pos_ = nullptr;
  std::uint8_t* end_ = nullptr;
  ByteSink* sink_ = nullptr;
  bool error_ = false;
  std::uint8_t spill_[1] = {};  // target of put() while nothing is attached
};

// A sink that appends to a vector, for conversions in memory.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  bool write_all(const std::uint8_t* src, std::size_t n) override {
    out_.insert(out_.end(), src, src + n);
    return true;
  }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace vossel::lzw
