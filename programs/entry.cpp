#include "entry.h"

#include <cstdio>

#include "files.h"
#include "options.h"
#include "report.h"
#include "signals.h"

namespace vossel::driver {

namespace {

using outcome::exit_run;
using outcome::report_status;

// Creates the output file when named files are converted to files; in
// filter mode and with -c the engines write standard output as it is.
class Opener final : public lzw::OutputOpener {
 public:
  explicit Opener(Process& p) : p_(p) {}
  bool open_output() override {
    if (!p_.file_list_mode || p_.settings.to_stdout) return true;
    {
      // Made and recorded as the partial output in one step, as far as an
      // interrupt can tell.
      platform::InterruptGuard guard;
      const int fd = platform::create_output(p_.out_name);
      if (fd < 0) return false;
      p_.output_fd = fd;
      p_.partial_output = true;
      p_.output_status_known = platform::file_status(fd, p_.output_status) == 0;
      if (!p_.settings.keep_output_on_error) outcome::note_partial_output(p_.out_name.c_str());
    }
    if (p_.settings.verbose) std::fprintf(stderr, "%s: ", p_.in_name.c_str());
    p_.output_sink.set_fd(p_.output_fd);
    p_.output.attach(p_.output_buffer(), &p_.output_sink);
    return true;
  }

 private:
  Process& p_;
};

bool output_is_stdout(const Process& p) { return !p.file_list_mode || p.settings.to_stdout; }

[[noreturn]] void filter_mode(Process& p) {
  // Standard input first, each with the buffer of its side.
  p.input.attach(p.input_buffer(), &p.input_source);
  p.output.attach(p.output_buffer(), &p.output_sink);
  if (p.settings.do_decomp) {
    if (!read_stream_header(p)) {
      report_status(p);  // a read error ends here
      exit_run(p, 1);
    }
    run_engine(p);
    report_status(p);
    exit_run(p, reported_cut_short(p) ? 1 : p.exit_status);
  }
  run_engine(p);
  report_status(p);
  if (p.settings.verbose) std::fputc('\n', stderr);
  exit_run(p, p.exit_status);
}

}  // namespace

bool reported_cut_short(const Process& p) {
  if (!p.input_truncated) return false;
  std::fprintf(stderr, "%s: unexpected end of file\n", p.in_name.c_str());
  return true;
}

bool read_stream_header(Process& p) {
  if (p.settings.no_header) return true;
  const lzw::HeaderCheck check = lzw::read_header(p.input);
  if (p.input.error()) {
    p.exit_status = STATUS_READ_ERROR;
    return false;
  }
  switch (check.result) {
    case lzw::HeaderCheck::ok:
      p.settings.maxbits = static_cast<std::int16_t>(check.maxbits);
      p.settings.block_mode = check.block_mode;
      return true;
    case lzw::HeaderCheck::not_compressed:
      std::fprintf(stderr, "%s: not in compressed format\n", p.in_name.c_str());
      return false;
    case lzw::HeaderCheck::too_many_bits:
      std::fprintf(stderr, "%s: compressed with %d bits, can only handle %d bits\n",
                   p.in_name.c_str(), check.maxbits, lzw::MAXBITS);
      return false;
  }
  return false;
}

void run_engine(Process& p) {
  Opener opener(p);
  const lzw::StreamSettings settings = p.stream_settings();
  const lzw::Result r =
      p.settings.do_decomp
          ? lzw::decompress_stream(p.workspace, settings, p.input, p.output, &opener)
          : lzw::compress_stream(p.workspace, settings, p.input, p.output, &opener);
  p.exit_status = r.status;
  p.input_truncated = r.truncated;
  if (output_is_stdout(p) && !p.output.flush() &&
      (p.exit_status == STATUS_OK || p.exit_status == STATUS_NO_SAVINGS)) {
    p.exit_status = STATUS_WRITE_ERROR;
  }
  if (r.counted && p.exit_status != STATUS_WRITE_ERROR && p.settings.verbose &&
      !p.settings.to_stdout) {
    const auto in = static_cast<std::int64_t>(r.bytes_in);
    const auto out = static_cast<std::int64_t>(r.bytes_out);
    std::fputs("Compression: ", stderr);
    outcome::print_ratio(stderr, in - out, in);
  }
}

void run_command(int argc, char** argv) {
  Process& p = process();
  // Before anything is opened: with a standard descriptor closed, the first
  // output would get its number.
  if (!platform::open_closed_standard_descriptors()) {
    platform::report_system_error("/dev/null");
    exit_run(p, 1);
  }
  outcome::install_memory_handler();
  // The interrupt signal is ignored from the first moment; handlers follow
  // unless it was ignored already.
  if (!outcome::install_signal_handlers(p.background)) {
    p.exit_status = STATUS_SIGNAL_ERROR;
    report_status(p);
  }
  p.program_name = analyse_invocation_name(argc > 0 ? argv[0] : "vossel", p.settings);
  if (const auto code = read_options(argc, argv, p)) exit_run(p, *code);

  if (p.settings.maxbits < lzw::MINBITS || p.settings.maxbits > lzw::MAXBITS) {
    std::fprintf(stderr, "\n%s: illegal bit value, range = %d to %d\n", p.program_name.c_str(),
                 lzw::MINBITS, lzw::MAXBITS);
    exit_run(p, 1);
  }
  if (p.settings.to_stdout) p.settings.out_path.clear();
  p.set_in_name("stdin");
  p.out_name = "stdout";

  if (!p.file_list.empty()) {
    p.file_list_mode = true;
    process_file_list(p);
    // A run whose last file went well still fails when a named input could
    // not be read as asked.
    exit_run(p, p.exit_status == STATUS_OK && p.input_refused ? 1 : p.exit_status);
  }
  filter_mode(p);
}

}  // namespace vossel::driver
