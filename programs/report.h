// Turning a conversion's status into its message, its exit code and the
// removal of a partial output.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state.h"

namespace vossel::outcome {

// Prints the message for p.exit_status. Returns for STATUS_OK,
// STATUS_NO_MEMORY and STATUS_NO_SAVINGS (which becomes STATUS_OK with
// force); ends the process for every other value.
void report_status(driver::Process& p);

// Deletes the partial output, if there is one and it may be removed.
void remove_partial_output(driver::Process& p);

// Start-up: from here on an allocation that fails anywhere in the command
// ends the run as the engines' refusal of memory is reported ("not enough
// memory to compress 'NAME'."), with the partial output removed and exit
// code 2. Reporting from operator new's handler works where the heap cannot
// grow at all, when not even the exception for the failure could be made.
void install_memory_handler();

// Ends the process: writes out what standard output still holds, then exits.
[[noreturn]] void exit_run(driver::Process& p, int code);

// Writes num/den as a percentage exact to the hundredth, truncated toward
// zero, with its sign kept even when the value rounds to 0 ("-0.50%").
void print_ratio(std::FILE* stream, std::int64_t num, std::int64_t den);

}  // namespace vossel::outcome
