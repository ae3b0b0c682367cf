#include "outcome/finish.h"

#include <cstdio>

#include "outcome/report.h"
#include "outcome/signals.h"
#include "platform/platform.h"

namespace vossel::outcome {

namespace {

// Closes the finished output; a failing close means its data may be
// incomplete, which is a write error like any other.
void close_output(driver::Process& p) {
  const int fd = p.output_fd;
  p.output_fd = -1;
  p.output.detach();
  if (!platform::close_fd(fd)) {
    p.exit_status = STATUS_WRITE_ERROR;
    report_status(p);
  }
  note_partial_output(nullptr);
  p.partial_output = false;
}

// The input stays as it was: the output goes, whatever -K says.
void withdraw_output(driver::Process& p) {
  if (p.output_fd < 0) return;
  note_partial_output(nullptr);
  platform::close_fd(p.output_fd);
  p.output_fd = -1;
  p.output.detach();
  p.partial_output = false;
  if (!platform::remove_file(p.out_name)) platform::report_system_error(p.out_name);
}

}  // namespace

bool finish_file(driver::Process& p) {
  const driver::Settings& s = p.settings;
  const bool made_output = p.output_fd >= 0;
  if (made_output && !p.output.flush()) {
    p.exit_status = STATUS_WRITE_ERROR;
    report_status(p);
  }

  if (p.input_status_error != 0) {
    platform::report_system_error(p.in_name, p.input_status_error);
    if (made_output) close_output(p);
    return false;
  }
  const platform::FileStatus& input = p.input_status;
  if (!input.regular) {
    if (!s.verbose) std::fprintf(stderr, "%s: ", p.in_name.c_str());
    std::fprintf(stderr, " -- not a regular file: unchanged");
    p.exit_status = STATUS_OK;
    withdraw_output(p);
    return true;
  }
  if (input.links > 1) {
    if (!s.verbose) std::fprintf(stderr, "%s: ", p.in_name.c_str());
    std::fprintf(stderr, " -- has %llu other links: unchanged",
                 static_cast<unsigned long long>(input.links - 1));
    p.exit_status = STATUS_OK;
    withdraw_output(p);
    return true;
  }
  if (p.exit_status == STATUS_NO_SAVINGS && !s.force) {
    if (s.verbose) std::fprintf(stderr, " -- no savings -- file unchanged");
    withdraw_output(p);
    return false;
  }
  if (p.exit_status == STATUS_NO_MEMORY) {
    if (s.verbose) std::fprintf(stderr, " -- file unchanged");
    if (s.do_decomp) return false;
    exit_run(p, 1);
  }

  // Success. Mode and times go onto the still open output, so they reach
  // the file that was written, then the close completes it.
  if (!platform::set_mode(p.output_fd, input.mode)) platform::report_system_error(p.out_name);
  platform::set_times(p.output_fd, input);
  close_output(p);
  if (!s.keep_input) {
    if (!platform::remove_file(p.in_name)) platform::report_system_error(p.in_name);
    if (s.verbose) std::fprintf(stderr, " -- replaced with %s", p.out_name.c_str());
  } else if (s.verbose) {
    std::fprintf(stderr, " -- compressed to %s", p.out_name.c_str());
  }
  return false;
}

}  // namespace vossel::outcome
