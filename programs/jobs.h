// Several named files converted at the same time (--jobs), with the outcome
// of a run that converts them one after another: the same files converted,
// kept and deleted, the same messages in the same order, the same exit
// code.
//
// The run's thread plans the files in their order (programs/files.h):
// everything up to the creation of the output, the overwrite question
// included, so that what a file finds under its names is what it would
// find one file at a time. A file whose input or output is a file still in
// flight waits until every file in flight is done, and so does one whose
// output replaces a file already there (no roll back brings that back).
// Before a question, every file before it is done and its messages are
// written. Worker threads convert and finish the files; each file's
// messages are held, and the run's thread writes them in the files' order
// as the files are done.
//
// A file that ends the run (a read or write error, an invalid code, an
// output that cannot be made) ends it as it would one file at a time: the
// files after it are not started, and those already in flight are rolled
// back (their outputs removed, their inputs untouched), for which a file
// deletes its input only once every file before it is past the point where
// it could end the run.
#pragma once

#include "report.h"
#include "state.h"

namespace vossel::driver {

// The files converted at once: 1 with -c (whose streams follow one another
// on standard output) and for a single name; otherwise --jobs, where 0 or
// none is one for each core.
unsigned jobs_for(const Run& run);

// Converts run.file_list with up to `jobs` files in flight, and sets `end`
// when a file ends the run. False, with nothing done, when not even two
// worker threads could be had: the files are then converted one at a time.
bool convert_at_once(Run& run, unsigned jobs, outcome::RunEnd& end);

}  // namespace vossel::driver
