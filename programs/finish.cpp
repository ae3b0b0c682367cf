#include "finish.h"

#include <cstdio>

#include "durable.h"
#include "report.h"
#include "signals.h"
#include "platform/platform.h"

namespace vossel::outcome {

namespace {

// Closes the finished output; a failing close means its data may be
// incomplete, which is a write error like any other. A closed output is
// this run's own from then on: no later input may replace it. With
// --synchronous it is synced first, and a failing sync is a write error too.
RunEnd close_output(driver::Process& p) {
  const int fd = p.output_fd;
  p.output_fd = -1;
  const bool synced = !p.settings.synchronous || durable::sync_output(fd, p.out_name);
  if (!platform::close_fd(fd) || !synced) {
    p.exit_status = STATUS_WRITE_ERROR;
    return report_status(p);
  }
  note_partial_output(nullptr);
  p.partial_output = false;
  if (p.output_status_known)
    p.made_outputs.emplace(std::pair{p.output_status.device, p.output_status.inode}, p.in_name);
  return std::nullopt;
}

// The input stays as it was: the output goes, whatever -K says.
void withdraw_output(driver::Process& p) {
  if (p.output_fd < 0) return;
  note_partial_output(nullptr);
  platform::close_fd(p.output_fd);
  p.output_fd = -1;
  p.partial_output = false;
  if (!platform::remove_file(p.out_name)) platform::report_system_error(p.out_name);
}

// An outcome that keeps the input where it would have gone: it continues
// the verbose line, or in quiet mode begins a line of its own.
void keep_input_for(driver::Process& p, const char* why) {
  if (p.settings.verbose) {
    std::fprintf(stderr, " -- %s", why);
  } else {
    std::fprintf(stderr, "%s: %s", p.in_name.c_str(), why);
  }
  p.input_refused = true;
}

// Gives the output the input's owner where that can be done, and returns
// the permission bits for it. The set-user-ID and set-group-ID bits go
// only to a file of the same owner and group: a program must not run as
// someone else than the one who made it so.
unsigned take_owner_and_mode(const driver::Process& p, const platform::FileStatus& input) {
  const platform::FileStatus& made = p.output_status;
  const bool same_owner =
      (p.output_status_known && made.owner == input.owner && made.group == input.group) ||
      platform::take_owner(p.output_fd, input);
  return same_owner ? input.mode : input.mode & ~06000U;
}

// The output of a conversion that stopped before its end: closed, and
// removed unless -K.
void drop_unfinished_output(driver::Process& p) {
  if (p.output_fd < 0) return;
  note_partial_output(nullptr);
  platform::close_fd(p.output_fd);
  p.output_fd = -1;
  p.partial_output = false;
  if (!p.settings.keep_output_on_error && !platform::remove_file(p.out_name))
    platform::report_system_error(p.out_name);
}

}  // namespace

Finished finish_without_memory(driver::Process& p) {
  drop_unfinished_output(p);
  if (p.settings.verbose) std::fprintf(stderr, " -- file unchanged");
  if (p.settings.do_decomp) return {};
  return {false, 1};
}

Finished finish_file(driver::Process& p) {
  const driver::Settings& s = p.settings;
  const bool made_output = p.output_fd >= 0;
  // Memory that ran out after the output was begun: the output is
  // incomplete, whatever the input's status says.
  if (p.exit_status == STATUS_NO_MEMORY && made_output) return finish_without_memory(p);

  const platform::InputFile& in = p.input_file;
  if (in.status_error != 0) {
    platform::report_system_error(p.in_name, in.status_error);
    return {false, made_output ? close_output(p) : std::nullopt};
  }
  const platform::FileStatus& input = in.status;
  if (input.links > 1) {
    if (!s.verbose) std::fprintf(stderr, "%s: ", p.in_name.c_str());
    std::fprintf(stderr, " -- has %llu other links: unchanged",
                 static_cast<unsigned long long>(input.links - 1));
    p.exit_status = STATUS_OK;
    withdraw_output(p);
    return {true, std::nullopt};
  }
  if (p.exit_status == STATUS_NO_SAVINGS && !s.force) {
    if (s.verbose) std::fprintf(stderr, " -- no savings -- file unchanged");
    withdraw_output(p);
    return {};
  }
  if (p.exit_status == STATUS_NO_MEMORY) return finish_without_memory(p);

  // Success. Owner, mode and times go onto the still open output, so they
  // reach the file that was written, then the close completes it.
  if (!platform::set_mode(p.output_fd, take_owner_and_mode(p, input)))
    platform::report_system_error(p.out_name);
  platform::set_times(p.output_fd, input);
  if (const RunEnd end = close_output(p)) return {false, end};
  if (p.input_truncated) {
    // Everything the stream held is in the output, but the stream itself
    // shows that it was cut short: the input is all there is of the rest.
    keep_input_for(p, s.keep_input ? "unexpected end of file"
                                   : "unexpected end of file -- not removed");
    return {true, std::nullopt};
  }
  if (s.keep_input) {
    if (s.verbose) std::fprintf(stderr, " -- compressed to %s", p.out_name.c_str());
    return {};
  }
  // The input goes only when the name still leads to the data that was
  // converted, all of it, unchanged since it was opened.
  if (!platform::input_unchanged(in, p.input_source.bytes_read())) {
    keep_input_for(p, "changed while being converted -- not removed");
    return {true, std::nullopt};
  }
  if (!platform::remove_input(in)) platform::report_system_error(p.in_name);
  if (s.verbose) std::fprintf(stderr, " -- replaced with %s", p.out_name.c_str());
  return {};
}

}  // namespace vossel::outcome
