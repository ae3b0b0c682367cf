// One named file's way from its name to its outcome, in two steps: its
// planning (the names, the input and its header, what stands under the
// output's name, the question, the memory and the output file) and its
// completion (the conversion and the finishing step). A run one file at a
// time takes both steps for each name in turn; one that converts several
// at once plans them in order on the run's thread and completes them on
// worker threads (programs/jobs.h).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "finish.h"
#include "report.h"
#include "state.h"
#include "tree.h"

namespace vossel::driver {

// What the planning of several files at once must be told.
struct PlanHooks {
  // The file (by identity) is the input or the output of a file in flight:
  // what it comes to is not known yet.
  std::function<bool(const platform::FileStatus&)> in_flight;
  // A file before this one is still in flight, and may yet end the run, or
  // has ended it: this one must not change anything that a roll back
  // cannot bring back.
  std::function<bool()> run_may_end_before;
  // Before the question is asked: every file before this one is done and
  // its messages are written, and this one's are written at once. False
  // when one of those files has ended the run: no question is asked.
  std::function<bool()> before_question;
};

enum class Planned {
  done,     // nothing to convert (skipped, refused, or the run ends: see `end`)
  convert,  // the output is made and the conversion may start
  retry,    // a file in flight stands in the way: plan again once it is done
};
Planned plan_file(FileJob& f, const WalkItem& item, const PlanHooks& hooks, outcome::RunEnd& end);

// The conversion and the finishing of a planned file. With `turn` (see
// outcome::Turn) and `cancel`, for a file converted while others are: once
// `cancel` is set, a file before it has ended the run, and this one is
// rolled back (its output removed, its input untouched, `rolled_back`
// set) instead of finished.
outcome::RunEnd complete_file(FileJob& f, const outcome::Turn& turn = {},
                              const std::atomic<bool>* cancel = nullptr, bool* rolled_back = nullptr);

// A file whose conversion could not have the memory it needs at some
// point on the way, where not the engine but an allocation said so: the
// same outcome as the engine's refusal of its memory.
outcome::RunEnd file_without_memory(FileJob& f);

void close_input(FileJob& f);

// Runs over run.file_list (and with --recursive what its folders hold), one
// file at a time or several at once (--jobs);
// leaves the run's outcome in run.exit_status and run.input_refused.
// Returns the exit code when a serious error ends the run on the way.
outcome::RunEnd process_file_list(Run& run);

// The overwrite question may be asked: standard error is a terminal and the
// program was not started with interrupts ignored.
bool may_ask(const Run& run);

}  // namespace vossel::driver
