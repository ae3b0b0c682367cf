#include "convert.h"

#include <cstdio>

#include "progress.h"
#include "report.h"
#include "signals.h"

namespace vossel::driver {

namespace {

// The part of the input buffer not yet converted, refilled when empty:
// empty at the end of the data, and on a read error (`failed`).
std::span<const std::uint8_t> next_input(Process& p, bool& failed) {
  if (p.input_start == p.input_end) {
    const std::ptrdiff_t got = p.input_source.read_some(p.input_buffer.data(), p.input_piece());
    p.input_start = 0;
    p.input_end = got > 0 ? static_cast<std::size_t>(got) : 0;
    failed = got < 0;
  }
  return {p.input_buffer.data() + p.input_start, p.input_end - p.input_start};
}

// Writes out what the output buffer holds; false on a write error.
bool write_output(Process& p) {
  const std::size_t n = p.output_used;
  p.output_used = 0;
  return n == 0 || p.output_sink.write_all(p.output_buffer.data(), n);
}

// Creates the output file when named files are converted to files; in
// filter mode and with -c the output is standard output as it is.
bool open_output(Process& p) {
  if (!p.file_list_mode || p.settings.to_stdout) return true;
  {
    // Made and recorded as the partial output in one step, as far as an
    // interrupt can tell.
    platform::InterruptGuard guard;
    const int fd = platform::create_output(p.out_name);
    if (fd < 0) return false;
    p.output_fd = fd;
    p.partial_output = true;
    p.output_status_known = platform::file_status(fd, p.output_status) == 0;
    if (!p.settings.keep_output_on_error) outcome::note_partial_output(p.out_name.c_str());
  }
  if (p.settings.verbose) std::fprintf(stderr, "%s: ", p.in_name.c_str());
  p.output_sink.set_fd(p.output_fd);
  return true;
}

// Feeds the whole input through `converter` into the output. Returns the
// command's status for what went wrong on the way (a read or write
// error), or STATUS_OK, after which the converter's status tells the rest.
template <class Converter>
ExitStatus run(Process& p, Converter& converter) {
  const std::size_t piece = p.output_piece();
  const auto room = [&] {
    return std::span<std::uint8_t>(p.output_buffer.data() + p.output_used, piece - p.output_used);
  };
  // Takes a step's output; whenever the buffer is full it goes out.
  const auto took = [&](const Step& step) {
    p.output_used += step.written;
    return p.output_used < piece || write_output(p);
  };
  // The status line of --progress, erased when this returns; with -v,
  // open_output() has begun the line with the name.
  Progress progress(p.settings.progress);
  progress.start(p.in_name, regular_file_size(p.input_source.fd()),
                 p.settings.verbose && p.file_list_mode && !p.settings.to_stdout);
  bool read_failed = false;
  for (;;) {
    progress.update(p.input_source.bytes_read(), converter.bytes_out());
    std::span<const std::uint8_t> input = next_input(p, read_failed);
    if (input.empty()) break;
    Step step;
    do {
      step = converter.update(input, room());
      input = input.subspan(step.read);
      p.input_start += step.read;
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
  if (!write_output(p)) return STATUS_WRITE_ERROR;
  return read_failed ? STATUS_READ_ERROR : STATUS_OK;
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

void attach_input(Process& p, int fd) {
  p.input_source.set_fd(fd);
  p.input_start = p.input_end = 0;
}

bool read_stream_header(Process& p) {
  Decompressor& d = p.decompressor();
  d.reset(p.stream_settings());
  if (p.settings.no_header) return true;
  while (!d.stream_settings() && d.state() != State::failed) {
    bool read_failed = false;
    const std::span<const std::uint8_t> input = next_input(p, read_failed);
    if (read_failed) {
      p.exit_status = STATUS_READ_ERROR;
      return false;
    }
    if (input.empty()) {
      d.finish({});
      break;
    }
    p.input_start += d.update(input, {}).read;
  }
  switch (d.status()) {
    case Status::not_compressed:
      std::fprintf(stderr, "%s: not in compressed format\n", p.in_name.c_str());
      return false;
    case Status::too_many_bits:
      std::fprintf(stderr, "%s: compressed with %d bits, can only handle %d bits\n",
                   p.in_name.c_str(), d.stream_settings()->maxbits, vossel::max_bits);
      return false;
    default:
      return true;
  }
}

void convert(Process& p) {
  p.input_truncated = false;
  p.output_used = 0;
  if (!p.file_list_mode || p.settings.to_stdout) p.output_sink.set_fd(platform::stdout_fd);
  const bool decompress = p.settings.do_decomp;
  if (!decompress) p.compressor().reset(p.stream_settings());
  // The memory first, so that a refusal leaves no output behind.
  const Status reserved = decompress ? p.decompressor().reserve() : p.compressor().reserve();
  if (reserved != Status::ok) {
    p.exit_status = command_status(reserved);
    return;
  }
  if (!open_output(p)) {
    p.exit_status = STATUS_CANNOT_OPEN_OUTPUT;
    return;
  }
  const ExitStatus io = decompress ? run(p, p.decompressor()) : run(p, p.compressor());
  const Status status = decompress ? p.decompressor().status() : p.compressor().status();
  p.exit_status = io != STATUS_OK ? io : command_status(status);
  p.input_truncated = io == STATUS_OK && status == Status::truncated;

  if (decompress || !p.settings.verbose || p.settings.to_stdout) return;
  const Compressor& c = p.compressor();
  if ((p.exit_status == STATUS_OK || p.exit_status == STATUS_NO_SAVINGS) && c.bytes_in() > 0) {
    const auto in = static_cast<std::int64_t>(c.bytes_in());
    const auto out = static_cast<std::int64_t>(c.bytes_out());
    std::fputs("Compression: ", stderr);
    outcome::print_ratio(stderr, in - out, in);
  }
}

}  // namespace vossel::driver
