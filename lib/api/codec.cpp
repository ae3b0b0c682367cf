// The whole-conversion API: the caller's sources, sinks and buffers, fed
// through a Compressor or Decompressor.
#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

#include "vossel/version.h"
#include "vossel/vossel.h"

namespace vossel {

namespace {

// Codec::Impl has two buffers of this size, and the loops below pass it both as the read limit and
// as the room of a step. A source of 150,000 bytes that fills each request is read as 65,536,
// 65,536 and 18,928 bytes.
constexpr std::size_t kBufferSize = 64 * 1024;

// One conversion from a source to a sink on `converter`, which has been
// reset for it. The source's and the sink's exceptions go to the caller;
// the converter is reset again by the next conversion.
template <class Converter>
Result run(Converter& converter, Source& source, Sink& sink, std::uint8_t* in_buffer,
           std::uint8_t* out_buffer) {
  Result result;
  // Output is counted only once the sink has taken it, so after a write error bytes_out leaves out
  // the refused piece. A step that made nothing does not call the sink.
  const auto give = [&](const Step& step) {
    if (step.written == 0 || sink.write(out_buffer, step.written)) {
      result.bytes_out += step.written;
      return true;
    }
    result.status = Status::write_error;
    return false;
  };
  const std::span<std::uint8_t> room(out_buffer, kBufferSize);
  bool read_failed = false;
  for (bool more = true; more;) {
    std::ptrdiff_t got = source.read(in_buffer, kBufferSize);
    // A source that claims more than it was asked for is broken; its count
    // cannot be trusted, so the read counts as failed.
    if (got < 0 || static_cast<std::size_t>(got) > kBufferSize) {
      read_failed = true;
      break;
    }
    if (got == 0) break;
    // The whole piece counts here, even if the converter then fails in the middle of it; the
    // overload for memory counts what each step took instead.
    result.bytes_in += static_cast<std::uint64_t>(got);
    std::span<const std::uint8_t> piece(in_buffer, static_cast<std::size_t>(got));
    // One piece may need several steps, since its output can exceed the room. Once the piece is
    // used up, output still held by the converter comes out with the next piece or in the finish
    // loop.
    do {
      const Step step = converter.update(piece, room);
      piece = piece.subspan(step.read);
      if (!give(step)) return result;
      // A failed or finished state ends both loops. The finish loop still runs after that, but
      // such a converter gives no bytes and repeats its state, so it stops after one step.
      more = step.state == State::needs_input || step.state == State::needs_room;
    } while (more && !piece.empty());
  }
  // What was read before a failed read is converted and written all the
  // same, but the result is never a success.
  for (;;) {
    const Step step = converter.finish(room);
    if (!give(step)) return result;
    if (step.state != State::needs_room) break;
  }
  // A failed read outranks whatever the converter reports, while a write error has already
  // returned above.
  result.status = read_failed ? Status::read_error : converter.status();
  return result;
}

// The same from memory to the end of a vector, through `buffer`.
template <class Converter>
Result run(Converter& converter, std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
           std::uint8_t* buffer) {
  // Output is appended: what the vector held stays in front, and what was made before a failure
  // stays in it. The input must not lie in that vector, as growing it can move its storage.
  Result result;
  const std::span<std::uint8_t> room(buffer, kBufferSize);
  // Empties the buffer into the vector, so that the next step has the full room again, and tells
  // whether more output is waiting.
  const auto keep = [&](const Step& step) {
    output.insert(output.end(), buffer, buffer + step.written);
    result.bytes_out += step.written;
    return step.state == State::needs_room;
  };
  for (;;) {
    const Step step = converter.update(input, room);
    input = input.subspan(step.read);
    result.bytes_in += step.read;
    if (!keep(step)) break;
  }
  // The condition does the work: each call of finish() fills the buffer once more until the state
  // is no longer needs_room.
  while (keep(converter.finish(room))) {
  }
  result.status = converter.status();
  return result;
}

// The settings a result reports: for a stream with header those it gives,
// once accepted.
Settings reported(const Decompressor& d, const Settings& given) {
  // A header asking for too many bits also leaves its settings in the decompressor, hence the
  // check of the status. Without a readable header there are none, and the caller's are reported.
  const std::optional<Settings> s = d.stream_settings();
  return s && d.status() != Status::too_many_bits ? *s : given;
}

}  // namespace

const char* version() noexcept { return VOSSEL_VERSION_STRING; }

// The switch has no default, so compilers can warn when an enumerator is added without a text. A
// value outside the enumeration reaches the last return.
const char* describe(Status status) noexcept {
  switch (status) {
    case Status::ok: return "ok";
    case Status::no_savings: return "compressed data larger than the input";
    case Status::no_memory: return "not enough memory";
    case Status::read_error: return "read error on the input";
    case Status::write_error: return "write error on the output";
    case Status::bad_token: return "invalid code in the compressed data";
    case Status::not_compressed: return "not in compressed format";
    case Status::too_many_bits: return "compressed with more than 16 bits";
    case Status::bad_settings: return "maxbits out of range";
    case Status::truncated: return "the compressed data ends inside a code: it was cut short";
  }
  return "unknown status";
}

std::ptrdiff_t MemorySource::read(std::uint8_t* buffer, std::size_t size) {
  const std::size_t n = std::min(size, rest_.size());
  // The data pointer of an empty span may be null, which memcpy does not allow even for a size of
  // 0. The 0 returned then tells the caller that the input has ended.
  if (n != 0) std::memcpy(buffer, rest_.data(), n);
  rest_ = rest_.subspan(n);
  return static_cast<std::ptrdiff_t>(n);
}

bool VectorSink::write(const std::uint8_t* bytes, std::size_t size) {
  bytes_.insert(bytes_.end(), bytes, bytes + size);
  return true;
}

std::ptrdiff_t FileSource::read(std::uint8_t* buffer, std::size_t size) {
  const std::size_t got = std::fread(buffer, 1, size, file_);
  // Bytes that came before an error are delivered first: if one strikes after 100 bytes, this call
  // returns 100, and a later call that gets nothing returns -1.
  if (got != 0) return static_cast<std::ptrdiff_t>(got);
  return std::ferror(file_) ? -1 : 0;
}

bool FileSink::write(const std::uint8_t* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, file_) == size;
}

std::ptrdiff_t StreamSource::read(std::uint8_t* buffer, std::size_t size) {
  using Traits = std::istream::traits_type;
  static_assert(sizeof(Traits::char_type) == 1);
  // streamsize is signed, so a larger size_t would turn negative in the cast.
  const std::size_t limit = std::min<std::size_t>(size, std::numeric_limits<std::streamsize>::max());
  stream_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(limit));
  const std::streamsize got = stream_.gcount();
  if (got > 0) return got;
  // The last short read sets failbit as well as eofbit, so fail() would take a normal end for an
  // error; only bad() marks a real one.
  return stream_.bad() ? -1 : 0;
}

bool StreamSink::write(const std::uint8_t* bytes, std::size_t size) {
  while (size != 0) {
    const std::size_t n = std::min<std::size_t>(size, std::numeric_limits<std::streamsize>::max());
    stream_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    if (!stream_) return false;
    bytes += n;
    size -= n;
  }
  return true;
}

// The converters and buffers are kept between conversions and shared by them, so one Codec can run
// only one conversion at a time.
struct Codec::Impl {
  Compressor compressor;
  Decompressor decompressor;
  std::uint8_t in_buffer[kBufferSize];
  std::uint8_t out_buffer[kBufferSize];

  Result compress(Source& in, Sink& out, const Settings& settings) {
    // The reset comes first, as it clears what the last conversion left, even one cut off by an
    // exception.
    compressor.reset(settings);
    Result r = run(compressor, in, out, in_buffer, out_buffer);
    r.settings = settings;
    return r;
  }
  Result decompress(Source& in, Sink& out, const Settings& settings) {
    decompressor.reset(settings);
    Result r;
    // pump() reads and writes by itself, so neither buffer here is used, and the counts come from
    // the decompressor.
    r.status = decompressor.pump(in, out);
    r.bytes_in = decompressor.bytes_in();
    r.bytes_out = decompressor.bytes_out();
    r.settings = reported(decompressor, settings);
    return r;
  }
  Result compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                  const Settings& settings) {
    compressor.reset(settings);
    Result r = run(compressor, in, out, out_buffer);
    r.settings = settings;
    return r;
  }
  Result decompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                    const Settings& settings) {
    decompressor.reset(settings);
    Result r = run(decompressor, in, out, out_buffer);
    r.settings = reported(decompressor, settings);
    return r;
  }
};

Codec::Codec() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because deleting it needs the full type. A Codec that
// was moved from has no Impl and can only be destroyed or assigned to.
Codec::~Codec() = default;
Codec::Codec(Codec&&) noexcept = default;
Codec& Codec::operator=(Codec&&) noexcept = default;

Result Codec::compress(Source& in, Sink& out, const Settings& settings) {
  return impl_->compress(in, out, settings);
}
Result Codec::decompress(Source& in, Sink& out, const Settings& settings) {
  return impl_->decompress(in, out, settings);
}
Result Codec::compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                       const Settings& settings) {
  return impl_->compress(in, out, settings);
}
Result Codec::decompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                         const Settings& settings) {
  return impl_->decompress(in, out, settings);
}

// Each free function builds a whole Codec, buffers included, for one call; a caller with many
// conversions saves that by keeping a Codec.
Result compress(Source& in, Sink& out, const Settings& settings) {
  return Codec().compress(in, out, settings);
}
Result decompress(Source& in, Sink& out, const Settings& settings) {
  return Codec().decompress(in, out, settings);
}
Result compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                const Settings& settings) {
  return Codec().compress(in, out, settings);
}
Result decompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                  const Settings& settings) {
  return Codec().decompress(in, out, settings);
}

}  // namespace vossel
