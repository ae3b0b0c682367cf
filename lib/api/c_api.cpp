// The C interface of include/vossel/vossel_c.h, on the public C++ API
// alone. Each handle holds its C++ object and what the C side adds: a
// failure met outside the object (settings too small, an allocation that
// threw), which holds until reset, and the checkpoints taken from the
// object and not yet copied out. No exception leaves a function here.
#include "vossel/vossel_c.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "vossel/vossel.h"

namespace {

using vossel::Status;

static_assert(VOSSEL_OK == static_cast<int>(Status::ok));
static_assert(VOSSEL_NO_SAVINGS == static_cast<int>(Status::no_savings));
static_assert(VOSSEL_NO_MEMORY == static_cast<int>(Status::no_memory));
static_assert(VOSSEL_READ_ERROR == static_cast<int>(Status::read_error));
static_assert(VOSSEL_WRITE_ERROR == static_cast<int>(Status::write_error));
static_assert(VOSSEL_BAD_TOKEN == static_cast<int>(Status::bad_token));
static_assert(VOSSEL_NOT_COMPRESSED == static_cast<int>(Status::not_compressed));
static_assert(VOSSEL_TOO_MANY_BITS == static_cast<int>(Status::too_many_bits));
static_assert(VOSSEL_BAD_SETTINGS == static_cast<int>(Status::bad_settings));
static_assert(VOSSEL_TRUNCATED == static_cast<int>(Status::truncated));
static_assert(VOSSEL_NEEDS_INPUT == static_cast<int>(vossel::State::needs_input));
static_assert(VOSSEL_NEEDS_ROOM == static_cast<int>(vossel::State::needs_room));
static_assert(VOSSEL_FINISHED == static_cast<int>(vossel::State::finished));
static_assert(VOSSEL_FAILED == static_cast<int>(vossel::State::failed));

// The size of the first vossel_settings, the smallest a caller may give.
constexpr std::size_t settings_v1_size = offsetof(vossel_settings, threads) + sizeof(unsigned);

// Whether the caller's struct holds the field at `offset`.
bool has(const vossel_settings& s, std::size_t offset, std::size_t size) {
  return s.size >= offset + size;
}

// The C++ settings for the caller's (NULL: the defaults), or nothing when
// its size is too small to be a vossel_settings.
std::optional<vossel::Settings> convert(const vossel_settings* c) {
  vossel::Settings s;
  if (c == nullptr) return s;
  if (c->size < settings_v1_size) return std::nullopt;
  s.maxbits = c->maxbits;
  s.block_mode = c->block_mode != 0;
  s.header = c->header != 0;
  s.threads = c->threads;
  return s;
}

int fill(const std::optional<vossel::Settings>& s, vossel_settings* out) {
  if (!s || out == nullptr || out->size < offsetof(vossel_settings, maxbits) + sizeof(int)) return 0;
  out->maxbits = s->maxbits;
  if (has(*out, offsetof(vossel_settings, block_mode), sizeof(int))) out->block_mode = s->block_mode;
  if (has(*out, offsetof(vossel_settings, header), sizeof(int))) out->header = s->header;
  if (has(*out, offsetof(vossel_settings, threads), sizeof(unsigned))) out->threads = s->threads;
  return 1;
}

std::span<const std::uint8_t> bytes(const std::uint8_t* p, std::size_t n) {
  return n == 0 ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(p, n);
}
std::span<std::uint8_t> room(std::uint8_t* p, std::size_t n) {
  return n == 0 ? std::span<std::uint8_t>() : std::span<std::uint8_t>(p, n);
}

void set(std::size_t* p, std::size_t value) {
  if (p != nullptr) *p = value;
}

// A whole conversion on a push object into a fixed buffer.
template <typename Converter>
int convert_all(const vossel_settings* settings, const std::uint8_t* in, std::size_t in_size,
                std::uint8_t* out, std::size_t out_capacity, std::size_t* out_size) {
  set(out_size, 0);
  const std::optional<vossel::Settings> s = convert(settings);
  if (!s) return VOSSEL_BAD_SETTINGS;
  std::size_t written = 0;
  try {
    Converter converter(*s);
    std::span<const std::uint8_t> rest = bytes(in, in_size);
    std::span<std::uint8_t> free = room(out, out_capacity);
    bool input_done = false;
    for (;;) {
      const vossel::Step step = input_done ? converter.finish(free) : converter.update(rest, free);
      rest = rest.subspan(step.read);
      free = free.subspan(step.written);
      written += step.written;
      if (step.state == vossel::State::failed || step.state == vossel::State::finished) break;
      if (step.state == vossel::State::needs_input) {
        input_done = true;
      } else if (free.empty()) {
        set(out_size, written);
        return VOSSEL_OUTPUT_TOO_SMALL;
      }
    }
    set(out_size, written);
    return static_cast<int>(converter.status());
  } catch (...) {
    set(out_size, written);
    return VOSSEL_NO_MEMORY;
  }
}

// What a handle of a push object adds to it.
template <typename Object>
struct Handle {
  Object object;
  // VOSSEL_OK, or the failure that holds until reset: bad settings size,
  // or an allocation that threw.
  int failure = VOSSEL_OK;
  std::vector<vossel::Checkpoint> checkpoints;  // taken from the object
  std::size_t copied = 0;                       // of them, copied out

  explicit Handle(const std::optional<vossel::Settings>& s)
      : object(s.value_or(vossel::Settings{})),
        failure(s ? VOSSEL_OK : VOSSEL_BAD_SETTINGS) {}

  void reset(const vossel_settings* settings) {
    checkpoints.clear();
    copied = 0;
    try {
      if (settings == nullptr) {
        // The settings it had; one whose size was refused stays refused.
        object.reset();
        if (failure != VOSSEL_BAD_SETTINGS) failure = VOSSEL_OK;
        return;
      }
      const std::optional<vossel::Settings> s = convert(settings);
      object.reset(s.value_or(vossel::Settings{}));
      failure = s ? VOSSEL_OK : VOSSEL_BAD_SETTINGS;
    } catch (...) {
      failure = VOSSEL_NO_MEMORY;
    }
  }

  int status() const { return failure != VOSSEL_OK ? failure : static_cast<int>(object.status()); }

  int step(const vossel::Step& s, std::size_t* in_used, std::size_t* out_used) {
    set(in_used, s.read);
    set(out_used, s.written);
    return static_cast<int>(s.state);
  }

  int update(const std::uint8_t* in, std::size_t in_size, std::size_t* in_used, std::uint8_t* out,
             std::size_t out_capacity, std::size_t* out_used) {
    set(in_used, 0);
    set(out_used, 0);
    if (failure != VOSSEL_OK) return VOSSEL_FAILED;
    try {
      return step(object.update(bytes(in, in_size), room(out, out_capacity)), in_used, out_used);
    } catch (...) {
      failure = VOSSEL_NO_MEMORY;
      return VOSSEL_FAILED;
    }
  }

  int finish(std::uint8_t* out, std::size_t out_capacity, std::size_t* out_used) {
    set(out_used, 0);
    if (failure != VOSSEL_OK) return VOSSEL_FAILED;
    try {
      return step(object.finish(room(out, out_capacity)), nullptr, out_used);
    } catch (...) {
      failure = VOSSEL_NO_MEMORY;
      return VOSSEL_FAILED;
    }
  }

  int state() const {
    return failure != VOSSEL_OK ? VOSSEL_FAILED : static_cast<int>(object.state());
  }

  int reserve() {
    if (failure != VOSSEL_OK) return failure;
    try {
      return static_cast<int>(object.reserve());
    } catch (...) {
      return VOSSEL_NO_MEMORY;
    }
  }

  std::size_t take(vossel_checkpoint* out, std::size_t capacity) {
    if (copied == checkpoints.size()) {
      checkpoints.clear();
      copied = 0;
    }
    try {
      object.take_checkpoints(checkpoints);
    } catch (...) {
      // Those already held are still given; the object keeps the others.
    }
    const std::size_t n = std::min(capacity, checkpoints.size() - copied);
    for (std::size_t i = 0; i < n; ++i) {
      out[i].bytes_in = checkpoints[copied + i].bytes_in;
      out[i].bytes_out = checkpoints[copied + i].bytes_out;
    }
    copied += n;
    return n;
  }
};

// Creates a handle, or NULL when its memory cannot be had.
template <typename H>
H* create(const vossel_settings* settings) noexcept {
  try {
    return new H(convert(settings));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

struct vossel_compressor : Handle<vossel::Compressor> {
  using Handle::Handle;
};
struct vossel_decompressor : Handle<vossel::Decompressor> {
  using Handle::Handle;
};
struct vossel_scanner : Handle<vossel::Scanner> {
  using Handle::Handle;
};

extern "C" {

const char* vossel_status_text(int status) {
  if (status == VOSSEL_OUTPUT_TOO_SMALL) return "the output buffer is too small";
  if (status < VOSSEL_OK || status > VOSSEL_TRUNCATED) return "unknown status";
  return vossel::describe(static_cast<Status>(status));
}

const char* vossel_version(void) { return vossel::version(); }

void vossel_settings_init(vossel_settings* settings) {
  if (settings == nullptr) return;
  const vossel::Settings s;
  *settings = vossel_settings{sizeof(vossel_settings), s.maxbits, s.block_mode ? 1 : 0,
                              s.header ? 1 : 0, s.threads};
}

// Every input byte ends at most one code, of at most 16 bits; a clear code
// adds one, and each change of width (and each clear) ends a group of
// eight codes early, whose filler is at most 15 bytes. Between two such
// ends there are at least 256 codes at 9 bits or more than 3,000 codes
// since the last clear, each of which saves more than the filler against
// 16 bits a byte; a stream on several threads ends each MiB with a clear.
// So twice the input and the header, and a margin of 1/64 and a few
// groups, are ample.
size_t vossel_compress_bound(size_t in_size, const vossel_settings* settings) {
  (void)settings;
  const std::size_t margin = in_size / 64 + 3 + 4 * 16 * 2;
  if (in_size > (SIZE_MAX - margin) / 2) return SIZE_MAX;
  return 2 * in_size + margin;
}

int vossel_compress(const vossel_settings* settings, const uint8_t* in, size_t in_size,
                    uint8_t* out, size_t out_capacity, size_t* out_size) {
  return convert_all<vossel::Compressor>(settings, in, in_size, out, out_capacity, out_size);
}

int vossel_decompress(const vossel_settings* settings, const uint8_t* in, size_t in_size,
                      uint8_t* out, size_t out_capacity, size_t* out_size) {
  return convert_all<vossel::Decompressor>(settings, in, in_size, out, out_capacity, out_size);
}

vossel_compressor* vossel_compressor_create(const vossel_settings* settings) {
  return create<vossel_compressor>(settings);
}
void vossel_compressor_free(vossel_compressor* c) { delete c; }
void vossel_compressor_reset(vossel_compressor* c, const vossel_settings* settings) {
  c->reset(settings);
}
int vossel_compressor_reserve(vossel_compressor* c) { return c->reserve(); }
int vossel_compressor_update(vossel_compressor* c, const uint8_t* in, size_t in_size,
                             size_t* in_used, uint8_t* out, size_t out_capacity,
                             size_t* out_used) {
  return c->update(in, in_size, in_used, out, out_capacity, out_used);
}
int vossel_compressor_finish(vossel_compressor* c, uint8_t* out, size_t out_capacity,
                             size_t* out_used) {
  return c->finish(out, out_capacity, out_used);
}
int vossel_compressor_state(const vossel_compressor* c) { return c->state(); }
int vossel_compressor_status(const vossel_compressor* c) { return c->status(); }
uint64_t vossel_compressor_bytes_in(const vossel_compressor* c) { return c->object.bytes_in(); }
uint64_t vossel_compressor_bytes_out(const vossel_compressor* c) { return c->object.bytes_out(); }

vossel_decompressor* vossel_decompressor_create(const vossel_settings* settings) {
  return create<vossel_decompressor>(settings);
}
void vossel_decompressor_free(vossel_decompressor* d) { delete d; }
void vossel_decompressor_reset(vossel_decompressor* d, const vossel_settings* settings) {
  d->reset(settings);
}
int vossel_decompressor_reserve(vossel_decompressor* d) { return d->reserve(); }
int vossel_decompressor_update(vossel_decompressor* d, const uint8_t* in, size_t in_size,
                               size_t* in_used, uint8_t* out, size_t out_capacity,
                               size_t* out_used) {
  return d->update(in, in_size, in_used, out, out_capacity, out_used);
}
int vossel_decompressor_finish(vossel_decompressor* d, uint8_t* out, size_t out_capacity,
                               size_t* out_used) {
  return d->finish(out, out_capacity, out_used);
}
int vossel_decompressor_state(const vossel_decompressor* d) { return d->state(); }
int vossel_decompressor_status(const vossel_decompressor* d) { return d->status(); }
uint64_t vossel_decompressor_bytes_in(const vossel_decompressor* d) {
  return d->object.bytes_in();
}
uint64_t vossel_decompressor_bytes_out(const vossel_decompressor* d) {
  return d->object.bytes_out();
}
int vossel_decompressor_stream_settings(const vossel_decompressor* d, vossel_settings* out) {
  if (d->failure == VOSSEL_BAD_SETTINGS) return 0;
  return fill(d->object.stream_settings(), out);
}
void vossel_decompressor_keep_checkpoints(vossel_decompressor* d, int on) {
  try {
    d->object.keep_checkpoints(on != 0);
  } catch (...) {
    d->failure = VOSSEL_NO_MEMORY;
  }
}
size_t vossel_decompressor_take_checkpoints(vossel_decompressor* d, vossel_checkpoint* out,
                                            size_t capacity) {
  return d->take(out, capacity);
}

vossel_scanner* vossel_scanner_create(const vossel_settings* settings) {
  return create<vossel_scanner>(settings);
}
void vossel_scanner_free(vossel_scanner* s) { delete s; }
void vossel_scanner_reset(vossel_scanner* s, const vossel_settings* settings) {
  s->reset(settings);
}
int vossel_scanner_update(vossel_scanner* s, const uint8_t* in, size_t in_size) {
  if (s->failure != VOSSEL_OK) return s->failure;
  try {
    return static_cast<int>(s->object.update(bytes(in, in_size)));
  } catch (...) {
    s->failure = VOSSEL_NO_MEMORY;
    return s->failure;
  }
}
int vossel_scanner_finish(vossel_scanner* s) {
  if (s->failure != VOSSEL_OK) return s->failure;
  try {
    return static_cast<int>(s->object.finish());
  } catch (...) {
    s->failure = VOSSEL_NO_MEMORY;
    return s->failure;
  }
}
int vossel_scanner_status(const vossel_scanner* s) { return s->status(); }
uint64_t vossel_scanner_bytes_in(const vossel_scanner* s) { return s->object.bytes_in(); }
uint64_t vossel_scanner_bytes_out(const vossel_scanner* s) { return s->object.bytes_out(); }
int vossel_scanner_stream_settings(const vossel_scanner* s, vossel_settings* out) {
  if (s->failure == VOSSEL_BAD_SETTINGS) return 0;
  return fill(s->object.stream_settings(), out);
}
size_t vossel_scanner_take_checkpoints(vossel_scanner* s, vossel_checkpoint* out,
                                       size_t capacity) {
  return s->take(out, capacity);
}

}  // extern "C"
