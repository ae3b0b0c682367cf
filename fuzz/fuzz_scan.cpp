// The Scanner and the checkpoints of a Decompressor against each other and
// against decoding from a checkpoint.
//
// Four control bytes lead the input:
//   0: bits 0-1: the Decompressor's threads (1, 2, 4 or 8, the parallel
//      path's thresholds lowered so that the workers take small streams);
//      bit 2: the data patches a valid stream rather than being the
//      stream; bit 3: the stream has no header, bit 4: then block mode
//   1: maxbits of a stream without header (mod 17)
//   2: bits 0-3: the Scanner's largest piece, bits 4-7: the Decompressor's
//   3: which checkpoint to decode from
// The rest (at most kMaxData bytes) is the stream, or patches as in
// fuzz_parallel_decompress: threes of two bytes of position and one to add
// there, in a stream of about ten blocks at 12 bits, and a last pair of
// bytes for where it is cut.
//
// Checked: the Scanner, kept from earlier inputs and fed in pieces, comes
// to the Decompressor's status, output length and checkpoints; the
// Decompressor's output and status are decompress()'s on one thread; its
// checkpoints lie in the data, in order; and decoding the data from the
// chosen one as a stream without header gives the rest of the output and
// the same status.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <vossel/vossel.h>

#include "decompress/parallel_decompress.h"
#include "fuzz_support.h"
#include "test_support.h"

namespace {

using namespace vossel;
namespace lt = vossel::lzw::test;

constexpr std::size_t kMaxData = 16384;

constexpr lzw::ParallelTuning kEager{.start_after = 0, .segment_room = 0, .max_segment = std::size_t{64} << 10};

// Live for the process, as the command's converters do.
Decompressor& shared_decompressor() {
  static auto* d = [] {
    auto* made = new Decompressor;
    made->keep_checkpoints(true);
    return made;
  }();
  return *d;
}
Scanner& shared_scanner() {
  static auto* s = new Scanner;
  return *s;
}

const lt::Bytes& valid_stream() {
  static const lt::Bytes stream = lt::many_block_stream(41);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Controls controls(std::span(bytes, size));
  const std::uint8_t mode = controls.take();
  const std::uint8_t maxbits = controls.take();
  const std::uint8_t sizes = controls.take();
  const std::uint8_t which = controls.take();
  std::span<const std::uint8_t> data = controls.rest();
  data = data.first(std::min(data.size(), kMaxData));

  lt::Bytes patched;
  if ((mode & 0x04) != 0) {
    patched = valid_stream();
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
      const std::size_t at = (std::size_t{data[i]} | std::size_t{data[i + 1]} << 8) % patched.size();
      patched[at] = static_cast<std::uint8_t>(patched[at] + data[i + 2]);
    }
    if (i + 2 <= data.size()) {
      patched.resize((std::size_t{data[i]} | std::size_t{data[i + 1]} << 8) % (patched.size() + 1));
    }
    data = patched;
  }

  Settings s;
  if ((mode & 0x08) != 0) {
    s.header = false;
    s.maxbits = maxbits % 17;
    s.block_mode = (mode & 0x10) != 0;
  }
  s.threads = 1;
  std::vector<std::uint8_t> expected;
  const Result r = vossel::decompress(data, expected, s);

  static constexpr unsigned threads[] = {1, 2, 4, 8};
  s.threads = threads[mode & 0x03];
  lzw::set_parallel_tuning(kEager);
  Decompressor& d = shared_decompressor();
  const lt::Feed feed{.piece = fuzz::buffer_size(sizes >> 4), .room = std::size_t{1} << 16, .lagging = true};
  const lt::Conversion run = lt::decompress_run(d, data, s, feed);
  std::vector<Checkpoint> checkpoints;
  d.take_checkpoints(checkpoints);
  lzw::set_parallel_tuning({});
  FUZZ_CHECK(run.problem.empty());
  FUZZ_CHECK(run.status == r.status);
  FUZZ_CHECK(run.output == expected);

  Scanner& scanner = shared_scanner();
  scanner.reset(s);
  const std::size_t piece = fuzz::buffer_size(sizes & 0x0F);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    scanner.update(data.subspan(at, std::min(piece, data.size() - at)));
  }
  FUZZ_CHECK(scanner.finish() == r.status);
  FUZZ_CHECK(scanner.bytes_out() == expected.size());
  std::vector<Checkpoint> scanned;
  scanner.take_checkpoints(scanned);
  FUZZ_CHECK(scanned == checkpoints);

  for (std::size_t i = 0; i < checkpoints.size(); ++i) {
    FUZZ_CHECK(checkpoints[i].bytes_in < data.size());
    FUZZ_CHECK(checkpoints[i].bytes_out <= expected.size());
    FUZZ_CHECK(i == 0 || checkpoints[i - 1].bytes_in < checkpoints[i].bytes_in);
  }
  if (!checkpoints.empty()) {
    const Checkpoint& c = checkpoints[which % checkpoints.size()];
    Settings tail = *run.stream_settings;
    tail.header = false;
    tail.threads = 1;
    std::vector<std::uint8_t> rest;
    const Result t = vossel::decompress(data.subspan(c.bytes_in), rest, tail);
    FUZZ_CHECK(t.status == r.status);
    FUZZ_CHECK(std::equal(rest.begin(), rest.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.bytes_out),
                          expected.end()));
  }
  return 0;
}
