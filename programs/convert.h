// One conversion of the current input into the current output, on the
// library's Compressor and Decompressor.
#pragma once

#include "state.h"

namespace vossel::driver {

// Decompression: reads and checks the stream header of the current input
// (unless no_header), before any output exists. Returns false, with the
// message printed, when the input is refused; a read error is left in
// p.exit_status as STATUS_READ_ERROR.
bool read_stream_header(Process& p);

// Converts the current input in the direction the settings say: gets the
// memory first, then (for named files not written to standard output)
// creates the output, then converts and writes everything out; prints the
// statistics line of verbose compression. Leaves the outcome in
// p.exit_status and, for a stream that proved cut short, p.input_truncated.
void convert(Process& p);

// Starts reading the descriptor `fd` afresh.
void attach_input(Process& p, int fd);

}  // namespace vossel::driver
