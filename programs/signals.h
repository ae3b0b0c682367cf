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

// The file a signal must remove: set while a partial output exists that may
// be removed, nullptr otherwise. The text must stay valid while set.
void note_partial_output(const char* out_name);

// The input named by the fault report, and whether the run decompresses.
// The text must stay valid while set.
void note_input(const char* in_name, bool decompressing);

// For the interrupt, termination and hang-up signals alike: removes the
// partial output and exits with 1.
void on_interrupt(int signal_number);
// For the broken pipe signal: removes the partial output and ends the
// process by that signal, as it ends without a handler.
void on_broken_pipe(int signal_number);
void on_fault(int signal_number);

}  // namespace vossel::outcome
