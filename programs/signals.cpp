#include "signals.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace vossel::outcome {

namespace {

std::atomic<const char*> removable_outputs[kPartialSlots] = {};
std::atomic<const char*> fault_input_name{"stdin"};
std::atomic<bool> fault_decompressing{false};

static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<bool> ending{false};
std::atomic<unsigned> final_steps{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

VOSSEL_SIGNAL_CONTEXT void remove_output_now() {
  ending.store(true);
  while (final_steps.load() != 0) {
  }
  for (std::atomic<const char*>& slot : removable_outputs)
    if (const char* name = slot.load()) platform::raw_unlink(name);
}

}  // namespace

bool install_signal_handlers(bool& background) {
  using platform::Signal;
  // A write beyond the file size limit fails, and is reported as a write
  // error, instead of ending the process with a partial output.
  bool unused = false;
  if (!platform::ignore_signal(Signal::file_size_limit, unused)) return false;
  // Termination and hang-up end the run as the interrupt does, unless they
  // were ignored from the start (nohup). Until the handler is there they
  // keep their default action, which ends the process before it has made
  // any file.
  for (const Signal s : {Signal::terminate, Signal::hang_up}) {
    bool ignored = false;
    if (!platform::signal_ignored(s, ignored)) return false;
    if (!ignored && !platform::install_handler(s, on_interrupt)) return false;
  }
  // A write to a pipe whose reader has gone (the messages of a verbose run
  // piped to head) removes the partial output too, then ends the process
  // by that signal; unless it was ignored from the start, when such a
  // write fails as a write error.
  bool pipe_ignored = false;
  if (!platform::signal_ignored(Signal::broken_pipe, pipe_ignored)) return false;
  if (!pipe_ignored && !platform::install_handler(Signal::broken_pipe, on_broken_pipe))
    return false;
  if (!platform::ignore_signal(Signal::interrupt, background)) return false;
  if (background) return true;  // stays ignored; no handler for it or the fault
  return platform::install_handler(Signal::interrupt, on_interrupt) &&
         platform::install_handler(Signal::fault, on_fault);
}

void note_partial_output(unsigned slot, const char* out_name) {
  removable_outputs[slot % kPartialSlots].store(out_name);
}

bool begin_final_step() {
  final_steps.fetch_add(1);
  if (!ending.load()) return true;
  final_steps.fetch_sub(1);
  return false;
}

void end_final_step() { final_steps.fetch_sub(1); }

void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void remove_noted_outputs() {
  for (std::atomic<const char*>& slot : removable_outputs)
    if (const char* name = slot.exchange(nullptr)) platform::raw_unlink(name);
}

void note_input(const char* in_name, bool decompressing) {
  fault_decompressing.store(decompressing);
  fault_input_name.store(in_name);
}

void forget_input(const char* in_name) {
  const char* noted = in_name;
  fault_input_name.compare_exchange_strong(noted, "stdin");
}

VOSSEL_SIGNAL_CONTEXT void on_interrupt(int) {
  remove_output_now();
  platform::raw_exit(1);
}

VOSSEL_SIGNAL_CONTEXT void on_broken_pipe(int) {
  remove_output_now();
  platform::raw_end_by(platform::Signal::broken_pipe);
}

VOSSEL_SIGNAL_CONTEXT void on_fault(int) {
  if (fault_decompressing.load()) {
    // One write, built without any library call that is unsafe here.
    static char message[4096];
    static constexpr char head[] = "unvossel: corrupt input: ";
    std::size_t n = 0;
    for (const char* s = head; *s != '\0';) message[n++] = *s++;
    const char* name = fault_input_name.load();
    while (name != nullptr && *name != '\0' && n < sizeof message - 1) message[n++] = *name++;
    message[n++] = '\n';
    platform::raw_write(platform::stderr_fd, message, n);
  }
  remove_output_now();
  platform::raw_exit(1);
}

}  // namespace vossel::outcome
