// The command's entry: start-up, options, then filter mode or the named
// files.
#pragma once

#include "state.h"

namespace vossel::driver {

// Runs the command; returns the exit code it ends with.
int run_command(int argc, char** argv);

// After a decompression to standard output: when its stream proved cut
// short, says so ("NAME: unexpected end of file") and returns true.
bool reported_cut_short(FileJob& f);

}  // namespace vossel::driver
