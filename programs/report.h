// Turning a conversion's status into its message, its exit code and the
// removal of a partial output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "state.h"

namespace vossel::outcome {

// The exit code the run ends with, when it must end now. Deep code returns
// it to run_command(), whose return value main() exits with.
using RunEnd = std::optional<int>;

// Prints the message for p.exit_status. The run goes on after STATUS_OK,
// STATUS_NO_MEMORY and STATUS_NO_SAVINGS (which becomes STATUS_OK with
// force); every other value ends it, with the partial output removed.
// The messages go to the file's.
[[nodiscard]] RunEnd report_status(driver::FileJob& f);

// Deletes the partial output, if there is one and it may be removed.
void remove_partial_output(driver::FileJob& f);

// Start-up: from here on an allocation that fails anywhere in the command
// is thrown as std::bad_alloc, with a reserve of memory given back for the
// exception itself. False when not even that reserve can be had: the run
// cannot start.
[[nodiscard]] bool install_memory_handler();
// Has the reserve again, if it is gone and can be had.
void keep_memory_reserve();
// The most that reporting a file whose memory ran out adds to its
// messages: what they keep room for while it converts on a worker thread,
// where that report must not need memory.
std::size_t no_memory_report_size(const driver::FileJob& f);

// Memory that ran out outside the conversion of a named file (an
// allocation of the command's own, or in filter mode): reported as the
// engines' refusal of memory is ("not enough memory to compress 'stdin'."),
// with the partial outputs removed. Returns the exit code, 2.
int out_of_memory(driver::Run& run);

// Ends the process with `code`, standard error flushed: from main().
[[noreturn]] void end_process(int code);

// num/den as a percentage exact to the hundredth, truncated toward zero,
// with its sign kept even when the value rounds to 0 ("-0.50%").
std::string ratio_text(std::int64_t num, std::int64_t den);

}  // namespace vossel::outcome
