// The command's entry: start-up, options, then filter mode or the named
// files.
#pragma once

#include "state.h"

namespace vossel::driver {

// Runs the command and ends the process with its exit code.
[[noreturn]] void run_command(int argc, char** argv);

// One engine run on p.input and p.output in the direction the settings
// say, with the statistics line of verbose compression; leaves the outcome
// in p.exit_status. When the output is standard output, it is flushed here
// so that a failing final write is reported as a write error.
void run_engine(Process& p);

// After a decompression to standard output: when its stream proved cut
// short, says so ("NAME: unexpected end of file") and returns true.
bool reported_cut_short(const Process& p);

// Reads and checks the stream header of p.input into p.settings (unless
// no_header). Returns false, with the message printed, when the input is
// refused; a read error is left in p.exit_status as STATUS_READ_ERROR.
bool read_stream_header(Process& p);

}  // namespace vossel::driver
