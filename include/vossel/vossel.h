// vossel: compress and decompress LZW streams (magic bytes 0x1F 0x9D, a
// flag byte, then codes of 9 up to 16 bits), from memory, files, C++
// streams or any source and sink of your own.
//
//   std::vector<std::uint8_t> packed;
//   vossel::Result r = vossel::compress(data, packed);
//   if (!r.complete()) ...            // r.status says why
//
// The functions keep no state between calls. A Codec keeps its working
// memory (about 1 MiB for compression, 3 MiB for decompression) for the
// next conversion, which pays off for many small ones; use one Codec per
// thread. Conversions on different Codecs, or through the free functions,
// may run at the same time on any number of threads.
//
// Nothing here throws but std::bad_alloc, when a Codec cannot be created
// or an output vector cannot grow, and what a caller's Source or Sink
// throws. Such an exception stops the conversion and reaches the caller
// once the Codec is back in order, so the Codec stays usable. (Running out
// of memory for the string tables is Status::no_memory, not an exception.)
//
// Needs C++20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <span>
#include <vector>

// VOSSEL_API marks what a shared build of the library exports; everything
// else in it stays hidden. A Windows program that links the DLL defines
// VOSSEL_SHARED (the CMake package and pkg-config file do it).
#if defined(_WIN32) && defined(VOSSEL_SHARED)
#if defined(VOSSEL_BUILDING)
#define VOSSEL_API __declspec(dllexport)
#else
#define VOSSEL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define VOSSEL_API __attribute__((visibility("default")))
#else
#define VOSSEL_API
#endif

namespace vossel {

// The library's version, "4.10".
VOSSEL_API const char* version() noexcept;

// How a stream is written, or how a stream without header was written.
struct Settings {
  // The widest code, 12 to 16 for compression. Smaller values give a
  // smaller string table and usually less compression.
  int maxbits = 16;
  // Block mode: when the string table is full and the data no longer
  // compresses well, the compressor clears the table and starts afresh.
  // Streams without it can be read by vossel 2.0.
  bool block_mode = true;
  // The three-byte header (magic bytes and the flag byte holding maxbits
  // and block mode). Without it, decompression must be given the same
  // maxbits and block_mode as compression used.
  bool header = true;
};

// How a conversion ended.
enum class Status {
  ok,          // done; the output is complete
  no_savings,  // compression done and the stream complete and valid, but
               // larger than the input (the command then keeps the input)
  no_memory,   // the working memory could not be had; nothing was written
  read_error,  // the source reported an error; the output holds what was
               // converted before it
  write_error,     // the sink refused bytes; what reached it is a prefix
  bad_token,       // the compressed data holds an invalid code; the output
                   // holds everything decoded before it
  not_compressed,  // the data does not begin with the magic bytes
  too_many_bits,   // the header asks for codes wider than 16 bits
  bad_settings,    // maxbits out of range (12..16 to compress, 0..16 to
                   // decompress a stream without header)
  truncated,       // the compressed data ends where no complete stream
                   // ends: it was cut short; the output holds everything
                   // decoded before the cut
};

// A short English description of a status, such as "invalid code in
// the compressed data".
VOSSEL_API const char* describe(Status status) noexcept;

struct Result {
  Status status = Status::ok;
  std::uint64_t bytes_in = 0;   // bytes taken from the source
  std::uint64_t bytes_out = 0;  // bytes handed to the sink
  // The settings of the stream: those given, or for decompression of a
  // stream with header, those read from it (when the header was accepted).
  Settings settings{};

  // True when the output is a whole conversion: ok, or no_savings.
  bool complete() const noexcept { return status == Status::ok || status == Status::no_savings; }
};

// Where the bytes come from. read() fills up to `size` bytes of `buffer`
// and returns how many (more than 0), 0 at the end of the data, or -1 on an
// error. After 0 or -1 it is not called again in the same conversion.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::ptrdiff_t read(std::uint8_t* buffer, std::size_t size) = 0;
};

// Where the bytes go. write() takes all `size` bytes, or returns false,
// after which it is not called again in the same conversion.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const std::uint8_t* bytes, std::size_t size) = 0;
};

// Reads a block of memory, which must outlive the source.
class VOSSEL_API MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : rest_(bytes) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t size) override;

 private:
  std::span<const std::uint8_t> rest_;
};

// Appends to a vector.
class VOSSEL_API VectorSink final : public Sink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& bytes) noexcept : bytes_(bytes) {}
  bool write(const std::uint8_t* bytes, std::size_t size) override;

 private:
  std::vector<std::uint8_t>& bytes_;
};

// Reads a C stream opened for binary reading. The stream stays open.
class VOSSEL_API FileSource final : public Source {
 public:
  explicit FileSource(std::FILE* file) noexcept : file_(file) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t size) override;

 private:
  std::FILE* file_;
};

// Writes a C stream opened for binary writing. The bytes are handed to the
// stream as the conversion goes; the caller flushes and closes it, and a
// failing fclose() is a write error too.
class VOSSEL_API FileSink final : public Sink {
 public:
  explicit FileSink(std::FILE* file) noexcept : file_(file) {}
  bool write(const std::uint8_t* bytes, std::size_t size) override;

 private:
  std::FILE* file_;
};

// Reads a C++ stream (open it in binary mode). badbit counts as an error,
// eofbit as the end of the data.
class VOSSEL_API StreamSource final : public Source {
 public:
  explicit StreamSource(std::istream& stream) noexcept : stream_(stream) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t size) override;

 private:
  std::istream& stream_;
};

// Writes a C++ stream (open it in binary mode); failbit or badbit after a
// write counts as a write error. The caller flushes it.
class VOSSEL_API StreamSink final : public Sink {
 public:
  explicit StreamSink(std::ostream& stream) noexcept : stream_(stream) {}
  bool write(const std::uint8_t* bytes, std::size_t size) override;

 private:
  std::ostream& stream_;
};

// A converter with its working memory, kept from one conversion to the
// next. Not for use by two threads at once. Movable, not copyable; a
// moved-from Codec may only be assigned to or destroyed.
class VOSSEL_API Codec {
 public:
  Codec();
  ~Codec();
  Codec(Codec&&) noexcept;
  Codec& operator=(Codec&&) noexcept;
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // Compresses everything `in` gives into one stream written to `out`.
  Result compress(Source& in, Sink& out, const Settings& settings = {});
  // Decompresses one stream. With settings.header the header is read and
  // checked first and replaces settings.maxbits and block_mode.
  //
  // The format has no end marker, but a complete stream ends with the byte
  // that holds the end of its last code, and the bits above that code are
  // 0. Data that ends 8 bits or more after its last whole code (a group's
  // filler counts as such bits), or with any of the bits after that code
  // set, was cut short: it gives Status::truncated, after everything
  // decoded before the cut has been written. A cut that leaves fewer than
  // 8 bits after a code, all 0, cannot be told from a complete end and
  // gives Status::ok with the codes before it; that is always so when a
  // code ends exactly at the cut, as at the end of every full group of
  // eight codes, or after any 16-bit code.
  Result decompress(Source& in, Sink& out, const Settings& settings = {});

  // The same between memory buffers; the output is appended to `out`.
  Result compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                  const Settings& settings = {});
  Result decompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                    const Settings& settings = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One conversion on a Codec of its own.
VOSSEL_API Result compress(Source& in, Sink& out, const Settings& settings = {});
VOSSEL_API Result decompress(Source& in, Sink& out, const Settings& settings = {});
VOSSEL_API Result compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                           const Settings& settings = {});
VOSSEL_API Result decompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                             const Settings& settings = {});

}  // namespace vossel
