/*
 * Holds the run's single Process, created on first use.
 */
#include "state.h"

#include "signals.h"

namespace vossel::driver {

Process& process() {
  static Process the_process;
  return the_process;
}

void Process::set_in_name(std::string name) {
  // The assignment may free the old text, so the handler's pointer is withdrawn first.
  outcome::note_input(nullptr, settings.do_decomp);
  in_name = std::move(name);
  outcome::note_input(in_name.c_str(), settings.do_decomp);
}

}  // namespace vossel::driver
