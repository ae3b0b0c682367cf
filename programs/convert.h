// One conversion of a file's input into its output, on the library's
// Compressor and Decompressor.
#pragma once

#include <atomic>

#include "state.h"

namespace vossel::driver {

// Decompression: reads and checks the stream header of the job's input
// (unless no_header), before any output exists. Returns false, with the
// message given, when the input is refused; a read error is left in
// f.exit_status as STATUS_READ_ERROR.
bool read_stream_header(FileJob& f);

// The conversion's first half: gets the memory, then (for named files not
// written to standard output) creates the output. False, with the status
// in f.exit_status, when the conversion cannot start.
bool prepare_conversion(FileJob& f);
// Its second half: converts and writes everything out; gives the
// statistics line of verbose compression. Leaves the outcome in
// f.exit_status and, for a stream that proved cut short, f.input_truncated.
// With `stop`, it ends early, as after a write error, once that is set: the
// run has ended before this file's turn.
void transfer(FileJob& f, const std::atomic<bool>* stop = nullptr);
// Both halves.
void convert(FileJob& f);

// Starts reading the descriptor `fd` afresh.
void attach_input(FileJob& f, int fd);

}  // namespace vossel::driver
