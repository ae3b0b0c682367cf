// Finishing a converted named file: the output takes the input's place, or
// is withdrawn and the input stays.
#pragma once

#include "report.h"
#include "state.h"

namespace vossel::outcome {

// Called after report_status has returned for a named file converted to a
// file (not with -c). Writes out and closes the output; then, by the input's
// status and p.exit_status, either gives the output the input's owner,
// permission bits and times and deletes the input (unless kept, cut short
// or changed meanwhile), or removes the output. Prints the outcome as a
// fragment of the file's line. Says whether it began a line of its own (the
// quiet reports of an input left in place), which the caller must end even
// though the status is then STATUS_OK, and whether the run ends now.
struct Finished {
  bool line_begun = false;
  RunEnd end;  // the run ends here, with this exit code
};
Finished finish_file(driver::Process& p);

// A named file whose conversion could not have the memory it needs, before
// its output was begun or on the way: the unfinished output is removed
// (unless -K) and the input stays; " -- file unchanged" continues the
// verbose line. Decompression goes on with the next file; compression
// ends the run with exit code 1.
Finished finish_without_memory(driver::Process& p);

}  // namespace vossel::outcome
