// vossel: compress and decompress LZW streams (magic bytes 0x1F 0x9D, a
// flag byte, then codes of 9 up to 16 bits), from memory, files, C++
// streams, any source and sink of your own, or piece by piece.
//
// Whole buffers:
//
//   std::vector<std::uint8_t> packed;
//   vossel::Result r = vossel::compress(data, packed);
//   if (!r.complete()) ...            // r.status says why
//
// Pieces as they come (a socket, an event loop, a language binding): a
// Compressor or Decompressor takes input in pieces of any size and gives
// output into room of any size, so that a caller bounds both its memory and
// how much one call may produce:
//
//   vossel::Decompressor d;
//   for each piece of input:
//     do { step = d.update(piece, room); use room[0, step.written);
//          piece = piece.subspan(step.read); } while (step.state == vossel::State::needs_room);
//   do { step = d.finish(room); use room[0, step.written); } while (step.state == vossel::State::needs_room);
//   if (d.status() != vossel::Status::ok) ...
//
// The free functions keep no state between calls. A Codec, Compressor or
// Decompressor keeps its working memory (about 1 MiB for compression, 3 MiB
// for decompression, more on several threads: see Settings::threads) for
// the next conversion, which pays off for many small ones; use each from
// one thread at a time. Different objects may be used at the same time on
// any number of threads.
//
// Nothing here throws but std::bad_alloc, when an object cannot be created
// or an output vector cannot grow, and what a caller's Source or Sink
// throws. Such an exception stops the conversion and reaches the caller;
// the object stays usable. (Running out of memory for the string tables is
// Status::no_memory, not an exception.)
//
// Needs C++20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <vossel/version.h>  // VOSSEL_VERSION_MAJOR, _MINOR and _STRING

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

// The version of the library the program runs with, "4.10" (the header's own is
// VOSSEL_VERSION_STRING).
VOSSEL_API const char* version() noexcept;

// The widest codes there are, and the narrowest maxbits a stream may be
// compressed with.
inline constexpr int max_bits = 16;
inline constexpr int min_compress_bits = 12;

// How a stream is written, or how a stream without header was written.
struct Settings {
  // The widest code, 12 to 16 for compression. Smaller values give a
  // smaller string table and usually less compression.
  int maxbits = 16;
  // Block mode: whenever the string table is full, the compressor writes a
  // clear code and starts afresh with an empty table, so that the table
  // follows the data. Without it a full table stays as it is to the end of
  // the stream; such streams can be read by vossel 2.0.
  bool block_mode = true;
  // The three-byte header (magic bytes and the flag byte holding maxbits
  // and block mode). Without it, decompression must be given the same
  // maxbits and block_mode as compression used.
  bool header = true;
  // The threads a conversion may use: 1 (the default) keeps it on the
  // calling thread, 0 asks for one for each core (at most 32), and N for N.
  // - Decompression of a stream in block mode then decodes its blocks on
  //   worker threads. The output, the status, and the output made before an
  //   error are the same as with one thread; the output may come later than
  //   its input, by up to the blocks in flight.
  // - Compression with any value but 1 writes a different stream, one that
  //   every reader of the format decodes: the input is cut into pieces of
  //   1 MiB, each compressed from an empty table and ended with a clear
  //   code, so that the pieces can be made at the same time. Its bytes
  //   depend on the input and the other settings only, never on the number
  //   of threads, and it is slightly larger than the one-thread stream. An
  //   input of one piece gives the one-thread stream. Without block mode
  //   there is no clear code, and compression stays on one thread.
  // Only the stream's own settings are read from its header; this one is
  // always the caller's.
  unsigned threads = 1;
};

// How a conversion ended.
enum class Status {
  ok,          // done; the output is complete
  no_savings,  // compression done and the stream complete and valid, but
               // larger than the input (the command then keeps the input)
  no_memory,   // the working memory could not be had; nothing was written
               // (on several threads it may be refused later: the output
               // then holds a prefix of the whole)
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

class Source;
class Sink;

// Where a piece-by-piece conversion stands after a call.
enum class State {
  needs_input,  // everything given was taken and everything made from it
                // handed out: give more input, or call finish()
  needs_room,   // more output is waiting, or input was left untaken: call
                // again with room in the output (and the input not taken)
  finished,     // finish() is done and the output complete (status() is ok,
                // or no_savings for compression)
  failed,       // stopped: status() says why. Everything made before the
                // error has been handed out first (needs_room until then).
};

// What one call did.
struct Step {
  std::size_t read = 0;     // bytes taken from the front of the input
  std::size_t written = 0;  // bytes written to the front of the output
  State state = State::needs_input;
};

// Compresses a stream fed in pieces. update() takes what input it can and
// writes into the room it is given; the input it leaves must be given again
// (after the output has been taken). At most about 64 KiB of compressed
// output is held inside, so an update() with no room takes at most that
// much input's worth. finish() writes the end of the stream; call it again
// while it says needs_room. Once finish() has been called, update() takes
// and gives nothing more until reset(). The last code and group of a stream only come
// out at finish(), so that the output lags the input by a few bytes.
// With Settings::threads other than 1 (in block mode) it lags by the
// pieces in flight instead, about two of 1 MiB for each thread: their
// input is held inside and compressed on worker threads, and update() may
// wait for one of them. Each piece in flight then holds its input and
// output, and each thread a string index of about 1 MiB: some 4 MiB for
// each thread in all (38 MiB at 8 threads, 67 MiB at 15, on text).
//
// Movable, not copyable; a moved-from object may only be assigned to or
// destroyed. Keeps its memory from one stream to the next.
class VOSSEL_API Compressor {
 public:
  explicit Compressor(const Settings& settings = {});
  ~Compressor();
  Compressor(Compressor&&) noexcept;
  Compressor& operator=(Compressor&&) noexcept;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Starts a new stream, with the same settings or new ones, whatever state
  // the object was in.
  void reset();
  void reset(const Settings& settings);
  // Gets the working memory now rather than at the first update(), so that
  // a caller learns of a refusal before it makes anything for the output:
  // ok, no_memory or bad_settings (which then are also status()).
  Status reserve();

  Step update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
  Step finish(std::span<std::uint8_t> output);

  State state() const noexcept;
  // ok while the stream goes well; bad_settings, no_memory; at the end ok
  // or no_savings (the stream is larger than the input).
  Status status() const noexcept;
  const Settings& settings() const noexcept;
  std::uint64_t bytes_in() const noexcept;   // plain bytes taken so far
  std::uint64_t bytes_out() const noexcept;  // stream bytes handed out so far

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A place in a stream where decoding can start afresh: the first code
// after the header, and the start of each block that follows a clear code
// read at more than 9 bits (whose group's remaining bytes are filler, so
// that the next block begins on a byte, with 9-bit codes and an empty
// table). Decompressing the data from bytes_in on as a stream without
// header, with the stream's maxbits and block mode, gives exactly the
// stream's output from bytes_out on, and ends as the whole stream does:
// ok, truncated, or bad_token after the same output. An index of them
// gives a reader of a large stream random access to its output.
struct Checkpoint {
  // Where its codes begin, counted from the first byte of the data given
  // (the header's, when there is one).
  std::uint64_t bytes_in = 0;
  // The output of the stream before it.
  std::uint64_t bytes_out = 0;
  bool operator==(const Checkpoint&) const = default;
};

// Decompresses a stream fed in pieces, as Compressor does the other way.
// Output is prompt: each piece's codes are decoded in the call that brings
// their last bit, up to the room given, and at most one string (65,281
// bytes) more than the room is decoded ahead and held. A 4,000-to-1 stream
// of zeros therefore never costs more memory than the room the caller
// gives.
//
// With threads other than 1 (Settings::threads), a stream in block mode
// with codes wider than 9 bits is decoded that way only for its first MiB
// or so; then its blocks are decoded on worker threads (2 or more, but no
// more than the machine has cores but one; 0 chooses at most 8, beyond
// which the calling thread, which copies everything in and out of the
// caller's buffers, bounds the speed; pump() copies nothing there, and
// where the machine has cores to spare it reads and writes on threads of
// its own and every thread asked for decodes: 0 then takes all the cores
// but three, once those are 8 or more), ahead
// of the room given, and held until handed out. That holds a window of up
// to about 8 MiB of the stream (twice, once a move of it has to wait for
// no worker) and, for each of 2 blocks per worker (at least 4, at most
// 40), up to 2 MiB of output (20 MiB for all of them): some 30 MiB at 8
// threads, 50 MiB at 32. A block whose output is larger is
// decoded on the calling thread as above. The output then lags the input
// by the blocks in flight: update() says needs_input once it has taken
// all of its input while blocks it brought may still be decoding, and
// their output comes out in later calls, finish() at the latest. update()
// and finish() wait for the workers only when they can neither take input
// nor give output.
//
// The format has no end marker, so finish() is how the caller says the
// data has ended; it then tells from the last bits whether the stream was
// cut short (Status::truncated, as Codec::decompress explains). Data after
// a complete stream is read as more codes, as the pull functions read it.
class VOSSEL_API Decompressor {
 public:
  // With settings.header the stream's header is read first and gives
  // maxbits and block mode; without, these settings describe the stream.
  explicit Decompressor(const Settings& settings = {});
  ~Decompressor();
  Decompressor(Decompressor&&) noexcept;
  Decompressor& operator=(Decompressor&&) noexcept;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  void reset();
  void reset(const Settings& settings);
  // As Compressor::reserve(); for the stream's maxbits once its header has
  // been read, for 16 bits before.
  Status reserve();

  Step update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
  Step finish(std::span<std::uint8_t> output);

  // Goes on with the current stream from `in` to `out` to the end of the
  // data, as update() and finish() would with everything `in` gives, but
  // without a copy on the calling thread: `in` reads straight into the
  // memory the codes are decoded from (pieces of at most 64 KiB), and `out`
  // is given the output straight from where it was decoded, in order, in
  // pieces of any size (on several threads, up to a block's whole output).
  // What update() and finish() have not yet handed out goes first. It may
  // follow update() calls, for instance one that read only the header to
  // learn the stream's settings (an update() with no room reads nothing
  // beyond the header); input given to update() and not taken is not part
  // of it, so call it once update() has taken all it was given. A stream
  // whose header has not been read yet has it read first, a byte at a time,
  // so that nothing after it is read for that. On several threads, on a
  // machine with cores to spare, `in` is read and `out` written on two
  // threads of pump()'s own once the workers decode (one call at a time
  // each, in order, and all of them over before pump() returns), so that
  // the calling thread only hands out the buffers; an exception from `in`
  // or `out` is then thrown here once those threads are done, and `out` is
  // not called after it.
  //
  // Returns the status it ends with, which status() then is: ok or
  // truncated (state() finished or failed), or the failure: bad_settings,
  // no_memory, not_compressed, too_many_bits, bad_token after everything
  // decoded before the invalid code was written; read_error when `in`
  // failed (or claimed more bytes than it was asked for), after everything
  // read before it was converted and written; write_error as soon as `out`
  // refused bytes (`in` is not read again). bytes_in() then counts the
  // bytes read from `in` besides those taken by update(), bytes_out() those
  // `out` took besides those handed out before. Either way the stream is
  // over: reset() starts the next. The output and the status are those of
  // update() and finish(), on any number of threads. A Codec decompresses
  // from a Source to a Sink this way.
  Status pump(Source& in, Sink& out);

  State state() const noexcept;
  // ok while the stream goes well; bad_settings, no_memory,
  // not_compressed, too_many_bits, bad_token; at the end ok or truncated;
  // after pump() also read_error or write_error.
  Status status() const noexcept;
  // The stream's settings: for a stream with header once the header has
  // been read (also when it asks for too many bits: maxbits is then what it
  // says), before that nothing; for a stream without header the settings
  // given.
  std::optional<Settings> stream_settings() const noexcept;
  std::uint64_t bytes_in() const noexcept;   // stream bytes taken so far
  std::uint64_t bytes_out() const noexcept;  // plain bytes handed out so far
  // finish() found that the data ends where no complete stream ends.
  bool truncated() const noexcept { return status() == Status::truncated; }

  // Checkpoints: off when the object is made; reset() keeps the choice and
  // forgets the checkpoints not yet taken. When on, the object notes every
  // checkpoint it decodes through, once the first code after it has been
  // decoded and found valid: never one at the very end of the data, nor one
  // at or beyond an invalid code. On several threads a block's checkpoint
  // is noted once a worker has decoded the block and it is known to follow
  // the one before, so that its bytes_out may be ahead of the output
  // handed out so far (bytes_out()); the checkpoints are the same whatever
  // the threads and the sizes of the pieces. A stream without header
  // counts its bytes_in from the first byte given. Costs 16 bytes for each
  // block (some 100 KB of stream), held until taken; a list that cannot
  // grow is std::bad_alloc from update() or finish(), after which the
  // object is usable again once reset().
  void keep_checkpoints(bool on);
  // Appends to `out`, in stream order, the checkpoints noted since the last
  // call, and forgets them.
  void take_checkpoints(std::vector<Checkpoint>& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Finds a stream's checkpoints by following its codes without making their
// strings: it reads what a Decompressor reads and comes to the same
// status, the same bytes_out() and the same checkpoints (as one that keeps
// them), several times faster, in a fixed 128 KiB besides the checkpoints
// not yet taken. It makes no output, so it never waits for room: update()
// takes all the input it is given.
//
// Movable, not copyable; a moved-from object may only be assigned to or
// destroyed.
class VOSSEL_API Scanner {
 public:
  // The settings as for a Decompressor: with settings.header the stream's
  // header is read first and gives maxbits and block mode; without, these
  // describe the stream. threads is not used.
  explicit Scanner(const Settings& settings = {});
  ~Scanner();
  Scanner(Scanner&&) noexcept;
  Scanner& operator=(Scanner&&) noexcept;
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Starts a new stream, with the same settings or new ones, and forgets
  // the checkpoints not yet taken.
  void reset();
  void reset(const Settings& settings);

  // Takes all of `input`; returns status(). After a failure or finish()
  // the input is neither looked at nor counted.
  Status update(std::span<const std::uint8_t> input);
  // The end of the data: ok or truncated (as Decompressor::finish() decides
  // it), or the failure met before.
  Status finish();

  // ok while the stream goes well; bad_settings, not_compressed,
  // too_many_bits, bad_token; after finish() ok or truncated.
  Status status() const noexcept;
  // As Decompressor::stream_settings().
  std::optional<Settings> stream_settings() const noexcept;
  std::uint64_t bytes_in() const noexcept;  // stream bytes taken so far
  // The output the codes taken so far decode to; after an invalid code,
  // what a Decompressor hands out before it.
  std::uint64_t bytes_out() const noexcept;
  // As Decompressor::take_checkpoints().
  void take_checkpoints(std::vector<Checkpoint>& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the bytes come from. read() fills up to `size` bytes of `buffer`
// and returns how many (more than 0), 0 at the end of the data, or -1 on an
// error. After 0 or -1 it is not called again in the same conversion.
// Decompressor::pump() (and Codec's decompression from a Source) may call
// it, and a Sink's write(), from a thread of its own: one call at a time,
// never two of the same object at once, and none after it returns.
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

// Whole conversions from a Source to a Sink, or between memory buffers, on
// a Compressor and a Decompressor kept from one conversion to the next. Not
// for use by two threads at once. Movable, not copyable; a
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
