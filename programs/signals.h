// The interrupt and fault handlers, and what they may look at.
//
// A handler may run at any point of the main flow, also inside a buffered
// write, so it reads only values published here in atomic form and does
// nothing but write, unlink a name prepared beforehand, and _exit (or end
// by its own signal again).
#pragma once

namespace vossel::outcome {

// Start-up: ignores the file size limit signal, so that a write beyond the
// limit is a write error; gives the termination and hang-up signals the
// interrupt handler unless they were ignored already (nohup), and the
// broken pipe signal its handler unless it was ignored already; sets the
// interrupt signal to be ignored and, unless it already was (a program
// started in the background, stored in `background`), installs the
// interrupt and fault handlers. False when a disposition cannot be set.
bool install_signal_handlers(bool& background);

// The most files whose partial outputs may exist at the same time.
constexpr unsigned kPartialSlots = 64;

// The file a signal must remove, in one of kPartialSlots places (one for
// each file in flight): set while a partial output exists that may be
// removed, nullptr otherwise. The text must stay valid while set.
void note_partial_output(unsigned slot, const char* out_name);
// Removes every file noted, at once (for the end of a run that cannot go
// on, outside the handlers).
void remove_noted_outputs();

// A step of a worker thread that a signal ending the run must not cut in
// half, such as taking a file's output off the list above and deleting its
// input: once a handler has begun it waits for a step under way, and no
// step begins after it. False when the run is ending: the step must not be
// taken (and the process is about to end). Never on the thread that takes
// the signals, whose handler would wait for itself.
bool begin_final_step();
void end_final_step();
// The calling thread waits for the end of the process.
[[noreturn]] void wait_for_the_end();

// The input named by the fault report, and whether the run decompresses:
// the latest noted. The text must stay valid while set; forget_input()
// takes it back if it is still the one noted.
void note_input(const char* in_name, bool decompressing);
void forget_input(const char* in_name);

// For the interrupt, termination and hang-up signals alike: removes the
// partial output and exits with 1.
void on_interrupt(int signal_number);
// For the broken pipe signal: removes the partial output and ends the
// process by that signal, as it ends without a handler.
void on_broken_pipe(int signal_number);
void on_fault(int signal_number);

}  // namespace vossel::outcome
