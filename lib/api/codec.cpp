// The library's public face over the engines: the caller's sources and
// sinks behind the engines' streams, statuses in the caller's words, and
// exceptions kept away from the engines.
#include <algorithm>
#include <cstring>
#include <exception>
#include <istream>
#include <limits>
#include <ostream>

#include "common/engine.h"
#include "vossel/version.h"
#include "vossel/vossel.h"

namespace vossel {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

Status public_status(ExitStatus s) {
  switch (s) {
    case STATUS_OK: return Status::ok;
    case STATUS_NO_SAVINGS: return Status::no_savings;
    case STATUS_NO_MEMORY: return Status::no_memory;
    case STATUS_READ_ERROR: return Status::read_error;
    case STATUS_WRITE_ERROR: return Status::write_error;
    case STATUS_BAD_TOKEN: return Status::bad_token;
    // The engines open no files and set no signals; without an opener
    // these cannot come back.
    case STATUS_CANNOT_OPEN_OUTPUT:
    case STATUS_SIGNAL_ERROR: break;
  }
  return Status::write_error;
}

// An engine must run to its end to leave the workspace in order, so an
// exception from the caller's code is held here, turned into an error for
// the engine, and thrown again once the engine has returned.
struct Pending {
  std::exception_ptr exception;
  void rethrow() const {
    if (exception) std::rethrow_exception(exception);
  }
};

class SourceAdapter final : public lzw::ByteSource {
 public:
  SourceAdapter(Source& source, Pending& pending) : source_(source), pending_(pending) {}
  std::ptrdiff_t read_some(std::uint8_t* dst, std::size_t n) override {
    try {
      const std::ptrdiff_t got = source_.read(dst, n);
      if (got <= 0) return got < 0 ? -1 : 0;
      // A source that claims more than it was asked for is broken; its
      // count cannot be trusted, so the read counts as failed.
      if (static_cast<std::size_t>(got) > n) return -1;
      count += static_cast<std::uint64_t>(got);
      return got;
    } catch (...) {
      pending_.exception = std::current_exception();
      return -1;
    }
  }
  std::uint64_t count = 0;

 private:
  Source& source_;
  Pending& pending_;
};

class SinkAdapter final : public lzw::ByteSink {
 public:
  SinkAdapter(Sink& sink, Pending& pending) : sink_(sink), pending_(pending) {}
  bool write_all(const std::uint8_t* src, std::size_t n) override {
    try {
      if (!sink_.write(src, n)) return false;
      count += n;
      return true;
    } catch (...) {
      pending_.exception = std::current_exception();
      return false;
    }
  }
  std::uint64_t count = 0;

 private:
  Sink& sink_;
  Pending& pending_;
};

bool valid_for_compression(const Settings& s) {
  return s.maxbits >= lzw::MINBITS && s.maxbits <= lzw::MAXBITS;
}

lzw::StreamSettings engine_settings(const Settings& s) {
  lzw::StreamSettings e;
  e.maxbits = s.maxbits;
  e.block_mode = s.block_mode ? lzw::BLOCK_MODE : 0;
  e.no_header = !s.header;
  return e;
}

}  // namespace

const char* version() noexcept { return VOSSEL_VERSION_STRING; }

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
  if (got != 0) return static_cast<std::ptrdiff_t>(got);
  return std::ferror(file_) ? -1 : 0;
}

bool FileSink::write(const std::uint8_t* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, file_) == size;
}

std::ptrdiff_t StreamSource::read(std::uint8_t* buffer, std::size_t size) {
  using Traits = std::istream::traits_type;
  static_assert(sizeof(Traits::char_type) == 1);
  const std::size_t limit = std::min<std::size_t>(size, std::numeric_limits<std::streamsize>::max());
  stream_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(limit));
  const std::streamsize got = stream_.gcount();
  if (got > 0) return got;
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

struct Codec::Impl {
  lzw::Workspace workspace;
  std::uint8_t in_buffer[kBufferSize];
  std::uint8_t out_buffer[kBufferSize];

  // One conversion from an input stream already attached; the callers
  // count the bytes in and out.
  Result run(bool decompress, const Settings& settings, lzw::InputStream& in, SinkAdapter& sink) {
    Result result;
    result.settings = settings;
    if (decompress && settings.header) {
      const lzw::HeaderCheck check = lzw::read_header(in);
      if (in.error()) {
        result.status = Status::read_error;
        return result;
      }
      if (check.result != lzw::HeaderCheck::ok) {
        result.status = check.result == lzw::HeaderCheck::not_compressed ? Status::not_compressed
                                                                         : Status::too_many_bits;
        return result;
      }
      result.settings.maxbits = check.maxbits;
      result.settings.block_mode = check.block_mode != 0;
    } else if (decompress ? (settings.maxbits < 0 || settings.maxbits > lzw::MAXBITS)
                          : !valid_for_compression(settings)) {
      result.status = Status::bad_settings;
      return result;
    }
    lzw::OutputStream out(out_buffer, &sink);
    const lzw::StreamSettings es = engine_settings(result.settings);
    const lzw::Result r = decompress ? lzw::decompress_stream(workspace, es, in, out)
                                     : lzw::compress_stream(workspace, es, in, out);
    ExitStatus status = r.status;
    if (!out.flush() && (status == STATUS_OK || status == STATUS_NO_SAVINGS)) {
      status = STATUS_WRITE_ERROR;
    }
    result.status = status == STATUS_OK && r.truncated ? Status::truncated : public_status(status);
    return result;
  }

  Result convert(bool decompress, Source& source, Sink& sink, const Settings& settings) {
    Pending pending;
    SourceAdapter from(source, pending);
    SinkAdapter to(sink, pending);
    lzw::InputStream in(in_buffer, &from);
    Result result = run(decompress, settings, in, to);
    result.bytes_in = from.count;
    result.bytes_out = to.count;
    pending.rethrow();
    return result;
  }

  Result convert(bool decompress, std::span<const std::uint8_t> input,
                 std::vector<std::uint8_t>& output, const Settings& settings) {
    Pending pending;
    VectorSink vector_sink(output);
    SinkAdapter to(vector_sink, pending);
    lzw::InputStream in(input);
    Result result = run(decompress, settings, in, to);
    result.bytes_in = static_cast<std::uint64_t>(in.cursor() - input.data());
    result.bytes_out = to.count;
    pending.rethrow();
    return result;
  }
};

Codec::Codec() : impl_(std::make_unique<Impl>()) {}
Codec::~Codec() = default;
Codec::Codec(Codec&&) noexcept = default;
Codec& Codec::operator=(Codec&&) noexcept = default;

Result Codec::compress(Source& in, Sink& out, const Settings& settings) {
  return impl_->convert(false, in, out, settings);
}
Result Codec::decompress(Source& in, Sink& out, const Settings& settings) {
  return impl_->convert(true, in, out, settings);
}
Result Codec::compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                       const Settings& settings) {
  return impl_->convert(false, in, out, settings);
}
Result Codec::decompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                         const Settings& settings) {
  return impl_->convert(true, in, out, settings);
}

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
