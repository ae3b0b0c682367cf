// Compression of arbitrary data, and back.
//
// One control byte leads the input: bits 0-2 give maxbits (12 + value mod 5),
// bits 3-5 the chunking of the stream run, bit 6 no header, bit 7 block mode.
// The rest (at most kMaxData bytes) is the data.
//
// Checked: the compressed bytes equal the reference compressor's; the
// status says no savings exactly when the output is larger than non-empty
// input; compressing through compress_stream in uneven chunks with small
// buffers gives the same bytes; and decompressing gives the data back,
// without taking the stream for one cut short.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "common/engine.h"
#include "test_support.h"

namespace {
constexpr std::size_t kMaxData = 1 << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace vossel;
  using namespace vossel::lzw;

  fuzz::Controls controls(std::span(bytes, size));
  const std::uint8_t c = controls.take();
  std::span<const std::uint8_t> data = controls.rest();
  data = data.first(std::min(data.size(), kMaxData));

  StreamSettings s;
  s.maxbits = 12 + (c & 7) % 5;
  s.no_header = (c & 0x40) != 0;
  s.block_mode = static_cast<std::uint8_t>(c & 0x80);

  // Fresh workspaces: the filler of the last code group carries over from
  // run to run, and each reference compressor starts as a fresh writer.
  auto ws = std::make_unique<Workspace>();
  const BufferResult packed = compress_buffer(*ws, data, s);
  const ExitStatus expected_status =
      !data.empty() && packed.bytes.size() > data.size() ? STATUS_NO_SAVINGS : STATUS_OK;
  FUZZ_CHECK(packed.status == expected_status);

  lzw::test::ReferenceCompressor reference;
  FUZZ_CHECK(packed.bytes == reference.compress(data, s));

  {
    auto ws2 = std::make_unique<Workspace>();
    fuzz::UnevenSource source(data, fuzz::buffer_size((c >> 3) & 7),
                              static_cast<std::uint32_t>(size));
    std::vector<std::uint8_t> in_buffer(fuzz::buffer_size(c >> 3));
    InputStream in(in_buffer, &source);
    std::vector<std::uint8_t> output;
    VectorSink sink(output);
    std::vector<std::uint8_t> out_buffer(fuzz::buffer_size((c >> 4) + 1));
    OutputStream out(out_buffer, &sink);
    const Result r = compress_stream(*ws2, s, in, out);
    FUZZ_CHECK(out.flush());
    FUZZ_CHECK(r.status == expected_status);
    FUZZ_CHECK(output == packed.bytes);
    FUZZ_CHECK(r.bytes_in == data.size());
    FUZZ_CHECK(r.bytes_out == packed.bytes.size());
  }

  // Back again, in the workspace that compressed.
  const BufferResult plain = decompress_buffer(*ws, packed.bytes, s);
  FUZZ_CHECK(plain.status == STATUS_OK);
  FUZZ_CHECK(!plain.truncated);
  FUZZ_CHECK(plain.bytes.size() == data.size());
  FUZZ_CHECK(std::equal(data.begin(), data.end(), plain.bytes.begin()));
  return 0;
}
