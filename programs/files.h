// Converting the named files, one after another.
#pragma once

#include "report.h"
#include "state.h"

namespace vossel::driver {

// Runs over p.file_list in order; leaves the last file's status in
// p.exit_status. Returns the exit code when a serious error ends the run on
// the way.
outcome::RunEnd process_file_list(Process& p);

// The overwrite question may be asked: standard error is a terminal and the
// program was not started with interrupts ignored.
bool may_ask(const Process& p);

}  // namespace vossel::driver
