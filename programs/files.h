// Converting the named files, one after another.
#pragma once

#include "state.h"

namespace vossel::driver {

// Runs over p.file_list in order; leaves the last file's status in
// p.exit_status (the run may also end inside, on a serious error).
void process_file_list(Process& p);

// The overwrite question may be asked: standard error is a terminal and the
// program was not started with interrupts ignored.
bool may_ask(const Process& p);

}  // namespace vossel::driver
