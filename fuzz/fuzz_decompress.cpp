// Decompression of arbitrary bytes.
//
// Four control bytes lead the input:
//   0: bit 0 set: no header (codes only); bits 1-4: room for the
//      Decompressor's output
//   1: without header: maxbits = (bits 0-4) mod 17, bit 7: block mode
//   2: bits 0-3: pieces the Decompressor is fed, bits 4-7: largest chunk
//      the source gives
//   3: 0xC0 and above: the source fails part way through the codes
// The rest is the stream (at most kMaxStream bytes are used, so that the
// quadratic worst case of the reference decoder stays small).
//
// Checked: decompress() ends with a status it can give for memory input; a
// refused header is refused for the right reason, and an accepted one gives
// its settings; output and status (ok, truncated or bad_token) agree with
// the reference decoder; a Decompressor that has seen earlier inputs, fed
// in pieces into room of the sizes chosen, gives the same, keeping what it
// promises on every call; and so does a Codec kept across inputs reading a
// source of uneven chunks. With a failing source that Codec ends in a read
// error (or the same invalid code it would have met anyway), with what the
// bytes before the failure decode to.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <vossel/vossel.h>

#include "fuzz_support.h"
#include "test_support.h"

namespace {

using namespace vossel;
namespace lt = vossel::lzw::test;

constexpr std::size_t kMaxStream = 16384;

// The header as the format defines it; a missing byte reads as 0xFF.
struct Header {
  Status status = Status::ok;  // ok, not_compressed or too_many_bits
  int maxbits = 0;
  bool block_mode = false;
};
Header expected_header(std::span<const std::uint8_t> data) {
  auto byte = [&](std::size_t i) -> unsigned { return i < data.size() ? data[i] : 0xFFu; };
  Header h;
  if (byte(0) != 0x1F || byte(1) != 0x9D) {
    h.status = Status::not_compressed;
    return h;
  }
  h.maxbits = static_cast<int>(byte(2) & 0x1F);
  h.block_mode = (byte(2) & 0x80) != 0;
  if (h.maxbits > 16) h.status = Status::too_many_bits;
  return h;
}

// Both live for the process, as the command's converters do.
Decompressor& shared_decompressor() {
  static auto* d = new Decompressor;
  return *d;
}
Codec& shared_codec() {
  static auto* c = new Codec;
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Controls controls(std::span(bytes, size));
  const std::uint8_t mode = controls.take();
  const std::uint8_t param = controls.take();
  const std::uint8_t chunking = controls.take();
  const std::uint8_t failing = controls.take();
  std::span<const std::uint8_t> data = controls.rest();
  data = data.first(std::min(data.size(), kMaxStream));

  Settings settings;
  settings.header = (mode & 1) == 0;
  if (!settings.header) {
    settings.maxbits = (param & 0x1F) % 17;
    settings.block_mode = (param & 0x80) != 0;
  }

  // The whole buffer, on a Codec of its own.
  std::vector<std::uint8_t> whole;
  const Result r = vossel::decompress(data, whole, settings);
  FUZZ_CHECK(r.status == Status::ok || r.status == Status::truncated || r.status == Status::bad_token ||
             (settings.header && (r.status == Status::not_compressed || r.status == Status::too_many_bits)));
  FUZZ_CHECK(r.bytes_out == whole.size());

  std::size_t header_len = 0;
  int maxbits = settings.maxbits;
  bool block = settings.block_mode;
  if (settings.header) {
    const Header h = expected_header(data);
    if (h.status != Status::ok) {
      FUZZ_CHECK(r.status == h.status);
      FUZZ_CHECK(whole.empty());
      return 0;
    }
    FUZZ_CHECK(r.settings.maxbits == h.maxbits);
    FUZZ_CHECK(r.settings.block_mode == h.block_mode);
    header_len = 3;
    maxbits = h.maxbits;
    block = h.block_mode;
  }
  const lt::Decoded ref = lt::reference_decode(data.subspan(header_len), maxbits, block);
  FUZZ_CHECK(r.status == lt::expected_status(ref));
  FUZZ_CHECK(whole == ref.output);

  // In pieces into little room.
  const lt::Feed feed{.piece = fuzz::buffer_size(chunking & 0x0F),
                      .room = fuzz::room_for(whole.size(), fuzz::buffer_size((mode >> 1) & 0x0F))};
  const lt::Conversion run = lt::decompress_run(shared_decompressor(), data, settings, feed);
  FUZZ_CHECK(run.problem.empty());
  FUZZ_CHECK(run.status == r.status);
  FUZZ_CHECK(run.output == whole);

  // From a source of uneven chunks, which may fail inside the codes.
  const std::size_t codes_len = data.size() - header_len;
  std::size_t fail_at = SIZE_MAX;
  if (failing >= 0xC0 && codes_len > 0)
    fail_at = header_len + static_cast<std::size_t>(failing - 0xC0) * codes_len / 64;
  fuzz::UnevenSource source(data, fuzz::buffer_size(chunking >> 4),
                            static_cast<std::uint32_t>(size) * 2654435761u, fail_at);
  std::vector<std::uint8_t> output;
  VectorSink sink(output);
  const Result s = shared_codec().decompress(source, sink, settings);
  FUZZ_CHECK(s.bytes_out == output.size());
  if (fail_at == SIZE_MAX) {
    FUZZ_CHECK(s.status == r.status);
    FUZZ_CHECK(output == whole);
  } else if (s.status == Status::bad_token) {
    // An invalid code before the failure ends the run before it is met.
    FUZZ_CHECK(r.status == Status::bad_token);
    FUZZ_CHECK(output == whole);
  } else {
    FUZZ_CHECK(s.status == Status::read_error);
    FUZZ_CHECK(s.bytes_in == fail_at);
    std::vector<std::uint8_t> before;
    vossel::decompress(data.first(fail_at), before, settings);
    FUZZ_CHECK(output == before);
  }
  return 0;
}
