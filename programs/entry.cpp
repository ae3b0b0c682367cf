#include "entry.h"

#include <cstdio>
#include <memory>
#include <new>

#include "convert.h"
#include "files.h"
#include "examine.h"
#include "options.h"
#include "report.h"
#include "signals.h"

namespace vossel::driver {

namespace {

using outcome::report_status;
using outcome::RunEnd;

// The one conversion of standard input into standard output.
int filter_mode(Run& run) {
  const auto space = std::make_unique<Workspace>();  // not on the stack: see process_file_list
  FileJob f(run, *space);
  attach_input(f, platform::stdin_fd);
  if (run.settings.action != Settings::Action::convert) return examine_standard_input(f);
  if (run.settings.do_decomp) {
    if (!read_stream_header(f)) return report_status(f).value_or(1);  // a read error ends with 4
    convert(f);
    if (const RunEnd end = report_status(f)) return *end;
    return reported_cut_short(f) ? 1 : f.exit_status;
  }
  convert(f);
  if (const RunEnd end = report_status(f)) return *end;
  if (run.settings.verbose) std::fputc('\n', stderr);
  return f.exit_status;
}

int run_with(Run& run, int argc, char** argv) {
  // Before anything is opened: with a standard descriptor closed, the first
  // output would get its number.
  if (!platform::open_closed_standard_descriptors()) {
    platform::report_system_error("/dev/null");
    return 1;
  }
  // Before anything allocates (the report then has the direction of a run
  // whose options are not yet known: compression).
  if (!outcome::install_memory_handler()) return outcome::out_of_memory(run);
  // The interrupt signal is ignored from the first moment; handlers follow
  // unless it was ignored already.
  if (!outcome::install_signal_handlers(run.background)) {
    std::fprintf(stderr, "%s: error setting signal interupt.\n", run.program_name.c_str());
    return 1;
  }
  run.program_name = analyse_invocation_name(argc > 0 ? argv[0] : "vossel", run.settings);
  if (const auto code = read_options(argc, argv, run)) return *code;

  if (run.settings.maxbits < vossel::min_compress_bits || run.settings.maxbits > vossel::max_bits) {
    std::fprintf(stderr, "\n%s: illegal bit value, range = %d to %d\n", run.program_name.c_str(),
                 vossel::min_compress_bits, vossel::max_bits);
    return 1;
  }
  // --test and --list read the inputs decompression would, and make nothing.
  if (run.settings.action != Settings::Action::convert) {
    run.settings.do_decomp = true;
    run.settings.to_stdout = false;
  }
  if (run.settings.to_stdout) run.settings.out_path.clear();

  if (run.file_list.empty()) return filter_mode(run);
  run.file_list_mode = true;
  if (const RunEnd end = process_file_list(run)) return *end;
  if (const RunEnd end = finish_examining(run)) return *end;
  // A run whose last file went well still fails when a named input could
  // not be read as asked.
  return run.exit_status == STATUS_OK && run.input_refused ? 1 : run.exit_status;
}

}  // namespace

bool reported_cut_short(FileJob& f) {
  if (!f.input_truncated) return false;
  f.messages.say("%s: unexpected end of file\n", f.in_name.c_str());
  return true;
}

int run_command(int argc, char** argv) {
  Run& run = the_run();
  // An allocation that fails is reported where it happens to a named
  // file's conversion (the file is then left as it is, and the run goes on
  // as after the engines' refusal of their memory); anywhere else it ends
  // the run here.
  try {
    return run_with(run, argc, argv);
  } catch (const std::bad_alloc&) {
    return outcome::out_of_memory(run);
  }
}

}  // namespace vossel::driver
