#include "finish.h"

#include <cerrno>
#include <cstdio>

#include "durable.h"
#include "report.h"
#include "signals.h"
#include "platform/platform.h"

namespace vossel::outcome {

namespace {

// Closes the finished output; a failing close means its data may be
// incomplete, which is a write error like any other. A closed output is
// this run's own from then on: no later input may replace it (it is
// recorded first, so that a refusal of memory for that finds the output
// still unfinished). With --synchronous it is synced first, and a failing
// sync is a write error too.
RunEnd close_output(driver::FileJob& f, const Turn& turn) {
  if (f.output_status_known) f.run.remember_output(f.output_status, f.in_name);
  const int fd = f.output_fd;
  f.output_fd = -1;
  const bool synced = !f.settings().synchronous || durable::sync_output(fd, f.out_name);
  if (!platform::close_fd(fd) || !synced) {
    f.exit_status = STATUS_WRITE_ERROR;
    return report_status(f);
  }
  // While it waits for its turn, a signal still removes it: until then it
  // is not the file's outcome.
  if (!turn) note_partial_output(f.slot, nullptr);
  f.partial_output = false;
  return std::nullopt;
}

// Closes the output and removes it unless `keep`, before it is taken off
// the signals' list, so that a signal on the way never leaves it; a
// removal that fails is reported when `report`.
void remove_output(driver::FileJob& f, bool keep, bool report) {
  if (f.output_fd < 0) return;
  platform::close_fd(f.output_fd);
  f.output_fd = -1;
  f.partial_output = false;
  if (!keep && !platform::remove_file(f.out_name) && report) f.messages.system_error(f.out_name, errno);
  note_partial_output(f.slot, nullptr);
}

// The input stays as it was: the output goes, whatever -K says.
void withdraw_output(driver::FileJob& f) { remove_output(f, false, true); }

// The output of a conversion that stopped before its end: removed unless
// -K.
void drop_unfinished_output(driver::FileJob& f) {
  remove_output(f, f.settings().keep_output_on_error, true);
}

// Whether the file may take its outcome now that its output is complete:
// not when a file before it has ended the run meanwhile. Its output then
// goes, and its input stays, as if it had never been started.
bool my_turn(driver::FileJob& f, const Turn& turn) {
  if (!turn) return true;
  if (!turn()) {
    platform::remove_file(f.out_name);
    note_partial_output(f.slot, nullptr);
    return false;
  }
  return true;
}

// The output becomes the file's outcome: a signal leaves it from now on.
// On a worker thread (with `turn`), that and what follows it (the input's
// deletion) is one step that a signal does not cut in half.
struct Outcome {
  Outcome(driver::FileJob& f, const Turn& turn) : held(static_cast<bool>(turn)) {
    if (held && !begin_final_step()) wait_for_the_end();
    note_partial_output(f.slot, nullptr);
  }
  ~Outcome() {
    if (held) end_final_step();
  }
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;
  const bool held;
};

// An outcome that keeps the input where it would have gone: it continues
// the verbose line, or in quiet mode begins a line of its own.
void keep_input_for(driver::FileJob& f, const char* why) {
  if (f.settings().verbose) {
    f.messages.say(" -- %s", why);
  } else {
    f.messages.say("%s: %s", f.in_name.c_str(), why);
  }
  f.input_refused = true;
}

// Gives the output the input's owner where that can be done, and returns
// the permission bits for it. The set-user-ID and set-group-ID bits go
// only to a file of the same owner and group: a program must not run as
// someone else than the one who made it so.
unsigned take_owner_and_mode(const driver::FileJob& f, const platform::FileStatus& input) {
  const platform::FileStatus& made = f.output_status;
  const bool same_owner =
      (f.output_status_known && made.owner == input.owner && made.group == input.group) ||
      platform::take_owner(f.output_fd, input);
  return same_owner ? input.mode : input.mode & ~06000U;
}

}  // namespace

void roll_back_output(driver::FileJob& f) { remove_output(f, false, false); }

Finished finish_without_memory(driver::FileJob& f) {
  drop_unfinished_output(f);
  if (f.settings().verbose) f.messages.say(" -- file unchanged");
  if (f.settings().do_decomp) return {};
  return {false, 1};
}

Finished finish_file(driver::FileJob& f, const Turn& turn) {
  const driver::Settings& s = f.settings();
  const bool made_output = f.output_fd >= 0;
  // Memory that ran out after the output was begun: the output is
  // incomplete, whatever the input's status says.
  if (f.exit_status == STATUS_NO_MEMORY && made_output) return finish_without_memory(f);

  const platform::InputFile& in = f.input_file;
  if (in.status_error != 0) {
    f.messages.system_error(f.in_name, in.status_error);
    if (!made_output) return {};
    if (const RunEnd end = close_output(f, turn)) return {false, end};
    if (!my_turn(f, turn)) return {false, std::nullopt, true};
    const Outcome kept(f, turn);
    return {};
  }
  const platform::FileStatus& input = in.status;
  if (input.links > 1) {
    if (!s.verbose) f.messages.say("%s: ", f.in_name.c_str());
    f.messages.say(" -- has %llu other links: unchanged",
                   static_cast<unsigned long long>(input.links - 1));
    f.exit_status = STATUS_OK;
    withdraw_output(f);
    return {true, std::nullopt};
  }
  if (f.exit_status == STATUS_NO_SAVINGS && !s.force) {
    if (s.verbose) f.messages.say(" -- no savings -- file unchanged");
    withdraw_output(f);
    return {};
  }
  if (f.exit_status == STATUS_NO_MEMORY) return finish_without_memory(f);

  // Success. Owner, mode and times go onto the still open output, so they
  // reach the file that was written, then the close completes it.
  if (!platform::set_mode(f.output_fd, take_owner_and_mode(f, input)))
    f.messages.system_error(f.out_name, errno);
  platform::set_times(f.output_fd, input);
  if (const RunEnd end = close_output(f, turn)) return {false, end};
  if (!my_turn(f, turn)) return {false, std::nullopt, true};
  const Outcome kept(f, turn);
  if (f.input_truncated) {
    // Everything the stream held is in the output, but the stream itself
    // shows that it was cut short: the input is all there is of the rest.
    keep_input_for(f, s.keep_input ? "unexpected end of file"
                                   : "unexpected end of file -- not removed");
    return {true, std::nullopt};
  }
  if (s.keep_input) {
    if (s.verbose) f.messages.say(" -- compressed to %s", f.out_name.c_str());
    return {};
  }
  // The input goes only when the name still leads to the data that was
  // converted, all of it, unchanged since it was opened.
  if (!platform::input_unchanged(in, f.space.input_source.bytes_read())) {
    keep_input_for(f, "changed while being converted -- not removed");
    return {true, std::nullopt};
  }
  if (!platform::remove_input(in)) f.messages.system_error(f.in_name, errno);
  if (s.verbose) f.messages.say(" -- replaced with %s", f.out_name.c_str());
  return {};
}

}  // namespace vossel::outcome
