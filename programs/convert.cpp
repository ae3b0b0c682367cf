#include "convert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "progress.h"
#include "report.h"
#include "signals.h"

namespace vossel::driver {

namespace {

// The part of the input buffer not yet converted, refilled when empty:
// empty at the end of the data, and on a read error (`failed`).
std::span<const std::uint8_t> next_input(FileJob& f, bool& failed) {
  Workspace& w = f.space;
  if (w.input_start == w.input_end) {
    const std::ptrdiff_t got = w.input_source.read_some(w.input_buffer.data(), f.input_piece());
    w.input_start = 0;
    w.input_end = got > 0 ? static_cast<std::size_t>(got) : 0;
    failed = got < 0;
  }
  return {w.input_buffer.data() + w.input_start, w.input_end - w.input_start};
}

// Writes out what the output buffer holds; false on a write error.
bool write_output(Workspace& w) {
  const std::size_t n = w.output_used;
  w.output_used = 0;
  return n == 0 || w.output_sink.write_all(w.output_buffer.data(), n);
}

// Creates the output file when named files are converted to files; in
// filter mode and with -c the output is standard output as it is.
bool open_output(FileJob& f) {
  if (!f.run.file_list_mode || f.settings().to_stdout) return true;
  {
    // Made and recorded as the partial output in one step, as far as an
    // interrupt can tell.
    platform::InterruptGuard guard;
    const int fd = platform::create_output(f.out_name);
    if (fd < 0) return false;
    f.output_fd = fd;
    f.partial_output = true;
    f.output_status_known = platform::file_status(fd, f.output_status) == 0;
    if (!f.settings().keep_output_on_error) outcome::note_partial_output(f.slot, f.out_name.c_str());
  }
  if (f.settings().verbose) f.messages.say("%s: ", f.in_name.c_str());
  f.space.output_sink.set_fd(f.output_fd);
  return true;
}

// Feeds the whole input through `converter` into the output. Returns the
// command's status for what went wrong on the way (a read or write
// error), or STATUS_OK, after which the converter's status tells the rest.
template <class Converter>
ExitStatus run(FileJob& f, Converter& converter, const std::atomic<bool>* stop) {
  Workspace& w = f.space;
  const std::size_t piece = f.output_piece();
  const auto room = [&] {
    return std::span<std::uint8_t>(w.output_buffer.data() + w.output_used, piece - w.output_used);
  };
  // Takes a step's output; whenever the buffer is full it goes out.
  const auto took = [&](const Step& step) {
    w.output_used += step.written;
    return w.output_used < piece || write_output(w);
  };
  // The status line of --progress, erased when this returns; with -v,
  // open_output() has begun the line with the name. Not for a file whose
  // messages are held while others are converted too, and without it
  // nothing is looked up for it (not even the input's size).
  const bool shown = f.settings().progress && !f.messages.held();
  Progress progress(shown);
  if (shown)
    progress.start(f.in_name, regular_file_size(w.input_source.fd()),
                   f.settings().verbose && f.run.file_list_mode && !f.settings().to_stdout);
  bool read_failed = false;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return STATUS_WRITE_ERROR;
    progress.update(w.input_source.bytes_read(), converter.bytes_out());
    std::span<const std::uint8_t> input = next_input(f, read_failed);
    if (input.empty()) break;
    Step step;
    do {
      step = converter.update(input, room());
      input = input.subspan(step.read);
      w.input_start += step.read;
      if (!took(step)) return STATUS_WRITE_ERROR;
    } while (step.state == State::needs_room);
    if (step.state == State::failed) break;
  }
  // What was read before a failed read is converted and written all the
  // same; the run then ends with the read error.
  for (;;) {
    const Step step = converter.finish(room());
    if (!took(step)) return STATUS_WRITE_ERROR;
    if (step.state != State::needs_room) break;
  }
  if (!write_output(w)) return STATUS_WRITE_ERROR;
  return read_failed ? STATUS_READ_ERROR : STATUS_OK;
}

// Decompression's source: the input buffered after the header first, then
// the input descriptor, read straight into the decompressor's memory. Stops
// the run (as a failed read) once `stop` is set, and draws --progress
// before each read.
class InputReader final : public Source {
 public:
  InputReader(FileJob& f, const std::atomic<bool>* stop, Progress& progress,
              const std::atomic<std::uint64_t>& written)
      : f_(f), stop_(stop), progress_(progress), written_(written) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t size) override {
    Workspace& w = f_.space;
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
      stopped = true;
      return -1;
    }
    progress_.update(w.input_source.bytes_read(), written_.load(std::memory_order_relaxed));
    if (w.input_start != w.input_end) {
      const std::size_t n = std::min(size, w.input_end - w.input_start);
      std::memcpy(buffer, w.input_buffer.data() + w.input_start, n);
      w.input_start += n;
      return static_cast<std::ptrdiff_t>(n);
    }
    return w.input_source.read_some(buffer, size);
  }
  bool stopped = false;

 private:
  FileJob& f_;
  const std::atomic<bool>* stop_;
  Progress& progress_;
  const std::atomic<std::uint64_t>& written_;
};

// Its sink: the output descriptor, written straight from the
// decompressor's buffers; refuses once `stop` is set.
class OutputWriter final : public Sink {
 public:
  OutputWriter(Workspace& w, const std::atomic<bool>* stop) : w_(w), stop_(stop) {}
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
      stopped = true;
      return false;
    }
    if (!w_.output_sink.write_all(bytes, size)) return false;
    written.fetch_add(size, std::memory_order_relaxed);
    return true;
  }
  bool stopped = false;
  // Counted on the thread that writes, which may not be the one that
  // reads and draws the progress.
  std::atomic<std::uint64_t> written{0};

 private:
  Workspace& w_;
  const std::atomic<bool>* stop_;
};

// Decompresses the rest of the input (its header read) into the output,
// with no buffer of the command's in between. Returns as run() does, and
// the decompressor's status.
ExitStatus run_decompression(FileJob& f, Decompressor& d, const std::atomic<bool>* stop, Status& status) {
  Workspace& w = f.space;
  const bool shown = f.settings().progress && !f.messages.held();
  Progress progress(shown);
  if (shown)
    progress.start(f.in_name, regular_file_size(w.input_source.fd()),
                   f.settings().verbose && f.run.file_list_mode && !f.settings().to_stdout);
  OutputWriter out(w, stop);
  InputReader in(f, stop, progress, out.written);
  status = d.pump(in, out);
  if (in.stopped || out.stopped || status == Status::write_error) return STATUS_WRITE_ERROR;
  return status == Status::read_error ? STATUS_READ_ERROR : STATUS_OK;
}

ExitStatus command_status(Status s) {
  switch (s) {
    case Status::ok:
    case Status::truncated: return STATUS_OK;
    case Status::no_savings: return STATUS_NO_SAVINGS;
    case Status::no_memory: return STATUS_NO_MEMORY;
    case Status::read_error: return STATUS_READ_ERROR;
    case Status::write_error: return STATUS_WRITE_ERROR;
    // A refused header is reported before the conversion; an invalid code
    // is what is left.
    case Status::bad_token:
    case Status::not_compressed:
    case Status::too_many_bits:
    case Status::bad_settings: break;
  }
  return STATUS_BAD_TOKEN;
}

}  // namespace

void attach_input(FileJob& f, int fd) {
  f.space.input_source.set_fd(fd);
  f.space.input_start = f.space.input_end = 0;
}

bool read_stream_header(FileJob& f) {
  Decompressor& d = f.space.decompressor();
  d.reset(f.stream_settings());
  if (f.settings().no_header) return true;
  while (!d.stream_settings() && d.state() != State::failed) {
    bool read_failed = false;
    const std::span<const std::uint8_t> input = next_input(f, read_failed);
    if (read_failed) {
      f.exit_status = STATUS_READ_ERROR;
      return false;
    }
    if (input.empty()) {
      d.finish({});
      break;
    }
    f.space.input_start += d.update(input, {}).read;
  }
  switch (d.status()) {
    case Status::not_compressed:
      f.messages.say("%s: not in compressed format\n", f.in_name.c_str());
      return false;
    case Status::too_many_bits:
      f.messages.say("%s: compressed with %d bits, can only handle %d bits\n", f.in_name.c_str(),
                     d.stream_settings()->maxbits, vossel::max_bits);
      return false;
    default:
      return true;
  }
}

bool prepare_conversion(FileJob& f) {
  f.input_truncated = false;
  f.space.output_used = 0;
  if (!f.run.file_list_mode || f.settings().to_stdout) f.space.output_sink.set_fd(platform::stdout_fd);
  const bool decompress = f.settings().do_decomp;
  // The memory first, so that a refusal leaves no output behind. The
  // compressor's is had once for the workspace; each file's start (which
  // empties its tables) comes with the conversion, on the thread that
  // converts.
  Status reserved = Status::ok;
  if (decompress) {
    reserved = f.space.decompressor().reserve();
  } else if (!f.space.compressor_reserved) {
    f.space.compressor().reset(f.stream_settings());
    reserved = f.space.compressor().reserve();
    f.space.compressor_reserved = reserved == Status::ok;
  }
  if (reserved != Status::ok) {
    f.exit_status = command_status(reserved);
    return false;
  }
  if (!open_output(f)) {
    f.exit_status = STATUS_CANNOT_OPEN_OUTPUT;
    return false;
  }
  return true;
}

void transfer(FileJob& f, const std::atomic<bool>* stop) {
  const bool decompress = f.settings().do_decomp;
  Workspace& w = f.space;
  if (!decompress) {
    w.compressor().reset(f.stream_settings());
    // Nothing is allocated here: the memory is the workspace's already.
    if (const Status reserved = w.compressor().reserve(); reserved != Status::ok) {
      f.exit_status = command_status(reserved);
      return;
    }
  }
  Status status = Status::ok;
  const ExitStatus io = decompress ? run_decompression(f, w.decompressor(), stop, status)
                                   : run(f, w.compressor(), stop);
  if (!decompress) status = w.compressor().status();
  f.exit_status = io != STATUS_OK ? io : command_status(status);
  f.input_truncated = io == STATUS_OK && status == Status::truncated;

  if (decompress || !f.settings().verbose || f.settings().to_stdout) return;
  const Compressor& c = w.compressor();
  if ((f.exit_status == STATUS_OK || f.exit_status == STATUS_NO_SAVINGS) && c.bytes_in() > 0) {
    const auto in = static_cast<std::int64_t>(c.bytes_in());
    const auto out = static_cast<std::int64_t>(c.bytes_out());
    f.messages.say("Compression: %s", outcome::ratio_text(in - out, in).c_str());
  }
}

void convert(FileJob& f) {
  if (prepare_conversion(f)) transfer(f);
}

}  // namespace vossel::driver
