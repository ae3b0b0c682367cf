// The push objects fed in pieces of changing sizes into room of changing
// sizes, against the pull functions.
//
// Four control bytes lead the input:
//   0: bits 0-4: maxbits, for decompression without header (value mod 17)
//      and for compression (12 + value mod 5); bit 5: block mode; bit 6: no
//      header
//   1, 2: the seed of the piece and room sizes (0: each the largest)
//   3: bits 0-3: the largest piece, bits 4-7: the largest room
// The rest (at most kMaxData bytes) is the data.
//
// Checked, with each size drawn from 1 up to the largest: a Decompressor
// that has seen earlier inputs, fed the data, gives the output, status and
// counts of decompress() and the stream settings of its header; a
// Compressor gives the bytes, status and counts of compress(); the
// Decompressor gives the data back from them; and every call keeps what
// the objects promise (test_support's runs: no call writes more than its
// room or reads more than its piece, nothing waits behind needs_input,
// every call that asks for another makes progress, nothing happens after
// the end).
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

// Small, so that a stream of a few hundred self-referring codes in room of
// one byte stays quick.
constexpr std::size_t kMaxData = 4096;

// Both live for the process, as the command's converters do.
Decompressor& shared_decompressor() {
  static auto* d = new Decompressor;
  return *d;
}
Compressor& shared_compressor() {
  static auto* c = new Compressor;
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Controls controls(std::span(bytes, size));
  const std::uint8_t mode = controls.take();
  const std::uint32_t seed = controls.take() | std::uint32_t{controls.take()} << 8;
  const std::uint8_t sizes = controls.take();
  std::span<const std::uint8_t> data = controls.rest();
  data = data.first(std::min(data.size(), kMaxData));

  const bool block = (mode & 0x20) != 0;
  const bool header = (mode & 0x40) == 0;
  Settings unpack;
  unpack.header = header;
  if (!header) {
    unpack.maxbits = (mode & 0x1F) % 17;
    unpack.block_mode = block;
  }
  Settings pack;
  pack.maxbits = 12 + (mode & 0x1F) % 5;
  pack.block_mode = block;
  pack.header = header;
  const auto feed = [&](std::size_t output) {
    return lt::Feed{.piece = fuzz::buffer_size(sizes & 0x0F),
                    .room = fuzz::room_for(output, fuzz::buffer_size(sizes >> 4)),
                    .seed = seed};
  };

  // The data as a stream.
  {
    std::vector<std::uint8_t> pulled;
    const Result r = vossel::decompress(data, pulled, unpack);
    const lt::Conversion run = lt::decompress_run(shared_decompressor(), data, unpack, feed(pulled.size()));
    FUZZ_CHECK(run.problem.empty());
    FUZZ_CHECK(run.status == r.status);
    FUZZ_CHECK(run.output == pulled);
    FUZZ_CHECK(run.bytes_out == r.bytes_out);
    // An invalid code stops the reading somewhere in its group.
    FUZZ_CHECK(run.bytes_in == r.bytes_in || r.status == Status::bad_token);
    if (!header) {
      FUZZ_CHECK(run.stream_settings && run.stream_settings->maxbits == unpack.maxbits &&
                 run.stream_settings->block_mode == unpack.block_mode);
    } else if (r.status == Status::not_compressed) {
      FUZZ_CHECK(!run.stream_settings);
    } else {
      // What the flag byte says, a missing one read as all bits set.
      const unsigned flag = data.size() > 2 ? data[2] : 0xFFu;
      FUZZ_CHECK(run.stream_settings && run.stream_settings->maxbits == static_cast<int>(flag & 0x1F) &&
                 run.stream_settings->block_mode == ((flag & 0x80) != 0));
    }
  }

  // The data compressed, and back.
  std::vector<std::uint8_t> packed;
  const Result r = vossel::compress(data, packed, pack);
  const lt::Conversion run = lt::compress_run(shared_compressor(), data, pack, feed(packed.size()));
  FUZZ_CHECK(run.problem.empty());
  FUZZ_CHECK(run.status == r.status);
  FUZZ_CHECK(run.output == packed);
  FUZZ_CHECK(run.bytes_in == data.size());
  FUZZ_CHECK(run.bytes_out == packed.size());
  const lt::Conversion back = lt::decompress_run(shared_decompressor(), packed, pack, feed(data.size()));
  FUZZ_CHECK(back.problem.empty());
  FUZZ_CHECK(back.status == Status::ok);
  FUZZ_CHECK(back.output.size() == data.size() && std::equal(data.begin(), data.end(), back.output.begin()));
  return 0;
}
