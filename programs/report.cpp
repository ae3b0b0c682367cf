#include "report.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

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

int out_of_memory(driver::Process& p) {
  p.exit_status = STATUS_NO_MEMORY;
  (void)report_status(p);
  remove_partial_output(p);
  return STATUS_NO_MEMORY;
}

void remove_partial_output(driver::Process& p) {
  if (!p.partial_output || p.settings.keep_output_on_error) return;
  note_partial_output(nullptr);
  platform::raw_unlink(p.out_name.c_str());
  p.partial_output = false;
}

void end_process(int code) {
  std::fflush(stderr);
  std::exit(code);
}

RunEnd report_status(driver::Process& p) {
  const char* name = p.program_name.c_str();
  switch (p.exit_status) {
    case STATUS_OK:
      return std::nullopt;
    case STATUS_NO_MEMORY:
      std::fprintf(stderr,
                   p.settings.do_decomp ? "%s: not enough memory to decompress '%s'.\n"
                                        : "%s: not enough memory to compress '%s'.\n",
                   name, p.in_name.c_str());
      return std::nullopt;
    case STATUS_NO_SAVINGS:
      if (p.settings.force) p.exit_status = STATUS_OK;
      return std::nullopt;
    case STATUS_READ_ERROR:
      std::fprintf(stderr, "%s: read error on input '%s'.\n", name, p.in_name.c_str());
      remove_partial_output(p);
      return 4;
    case STATUS_WRITE_ERROR:
      std::fprintf(stderr, "%s: write error on output '%s'.\n", name, p.out_name.c_str());
      remove_partial_output(p);
      return 5;
    case STATUS_BAD_TOKEN:
      std::fprintf(stderr, "%s: file token bad in '%s'.\n", name, p.in_name.c_str());
      remove_partial_output(p);
      return 7;
    case STATUS_CANNOT_OPEN_OUTPUT:
      std::fprintf(stderr, "%s: could not open output file %s\n", name, p.out_name.c_str());
      return 1;
    case STATUS_SIGNAL_ERROR:
      std::fprintf(stderr, "%s: error setting signal interupt.\n", name);
      return 1;
  }
  std::fprintf(stderr, "%s: internal error -- illegal return value = %d.\n", name,
               static_cast<int>(p.exit_status));
  remove_partial_output(p);
  return p.exit_status;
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
  const char* sign = q < 0 ? "-" : "";
  if (q < 0) q = -q;
  char text[32];
  std::snprintf(text, sizeof text, "%s%" PRId64 ".%02" PRId64 "%%", sign, q / 100, q % 100);
  return text;
}

void print_ratio(std::FILE* stream, std::int64_t num, std::int64_t den) {
  std::fputs(ratio_text(num, den).c_str(), stream);
}

}  // namespace vossel::outcome
