#include "entry.h"

#include <cstdio>
#include <new>

#include "convert.h"
#include "files.h"
#include "inspect.h"
#include "options.h"
#include "report.h"
#include "signals.h"

namespace vossel::driver {

namespace {

using outcome::report_status;
using outcome::RunEnd;

int filter_mode(Process& p) {
  attach_input(p, platform::stdin_fd);
  if (p.settings.action != Settings::Action::convert) return inspect_standard_input(p);
  if (p.settings.do_decomp) {
    if (!read_stream_header(p)) return report_status(p).value_or(1);  // a read error ends with 4
    convert(p);
    if (const RunEnd end = report_status(p)) return *end;
    return reported_cut_short(p) ? 1 : p.exit_status;
  }
  convert(p);
  if (const RunEnd end = report_status(p)) return *end;
  if (p.settings.verbose) std::fputc('\n', stderr);
  return p.exit_status;
}

int run(Process& p, int argc, char** argv) {
  // Before anything is opened: with a standard descriptor closed, the first
  // output would get its number.
  if (!platform::open_closed_standard_descriptors()) {
    platform::report_system_error("/dev/null");
    return 1;
  }
  // Before anything allocates (the report then has the direction of a run
  // whose options are not yet known: compression).
  if (!outcome::install_memory_handler()) return outcome::out_of_memory(p);
  // The interrupt signal is ignored from the first moment; handlers follow
  // unless it was ignored already.
  if (!outcome::install_signal_handlers(p.background)) {
    p.exit_status = STATUS_SIGNAL_ERROR;
    return report_status(p).value_or(1);
  }
  p.program_name = analyse_invocation_name(argc > 0 ? argv[0] : "vossel", p.settings);
  if (const auto code = read_options(argc, argv, p)) return *code;

  if (p.settings.maxbits < vossel::min_compress_bits || p.settings.maxbits > vossel::max_bits) {
    std::fprintf(stderr, "\n%s: illegal bit value, range = %d to %d\n", p.program_name.c_str(),
                 vossel::min_compress_bits, vossel::max_bits);
    return 1;
  }
  // --test and --list read the inputs decompression would, and make nothing.
  if (p.settings.action != Settings::Action::convert) {
    p.settings.do_decomp = true;
    p.settings.to_stdout = false;
  }
  if (p.settings.to_stdout) p.settings.out_path.clear();
  p.set_in_name("stdin");
  p.out_name = "stdout";

  if (p.file_list.empty()) return filter_mode(p);
  p.file_list_mode = true;
  if (const RunEnd end = process_file_list(p)) return *end;
  if (const RunEnd end = finish_inspection(p)) return *end;
  // A run whose last file went well still fails when a named input could
  // not be read as asked.
  return p.exit_status == STATUS_OK && p.input_refused ? 1 : p.exit_status;
}

}  // namespace

bool reported_cut_short(const Process& p) {
  if (!p.input_truncated) return false;
  std::fprintf(stderr, "%s: unexpected end of file\n", p.in_name.c_str());
  return true;
}

int run_command(int argc, char** argv) {
  Process& p = process();
  // An allocation that fails is reported where it happens to a named
  // file's conversion (the file is then left as it is, and the run goes on
  // as after the engines' refusal of their memory); anywhere else it ends
  // the run here.
  try {
    return run(p, argc, argv);
  } catch (const std::bad_alloc&) {
    return outcome::out_of_memory(p);
  }
}

}  // namespace vossel::driver
