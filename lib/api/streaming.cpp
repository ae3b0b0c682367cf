// Compressor and Decompressor: the engines behind the caller's pieces of
// input and room for output. Every other way into the library (Codec, the
// free functions) goes through these two.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/format.h"
#include "compress/compress_engine.h"
#include "compress/parallel_compress.h"
#include "decompress/decompress_engine.h"
#include "decompress/parallel_decompress.h"
#include "vossel/vossel.h"

namespace vossel {

namespace {

// Copies what an engine holds into the room left, and tells the engine.
template <class Engine>
void hand_out(Engine& engine, std::span<std::uint8_t> output, Step& step) {
  const std::span<const std::uint8_t> waiting = engine.output();
  const std::size_t n = std::min(waiting.size(), output.size() - step.written);
  if (n == 0) return;
  std::memcpy(output.data() + step.written, waiting.data(), n);
  engine.take(n);
  step.written += n;
}

}  // namespace

// ---------------------------------------------------------------------------

struct Compressor::Impl {
  Settings settings;
  lzw::CompressEngine engine;
  Status status = Status::ok;
  State state = State::needs_input;
  bool reserved = false;
  bool finishing = false;  // finish() was called: no more input is taken
  bool ended = false;      // the engine has written the end of the stream
  std::uint64_t bytes_out = 0;

  // Streams of more threads than one, in block mode, have a layout of
  // their own, which this one writes; made at the first such stream and
  // kept, with its threads, for the next ones.
  std::unique_ptr<lzw::ParallelCompressor> parallel;
  bool in_parallel = false;

  void restart(const Settings& s) {
    settings = s;
    status = lzw::valid_for_compression(s) ? Status::ok : Status::bad_settings;
    state = status == Status::ok ? State::needs_input : State::failed;
    reserved = false;
    finishing = false;
    ended = false;
    bytes_out = 0;
    in_parallel = status == Status::ok && s.threads != 1 && s.block_mode;
    if (parallel && !in_parallel) parallel->abandon();
    if (in_parallel) {
      start_parallel(s);
    } else if (status == Status::ok) {
      engine.start(s);
    }
  }

  void start_parallel(const Settings& s) {
    try {
      if (!parallel) parallel = std::make_unique<lzw::ParallelCompressor>();
    } catch (const std::bad_alloc&) {
      status = Status::no_memory;
      state = State::failed;
      in_parallel = false;
      return;
    }
    parallel->start(s);
    status = parallel->status();
    state = parallel->state();
  }

  // A step of the parallel layout, and where it leaves the stream.
  Step parallel_step(Step step) {
    status = parallel->status();
    state = parallel->state();
    bytes_out += step.written;
    return step;
  }

  std::uint64_t bytes_in() const { return in_parallel ? parallel->bytes_in() : engine.bytes_in(); }

  Status reserve() {
    if (in_parallel) {
      status = parallel->reserve();
      state = parallel->state();
      return status;
    }
    if (status != Status::ok || reserved) return status;
    if (!engine.reserve()) {
      status = Status::no_memory;
      state = State::failed;
      return status;
    }
    reserved = true;
    return status;
  }

  Step done(Step step, bool more) {
    bytes_out += step.written;
    if (state != State::failed && state != State::finished)
      state = more || !engine.output().empty() ? State::needs_room : State::needs_input;
    step.state = state;
    return step;
  }

  Step update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    if (in_parallel) return parallel_step(parallel->update(input, output));
    Step step;
    if (state == State::failed || state == State::finished || finishing || reserve() != Status::ok) {
      step.state = state;
      return step;
    }
    const std::uint8_t* p = input.data();
    const std::uint8_t* const end = p + input.size();
    for (;;) {
      hand_out(engine, output, step);
      if (p == end) break;
      const std::uint8_t* const q = engine.compress(p, end);
      if (q == p) break;  // the area is full and the room used up
      p = q;
    }
    hand_out(engine, output, step);
    step.read = static_cast<std::size_t>(p - input.data());
    return done(step, p != end);
  }

  Step finish(std::span<std::uint8_t> output) {
    if (in_parallel) return parallel_step(parallel->finish(output));
    Step step;
    if (state == State::failed || state == State::finished || reserve() != Status::ok) {
      step.state = state;
      return step;
    }
    finishing = true;
    for (;;) {
      hand_out(engine, output, step);
      // The end needs a little room in the area, which it lacks only while
      // the output is full.
      if (ended || !engine.finish()) break;
      ended = true;
    }
    if (ended && engine.output().empty()) {
      state = State::finished;
      // An empty input gives the header alone, and is never "no savings".
      if (engine.bytes_in() > 0 && engine.bytes_made() > engine.bytes_in()) status = Status::no_savings;
    }
    return done(step, false);
  }
};

Compressor::Compressor(const Settings& settings) : impl_(std::make_unique<Impl>()) {
  impl_->restart(settings);
}
Compressor::~Compressor() = default;
Compressor::Compressor(Compressor&&) noexcept = default;
Compressor& Compressor::operator=(Compressor&&) noexcept = default;
void Compressor::reset() { impl_->restart(impl_->settings); }
void Compressor::reset(const Settings& settings) { impl_->restart(settings); }
Status Compressor::reserve() { return impl_->reserve(); }
Step Compressor::update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  return impl_->update(input, output);
}
Step Compressor::finish(std::span<std::uint8_t> output) { return impl_->finish(output); }
State Compressor::state() const noexcept { return impl_->state; }
Status Compressor::status() const noexcept { return impl_->status; }
const Settings& Compressor::settings() const noexcept { return impl_->settings; }
std::uint64_t Compressor::bytes_in() const noexcept { return impl_->bytes_in(); }
std::uint64_t Compressor::bytes_out() const noexcept { return impl_->bytes_out; }

// ---------------------------------------------------------------------------

struct Decompressor::Impl {
  Settings settings;
  lzw::HeaderReader header;
  std::optional<Settings> stream;
  lzw::DecompressEngine engine;
  // With more than one thread for a stream in block mode: the codes after
  // the header go through it, which uses the engine as well.
  std::unique_ptr<lzw::ParallelDecoder> parallel;
  bool parallel_checked = false;
  Status status = Status::ok;
  State state = State::needs_input;
  bool started = false;    // the engine has the stream's settings
  bool finishing = false;  // finish() was called: no more input is taken
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  // Noted by the engine (and the parallel decoder, through it) while kept.
  std::vector<Checkpoint> checkpoints;

  void restart(const Settings& s) {
    settings = s;
    checkpoints.clear();
    header.reset();
    stream.reset();
    parallel.reset();
    parallel_checked = false;
    started = false;
    finishing = false;
    bytes_in = bytes_out = 0;
    status = lzw::valid_for_decompression(s) ? Status::ok : Status::bad_settings;
    state = status == Status::ok ? State::needs_input : State::failed;
    if (status == Status::ok && !s.header) stream = s;
  }

  void fail(Status s) {
    status = s;
    state = State::failed;
  }

  // Reads the header from the front of [p, end) where it is still due; true
  // once the stream's settings are known.
  bool read_header(const std::uint8_t*& p, const std::uint8_t* end) {
    if (stream) return true;
    lzw::HeaderReader::Result r;
    p = header.take(p, end, r);
    return header_read(r);
  }
  bool header_read(lzw::HeaderReader::Result r) {
    switch (r) {
      case lzw::HeaderReader::more: return false;
      case lzw::HeaderReader::ok:
        stream = header.settings();
        stream->threads = settings.threads;
        return true;
      case lzw::HeaderReader::not_compressed: fail(Status::not_compressed); return false;
      case lzw::HeaderReader::too_many_bits:
        stream = header.settings();
        stream->threads = settings.threads;
        fail(Status::too_many_bits);
        return false;
    }
    return false;
  }

  Status reserve() {
    if (status != Status::ok) return status;
    if (!started && stream) {
      engine.start(stream->maxbits, stream->block_mode);
      engine.set_origin(settings.header ? lzw::HEADER_SIZE : 0, 0);
      started = true;
    } else if (!started) {
      // Before the header is known the memory is had for the widest codes;
      // the engine starts again with the stream's own once it is.
      engine.start(lzw::MAXBITS, true);
    }
    if (!engine.reserved() && !engine.reserve()) fail(Status::no_memory);
    return status;
  }

  // Decides, before the engine has been given any codes, whether they go
  // to the workers: for a stream in block mode with codes wider than 9
  // bits (narrower ones have no segments) and more than one thread. When
  // its memory cannot be had, the stream is decoded on this thread.
  // `pumping`: for pump(), which may have helpers for its source and sink.
  void choose_parallel(bool pumping) {
    if (parallel_checked) return;
    parallel_checked = true;
    const unsigned workers = pumping ? lzw::pump_workers(settings.threads) : 0;
    const bool helpers = workers >= 2;
    const unsigned threads = helpers ? workers : lzw::decode_workers(settings.threads);
    if (threads < 2 || !stream->block_mode || stream->maxbits <= lzw::INIT_BITS) return;
    try {
      parallel = std::make_unique<lzw::ParallelDecoder>(engine, stream->maxbits, threads, helpers);
    } catch (const std::bad_alloc&) {
      parallel.reset();
    }
  }

  Step done(Step step, bool more) {
    bytes_in += step.read;
    bytes_out += step.written;
    if (parallel && state != State::failed && state != State::finished) {
      const bool waiting = parallel->waiting(finishing);
      if (parallel->no_memory() && !waiting) {
        fail(Status::no_memory);
      } else if (parallel->failed()) {
        fail(Status::bad_token);
      } else {
        state = more || waiting ? State::needs_room : State::needs_input;
      }
    } else if (state != State::failed && state != State::finished) {
      // Output is waiting when it has been made, or when codes that were
      // taken in are still to be decoded.
      const bool waiting = started && (!engine.output().empty() || engine.holds_codes());
      if (started && engine.failed() && !waiting) {
        fail(Status::bad_token);
      } else {
        state = more || waiting ? State::needs_room : State::needs_input;
      }
    }
    if (parallel && (state == State::failed || state == State::finished)) parallel->wait_idle();
    step.state = state;
    return step;
  }

  // Hands out what is waiting and decodes from [p, end) while there is
  // room; returns where the input stopped.
  const std::uint8_t* convert(const std::uint8_t* p, const std::uint8_t* end,
                              std::span<std::uint8_t> output, Step& step) {
    for (;;) {
      hand_out(engine, output, step);
      const std::size_t room = output.size() - step.written;
      if (room == 0 || engine.failed()) return p;
      const std::uint8_t* const q = engine.decode(p, end, room);
      if (q == p && engine.output().empty()) return p;
      p = q;
    }
  }

  Step update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    Step step;
    if (state == State::failed || state == State::finished || finishing) {
      step.state = state;
      return step;
    }
    const std::uint8_t* p = input.data();
    const std::uint8_t* const end = p + input.size();
    // With no room, only the header is read (and no memory is sought).
    if (read_header(p, end) && !output.empty() && reserve() == Status::ok) {
      choose_parallel(false);
      if (parallel) {
        p += parallel->convert({p, end}, output, step.written, false);
      } else {
        p = convert(p, end, output, step);
      }
    }
    step.read = static_cast<std::size_t>(p - input.data());
    return done(step, p != end);
  }

  // pump(): the one-thread engine's input, had at the first such call.
  static constexpr std::size_t kPumpInput = std::size_t{64} << 10;
  static constexpr std::size_t kPumpOutput = std::size_t{256} << 10;
  std::unique_ptr<std::uint8_t[]> pump_input;

  // The rest of the stream from `in` to `out`; see Decompressor::pump().
  Status pump(Source& in, Sink& out) {
    if (state == State::failed || state == State::finished) return status;
    bool ended = finishing;
    bool read_failed = false;
    // The header a byte at a time, so that nothing after it is read here.
    while (!stream && state != State::failed) {
      std::uint8_t byte = 0;
      const std::ptrdiff_t got = ended ? 0 : in.read(&byte, 1);
      if (got == 1) {
        update({&byte, 1}, {});
        continue;
      }
      // The data ends inside the header (which the end refuses), or the
      // read failed.
      finishing = true;
      if (got != 0) {
        fail(Status::read_error);
      } else if (!header_read(header.at_end()) && state != State::failed) {
        fail(Status::not_compressed);
      }
    }
    if (state == State::failed) return status;
    finishing = true;
    if (reserve() != Status::ok) return status;
    choose_parallel(true);
    if (parallel) {
      const bool written = parallel->pump(in, out, ended, read_failed, bytes_in, bytes_out);
      if (!written) {
        fail(Status::write_error);
      } else if (parallel->no_memory() && !parallel->failed()) {
        fail(Status::no_memory);
      } else if (parallel->failed()) {
        fail(Status::bad_token);
      } else if (read_failed) {
        fail(Status::read_error);
      } else if (parallel->cut_short()) {
        fail(Status::truncated);
      } else {
        state = State::finished;
      }
      parallel->wait_idle();
      return status;
    }
    if (!pump_input) {
      pump_input.reset(new (std::nothrow) std::uint8_t[kPumpInput]);
      if (!pump_input) {
        fail(Status::no_memory);
        return status;
      }
    }
    const std::uint8_t* p = nullptr;
    const std::uint8_t* end = nullptr;
    for (;;) {
      const std::span<const std::uint8_t> waiting = engine.output();
      if (!waiting.empty()) {
        if (!out.write(waiting.data(), waiting.size())) {
          fail(Status::write_error);
          return status;
        }
        engine.take(waiting.size());
        bytes_out += waiting.size();
      }
      if (engine.failed()) {
        fail(Status::bad_token);
        return status;
      }
      if (p != end || engine.holds_codes()) {
        p = engine.decode(p, end, kPumpOutput);
        continue;
      }
      if (ended) break;
      const std::ptrdiff_t got = in.read(pump_input.get(), kPumpInput);
      if (got <= 0 || static_cast<std::size_t>(got) > kPumpInput) {
        ended = true;
        read_failed = got != 0;
      } else {
        p = pump_input.get();
        end = p + got;
        bytes_in += static_cast<std::uint64_t>(got);
      }
    }
    if (read_failed) {
      fail(Status::read_error);
    } else if (engine.cut_short()) {
      fail(Status::truncated);
    } else {
      state = State::finished;
    }
    return status;
  }

  Step finish(std::span<std::uint8_t> output) {
    Step step;
    if (state == State::failed || state == State::finished) {
      step.state = state;
      return step;
    }
    finishing = true;
    if (!stream && !header_read(header.at_end())) return done(step, false);
    if (parallel) {
      parallel->convert({}, output, step.written, true);
    } else if (started) {
      convert(nullptr, nullptr, output, step);
    }
    step = done(step, false);
    if (state == State::needs_input) {
      // Everything is out: the end of the data decides.
      if (parallel ? parallel->cut_short() : started && engine.cut_short()) {
        fail(Status::truncated);
      } else {
        state = State::finished;
      }
      if (parallel) parallel->wait_idle();
      step.state = state;
    }
    return step;
  }
};

Decompressor::Decompressor(const Settings& settings) : impl_(std::make_unique<Impl>()) {
  impl_->restart(settings);
}
Decompressor::~Decompressor() = default;
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;
void Decompressor::reset() { impl_->restart(impl_->settings); }
void Decompressor::reset(const Settings& settings) { impl_->restart(settings); }
Status Decompressor::reserve() { return impl_->reserve(); }
Step Decompressor::update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  return impl_->update(input, output);
}
Step Decompressor::finish(std::span<std::uint8_t> output) { return impl_->finish(output); }
Status Decompressor::pump(Source& in, Sink& out) { return impl_->pump(in, out); }
State Decompressor::state() const noexcept { return impl_->state; }
Status Decompressor::status() const noexcept { return impl_->status; }
std::optional<Settings> Decompressor::stream_settings() const noexcept { return impl_->stream; }
std::uint64_t Decompressor::bytes_in() const noexcept { return impl_->bytes_in; }
std::uint64_t Decompressor::bytes_out() const noexcept { return impl_->bytes_out; }
void Decompressor::keep_checkpoints(bool on) {
  impl_->engine.keep_checkpoints(on ? &impl_->checkpoints : nullptr);
}
void Decompressor::take_checkpoints(std::vector<Checkpoint>& out) {
  out.insert(out.end(), impl_->checkpoints.begin(), impl_->checkpoints.end());
  impl_->checkpoints.clear();
}

}  // namespace vossel
