#include "report.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <limits>
#include <new>

#include "signals.h"

namespace vossel::outcome {

namespace {

// Memory set aside and given back when an allocation fails, so that the
// failure can be thrown as std::bad_alloc even where the runtime had no
// memory for its own reserve of exceptions when the process started (it
// needs less than this). Below the size malloc takes from the system
// directly, so that what is freed serves small requests.
constexpr std::size_t kReserve = std::size_t{96} << 10;
std::atomic<void*> reserve{nullptr};

// operator new's handler, on any thread: the failure is thrown, to be
// reported where it happened.
void on_no_memory() {
  if (void* held = reserve.exchange(nullptr)) std::free(held);
  throw std::bad_alloc();
}

}  // namespace

bool install_memory_handler() {
  keep_memory_reserve();
  if (reserve.load() == nullptr) return false;
  std::set_new_handler(on_no_memory);
  return true;
}

void keep_memory_reserve() {
  if (reserve.load() != nullptr) return;
  void* held = std::malloc(kReserve);
  void* none = nullptr;
  if (held != nullptr && !reserve.compare_exchange_strong(none, held)) std::free(held);
}

int out_of_memory(driver::Run& run) {
  std::fprintf(stderr,
               run.settings.do_decomp ? "%s: not enough memory to decompress '%s'.\n"
                                      : "%s: not enough memory to compress '%s'.\n",
               run.program_name.c_str(), "stdin");
  remove_noted_outputs();
  return STATUS_NO_MEMORY;
}

void remove_partial_output(driver::FileJob& f) {
  if (!f.partial_output || f.settings().keep_output_on_error) return;
  note_partial_output(f.slot, nullptr);
  platform::raw_unlink(f.out_name.c_str());
  f.partial_output = false;
}

void end_process(int code) {
  std::fflush(stderr);
  std::exit(code);
}

std::size_t no_memory_report_size(const driver::FileJob& f) {
  // The report, " -- file unchanged" and the end of the line.
  return f.run.program_name.size() + f.in_name.size() + 96;
}

RunEnd report_status(driver::FileJob& f) {
  const char* name = f.run.program_name.c_str();
  driver::Messages& m = f.messages;
  switch (f.exit_status) {
    case STATUS_OK:
      return std::nullopt;
    case STATUS_NO_MEMORY:
      m.say(f.settings().do_decomp ? "%s: not enough memory to decompress '%s'.\n"
                                   : "%s: not enough memory to compress '%s'.\n",
            name, f.in_name.c_str());
      return std::nullopt;
    case STATUS_NO_SAVINGS:
      if (f.settings().force) f.exit_status = STATUS_OK;
      return std::nullopt;
    case STATUS_READ_ERROR:
      m.say("%s: read error on input '%s'.\n", name, f.in_name.c_str());
      remove_partial_output(f);
      return 4;
    case STATUS_WRITE_ERROR:
      m.say("%s: write error on output '%s'.\n", name, f.out_name.c_str());
      remove_partial_output(f);
      return 5;
    case STATUS_BAD_TOKEN:
      m.say("%s: file token bad in '%s'.\n", name, f.in_name.c_str());
      remove_partial_output(f);
      return 7;
    case STATUS_CANNOT_OPEN_OUTPUT:
      m.say("%s: could not open output file %s\n", name, f.out_name.c_str());
      return 1;
    case STATUS_SIGNAL_ERROR:
      m.say("%s: error setting signal interupt.\n", name);
      return 1;
  }
  m.say("%s: internal error -- illegal return value = %d.\n", name, static_cast<int>(f.exit_status));
  remove_partial_output(f);
  return f.exit_status;
}

std::string ratio_text(std::int64_t num, std::int64_t den) {
  // Exact in 64 bits: split num so that the remainder times 10000 cannot
  // overflow for any den up to 2^63 / 10000 (900 TB).
  constexpr std::int64_t scale = 10000;
  std::int64_t q = num / den * scale;
  const std::int64_t rest = num % den;
  if (rest <= std::numeric_limits<std::int64_t>::max() / scale &&
      rest >= std::numeric_limits<std::int64_t>::min() / scale) {
    q += rest * scale / den;
  } else {
    q += static_cast<std::int64_t>(static_cast<long double>(rest) * scale / static_cast<long double>(den));
  }
  std::string text;
  if (q < 0) {
    text = "-";
    q = -q;
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%" PRId64 ".%02" PRId64 "%%", q / 100, q % 100);
  return text + digits;
}

}  // namespace vossel::outcome
