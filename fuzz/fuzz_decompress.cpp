// Decompression of arbitrary bytes.
//
// Four control bytes lead the input:
//   0: bit 0 set: no header (codes only); bits 1-4: output buffer size
//   1: without header: maxbits = (bits 0-4) mod 17, bit 7: block mode
//   2: bits 0-3: input buffer size, bits 4-7: largest chunk the source gives
//   3: 0xC0 and above: the source fails part way through the codes
// The rest is the stream (at most kMaxStream bytes are used, so that the
// quadratic worst case of the reference decoder stays small).
//
// Checked: the decoder ends with a status it can give for memory input;
// a refused header is refused for the right reason; output, status and
// whether the data was cut short agree with the reference decoder (a cut
// is reported only with STATUS_OK); and decoding the same bytes through
// decompress_stream, in uneven chunks, with odd buffer sizes and a workspace
// that has seen earlier streams, gives the same result. With a failing
// source the run ends in a read error (or the same bad code), not as a
// cut, and what was written is a prefix of the full output.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "common/engine.h"
#include "test_support.h"

namespace {

using namespace vossel;
using namespace vossel::lzw;

constexpr std::size_t kMaxStream = 16384;

// The header as the format defines it; a missing byte reads as 0xFF.
HeaderCheck expected_header(std::span<const std::uint8_t> data) {
  auto byte = [&](std::size_t i) -> unsigned { return i < data.size() ? data[i] : 0xFFu; };
  HeaderCheck h;
  if (byte(0) != 0x1F || byte(1) != 0x9D) {
    h.result = HeaderCheck::not_compressed;
    return h;
  }
  h.maxbits = static_cast<int>(byte(2) & 0x1F);
  h.block_mode = static_cast<std::uint8_t>(byte(2) & 0x80);
  if (h.maxbits > 16) h.result = HeaderCheck::too_many_bits;
  return h;
}

bool is_prefix(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

Workspace& shared_workspace() {
  static auto* ws = new Workspace;  // lives for the process, as the command's does
  return *ws;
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

  StreamSettings settings;
  settings.no_header = (mode & 1) != 0;
  if (settings.no_header) {
    settings.maxbits = (param & 0x1F) % 17;
    settings.block_mode = static_cast<std::uint8_t>(param & 0x80);
  }

  // The whole buffer, fresh workspace.
  auto ws = std::make_unique<Workspace>();
  const BufferResult whole = decompress_buffer(*ws, data, settings);
  FUZZ_CHECK(whole.status == STATUS_OK || whole.status == STATUS_BAD_TOKEN);
  FUZZ_CHECK(!whole.truncated || whole.status == STATUS_OK);

  std::size_t header_len = 0;
  int maxbits = settings.maxbits;
  bool block = settings.block_mode != 0;
  if (!settings.no_header) {
    const HeaderCheck h = expected_header(data);
    FUZZ_CHECK(whole.header.result == h.result);
    if (h.result != HeaderCheck::not_compressed) FUZZ_CHECK(whole.header.maxbits == h.maxbits);
    if (h.result != HeaderCheck::ok) {
      FUZZ_CHECK(whole.status == STATUS_BAD_TOKEN);
      FUZZ_CHECK(whole.bytes.empty());
    } else {
      FUZZ_CHECK(whole.header.block_mode == h.block_mode);
    }
    header_len = std::min<std::size_t>(3, data.size());
    maxbits = h.maxbits;
    block = h.block_mode != 0;
    if (h.result != HeaderCheck::ok) header_len = SIZE_MAX;
  }

  if (header_len != SIZE_MAX) {
    const lzw::test::Decoded ref =
        lzw::test::reference_decode(data.subspan(header_len), maxbits, block);
    FUZZ_CHECK(whole.status == ref.status);
    FUZZ_CHECK(whole.bytes == ref.output);
    FUZZ_CHECK(whole.truncated == ref.truncated);
  }

  // The same bytes through the stream interface.
  const std::size_t codes_len = header_len == SIZE_MAX ? 0 : data.size() - header_len;
  std::size_t fail_at = SIZE_MAX;
  if (failing >= 0xC0 && codes_len > 0)
    fail_at = header_len + static_cast<std::size_t>(failing - 0xC0) * codes_len / 64;
  fuzz::UnevenSource source(data, fuzz::buffer_size(chunking >> 4),
                            static_cast<std::uint32_t>(size) * 2654435761u, fail_at);
  std::vector<std::uint8_t> in_buffer(fuzz::buffer_size(chunking & 0x0F));
  InputStream in(in_buffer, &source);
  StreamSettings s = settings;
  if (!settings.no_header) {
    const HeaderCheck h = read_header(in);
    FUZZ_CHECK(h.result == whole.header.result);
    if (h.result != HeaderCheck::ok) return 0;
    s.maxbits = h.maxbits;
    s.block_mode = h.block_mode;
  }
  std::vector<std::uint8_t> output;
  VectorSink sink(output);
  std::vector<std::uint8_t> out_buffer(fuzz::buffer_size((mode >> 1) & 0x0F));
  OutputStream out(out_buffer, &sink);
  const Result r = decompress_stream(shared_workspace(), s, in, out);
  FUZZ_CHECK(out.flush());
  if (fail_at == SIZE_MAX) {
    FUZZ_CHECK(r.status == whole.status);
    FUZZ_CHECK(r.truncated == whole.truncated);
    FUZZ_CHECK(output == whole.bytes);
  } else {
    FUZZ_CHECK(!r.truncated);
    // The failure lies inside the codes, so only a bad code before it can
    // end the run without meeting it.
    FUZZ_CHECK(r.status == STATUS_READ_ERROR ||
               (r.status == STATUS_BAD_TOKEN && whole.status == STATUS_BAD_TOKEN));
    if (r.status == STATUS_READ_ERROR) {
      FUZZ_CHECK(is_prefix(output, whole.bytes));
    } else {
      FUZZ_CHECK(output == whole.bytes);
    }
  }
  return 0;
}
