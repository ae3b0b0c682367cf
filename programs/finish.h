// Finishing a converted named file: the output takes the input's place, or
// is withdrawn and the input stays.
#pragma once

#include <functional>

#include "report.h"
#include "state.h"

namespace vossel::outcome {

// Called once a file's output is complete and closed, when several files
// are converted at once: waits until every file before it in the run's
// order is past the point where it could end the run, and says whether
// none did. Empty: one file at a time, always the file's turn.
using Turn = std::function<bool()>;

// Called after report_status has returned for a named file converted to a
// file (not with -c). Writes out and closes the output; then, by the input's
// status and f.exit_status, either gives the output the input's owner,
// permission bits and times and deletes the input (unless kept, cut short
// or changed meanwhile), or removes the output. Gives the outcome as a
// fragment of the file's line. Says whether it began a line of its own (the
// quiet reports of an input left in place), which the caller must end even
// though the status is then STATUS_OK, whether the run ends now, and
// whether the file was rolled back because `turn` said an earlier one
// ended the run (its output removed, its input untouched).
struct Finished {
  bool line_begun = false;
  RunEnd end;  // the run ends here, with this exit code
  bool rolled_back = false;
};
Finished finish_file(driver::FileJob& f, const Turn& turn = {});

// A named file whose conversion could not have the memory it needs, before
// its output was begun or on the way: the unfinished output is removed
// (unless -K) and the input stays; " -- file unchanged" continues the
// verbose line. Decompression goes on with the next file; compression
// ends the run with exit code 1.
Finished finish_without_memory(driver::FileJob& f);

// A file that a file before it has ended the run for, as if it had never
// been started: its output, if it has one, is closed and removed, whatever
// -K says.
void roll_back_output(driver::FileJob& f);

}  // namespace vossel::outcome
