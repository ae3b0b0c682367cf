#include "files.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "convert.h"
#include "entry.h"
#include "examine.h"
#include "jobs.h"
#include "naming.h"
#include "tree.h"
#include "platform/platform.h"
#include "signals.h"

namespace vossel::driver {

namespace {

// Opens the current input, or says why it is not converted. Only regular
// files are made into files (the finishing step deletes them); with -c any
// stream but a folder may be read, when named (a walk through a folder
// never reads a named pipe or a device).
bool open_current_input(FileJob& f, bool regular_only) {
  switch (platform::open_input(f.in_name, regular_only, f.input_file)) {
    case platform::InputOpen::opened:
      return true;
    case platform::InputOpen::failed:
      f.messages.system_error(f.in_name, errno);
      f.input_refused = true;
      return false;
    case platform::InputOpen::directory:
      f.messages.system_error(f.in_name, EISDIR);
      f.input_refused = true;
      return false;
    case platform::InputOpen::not_regular:
      f.messages.say("%s:  -- not a regular file: unchanged\n", f.in_name.c_str());
      return false;
  }
  return false;
}

// An output this run made from another input, found under out_name: never
// replaced, with or without -f.
bool made_by_this_run(FileJob& f, const platform::FileStatus& there) {
  const std::optional<std::string> from = f.run.made_from(there);
  if (!from) return false;
  f.messages.say("%s: %s was just made from %s -- not overwritten\n", f.in_name.c_str(),
                 f.out_name.c_str(), from->c_str());
  f.input_refused = true;
  return true;
}

// Asks on the terminal whether out_name may be replaced. The answer is read
// from the standard error handle: standard input is the file being
// converted. Only a reply beginning with a lower-case y says yes.
bool may_overwrite(FileJob& f, const PlanHooks& hooks) {
  const bool ask = may_ask(f.run);
  if (ask && hooks.before_question && !hooks.before_question()) return false;
  f.messages.say("%s already exists;", f.out_name.c_str());
  int reply = 'n';
  if (ask) {
    f.messages.say("\ndo you wish to overwrite %s (y or n)? ", f.out_name.c_str());
    std::fflush(stderr);
    int c = platform::read_answer_byte();
    if (c >= 0) reply = c;
    // Drop the rest of the line, so that a later question starts afresh.
    while (c >= 0 && c != '\n') c = platform::read_answer_byte();
    if (c == -2) f.messages.system_error("stderr", errno);
  }
  if (reply == 'y') return true;
  f.messages.say("\tnot overwritten\n");
  return false;
}

// Ends the file's line on standard error: the line that the verbose
// report, a message or the finishing step began.
outcome::RunEnd end_line(FileJob& f, const outcome::Finished& finished) {
  if (finished.end) return finished.end;
  if (f.exit_status != STATUS_OK || f.settings().verbose || finished.line_begun) f.messages.say("\n");
  return std::nullopt;
}

bool in_flight(const PlanHooks& hooks, const platform::FileStatus& file) {
  return hooks.in_flight && hooks.in_flight(file);
}

}  // namespace

void close_input(FileJob& f) {
  platform::close_input(f.input_file);
  attach_input(f, -1);
}

bool may_ask(const Run& run) { return !run.background && platform::is_terminal(platform::stderr_fd); }

Planned plan_file(FileJob& f, const WalkItem& item, const PlanHooks& hooks, outcome::RunEnd& end) {
  const Settings& s = f.settings();
  f.exit_status = STATUS_OK;
  f.saved_ext_char = 0;
  if (refused_folder(f, item)) return Planned::done;
  f.set_in_name(walk_in_name(item, s, f.saved_ext_char));
  if (!s.do_decomp && has_z_suffix(f.in_name)) {
    if (!item.in_tree || s.verbose)  // silent for a file found in a folder
      f.messages.say("%s: already has %s suffix -- no change\n", f.in_name.c_str(), "Z");
    return Planned::done;
  }

  close_input(f);
  if (!open_current_input(f, !s.to_stdout || item.in_tree)) return Planned::done;
  if (f.input_file.status_error == 0 && in_flight(hooks, f.input_file.status)) {
    close_input(f);
    return Planned::retry;
  }
  attach_input(f, f.input_file.fd);
  // --test and --list follow the stream in the file's second step.
  if (s.action != Settings::Action::convert) return Planned::convert;
  if (s.do_decomp && !read_stream_header(f)) {
    end = outcome::report_status(f);  // a read error
    if (!end) f.input_refused = true;
    return Planned::done;
  }

  f.out_name = walk_out_name(item, f.in_name, s, f.saved_ext_char);
  if (!s.to_stdout) {
    platform::FileStatus there;
    const bool output_there = platform::name_status(f.out_name, there) == 0;
    if (output_there && in_flight(hooks, there)) {
      close_input(f);
      return Planned::retry;
    }
    if (output_there && f.input_file.status_error == 0 && there.same_file_as(f.input_file.status)) {
      // The output's name leads to the input itself (a link either way):
      // replacing it would destroy the data being converted, and a failure
      // halfway would leave nothing. Not even -f overrides this.
      f.messages.say("%s: same file as %s -- no change\n", f.in_name.c_str(), f.out_name.c_str());
      f.input_refused = true;
      return Planned::done;
    }
    if (output_there && made_by_this_run(f, there)) return Planned::done;
    const bool taken = platform::exists(f.out_name);
    if (!s.overwrite && taken && !may_overwrite(f, hooks)) {
      f.input_refused = true;
      return Planned::done;
    }
    // Making the output replaces what stands under its name, which a roll
    // back cannot bring back: not while a file before this one may still
    // end the run, as this one would then never have been started.
    if (taken && hooks.run_may_end_before && hooks.run_may_end_before()) {
      close_input(f);
      return Planned::retry;
    }
  }

  if (prepare_conversion(f)) return Planned::convert;
  end = outcome::report_status(f);
  if (end) return Planned::done;
  // The memory was refused: that is the file's outcome.
  if (s.to_stdout) return Planned::done;
  end = end_line(f, outcome::finish_file(f));
  return Planned::done;
}

outcome::RunEnd complete_file(FileJob& f, const outcome::Turn& turn, const std::atomic<bool>* cancel,
                              bool* rolled_back) {
  if (f.settings().action != Settings::Action::convert) return examine_input(f);
  transfer(f, cancel);
  if (cancel != nullptr && cancel->load()) {
    // A file before this one has ended the run: as if this one had never
    // been started.
    outcome::roll_back_output(f);
    if (rolled_back != nullptr) *rolled_back = true;
    return std::nullopt;
  }
  if (const outcome::RunEnd end = outcome::report_status(f)) return end;
  if (f.settings().to_stdout) {
    if (reported_cut_short(f)) f.input_refused = true;
    return std::nullopt;
  }
  const outcome::Finished finished = outcome::finish_file(f, turn);
  if (finished.rolled_back) {
    if (rolled_back != nullptr) *rolled_back = true;
    return std::nullopt;
  }
  return end_line(f, finished);
}

outcome::RunEnd file_without_memory(FileJob& f) {
  f.exit_status = STATUS_NO_MEMORY;
  (void)outcome::report_status(f);
  if (f.settings().to_stdout) return std::nullopt;
  return end_line(f, outcome::finish_without_memory(f));
}

outcome::RunEnd process_file_list(Run& run) {
  const unsigned jobs = jobs_for(run);
  outcome::RunEnd at_once;
  if (jobs > 1 && convert_at_once(run, jobs, at_once)) return at_once;
  // One file at a time, each from its name to its outcome. The workspace's
  // buffers are not on the stack, whose growth an address space limit may
  // refuse with a fault instead of an error.
  const auto space = std::make_unique<Workspace>();
  FileJob f(run, *space);
  NameWalker walk(run.file_list, run.settings);
  while (const std::optional<WalkItem> item = walk.next()) {
    outcome::keep_memory_reserve();
    outcome::RunEnd end;
    try {
      if (plan_file(f, *item, {}, end) == Planned::convert) end = complete_file(f);
    } catch (const std::bad_alloc&) {
      end = file_without_memory(f);
    }
    run.exit_status = f.exit_status;
    run.input_refused = run.input_refused || f.input_refused;
    f.input_refused = false;
    if (end) return end;
  }
  close_input(f);
  return std::nullopt;
}

}  // namespace vossel::driver
