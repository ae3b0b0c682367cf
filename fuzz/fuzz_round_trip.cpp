// Compression of arbitrary data, and back.
//
// One control byte leads the input: bits 0-2 give maxbits (12 + value mod 5),
// bits 3-5 the chunking of the source and the size of the Compressor's
// pieces, bits 4-7 its room, bit 6 no header, bit 7 block mode. The rest
// (at most kMaxData bytes) is the data.
//
// Checked: the compressed bytes equal the reference compressor's; the
// status says no savings exactly when the output is larger than non-empty
// input; compressing from a source of uneven chunks, and through a
// Compressor fed in pieces into room of the sizes chosen, gives the same
// bytes and counts; and decompressing on the Codec that compressed gives
// the data back, without taking the stream for one cut short.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <vossel/vossel.h>

#include "fuzz_support.h"
#include "test_support.h"

namespace {
constexpr std::size_t kMaxData = 1 << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace vossel;
  namespace lt = vossel::lzw::test;

  fuzz::Controls controls(std::span(bytes, size));
  const std::uint8_t c = controls.take();
  std::span<const std::uint8_t> data = controls.rest();
  data = data.first(std::min(data.size(), kMaxData));

  Settings s;
  s.maxbits = 12 + (c & 7) % 5;
  s.header = (c & 0x40) == 0;
  s.block_mode = (c & 0x80) != 0;

  // New objects throughout: each reference compressor starts as a fresh
  // writer, whose filler is zero.
  Codec codec;
  std::vector<std::uint8_t> packed;
  const Result r = codec.compress(data, packed, s);
  const Status expected_status =
      !data.empty() && packed.size() > data.size() ? Status::no_savings : Status::ok;
  FUZZ_CHECK(r.status == expected_status);
  FUZZ_CHECK(r.bytes_in == data.size());
  FUZZ_CHECK(r.bytes_out == packed.size());

  lt::ReferenceCompressor reference;
  FUZZ_CHECK(packed == reference.compress(data, s));

  {
    fuzz::UnevenSource source(data, fuzz::buffer_size((c >> 3) & 7), static_cast<std::uint32_t>(size));
    std::vector<std::uint8_t> output;
    VectorSink sink(output);
    const Result streamed = vossel::compress(source, sink, s);
    FUZZ_CHECK(streamed.status == expected_status);
    FUZZ_CHECK(output == packed);
    FUZZ_CHECK(streamed.bytes_in == data.size());
    FUZZ_CHECK(streamed.bytes_out == packed.size());
  }
  {
    Compressor compressor;
    const lt::Feed feed{.piece = fuzz::buffer_size(c >> 3),
                        .room = fuzz::room_for(packed.size(), fuzz::buffer_size((c >> 4) + 1))};
    const lt::Conversion run = lt::compress_run(compressor, data, s, feed);
    FUZZ_CHECK(run.problem.empty());
    FUZZ_CHECK(run.status == expected_status);
    FUZZ_CHECK(run.output == packed);
    FUZZ_CHECK(run.bytes_in == data.size());
  }

  // Back again, on the Codec that compressed.
  std::vector<std::uint8_t> plain;
  const Result back = codec.decompress(packed, plain, s);
  FUZZ_CHECK(back.status == Status::ok);
  FUZZ_CHECK(plain.size() == data.size());
  FUZZ_CHECK(std::equal(data.begin(), data.end(), plain.begin()));
  return 0;
}
