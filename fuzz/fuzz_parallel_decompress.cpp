// A Decompressor on worker threads against decompress() on one.
//
// Four control bytes lead the input:
//   0: bits 0-1: the threads (2, 3, 8 or 0, one for each core); bit 2: the
//      tight thresholds (a worker's room and input so small that the
//      engine takes segments between the workers' ones) rather than the
//      eager ones (workers from the first byte); bit 3: the data patches
//      a valid stream rather than being the stream
//   1, 2: the seed of the piece and room sizes (0: each the largest)
//   3: bits 0-3: the largest piece, bits 4-7: the largest room
// The rest (at most kMaxData bytes) is the stream, with header. As patches
// it is read in threes: two bytes of position and one to add there, in a
// stream of about ten segments made once from text and noise at 12 bits;
// a last pair of bytes, if any, is where the stream is cut. So the fuzzer
// reaches the late segments, the guesses and the fallbacks at once.
//
// Checked: output, status and counts equal those of one thread, through
// update() and finish() and through pump() from a source of the same
// pieces (bytes_in
// except after an invalid code, where the reading stops somewhere in its
// group), and every call keeps what the object promises (test_support's
// runs, without the check that nothing waits behind needs_input, which
// workers may hold).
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
constexpr lzw::ParallelTuning kTight{.start_after = 1000, .segment_room = 12000, .max_segment = 5000};

// Gives its bytes in pieces of at most `piece`.
class PieceSource final : public Source {
 public:
  PieceSource(std::span<const std::uint8_t> bytes, std::size_t piece) : rest_(bytes), piece_(piece) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, piece_, rest_.size()});
    std::copy_n(rest_.data(), n, buffer);
    rest_ = rest_.subspan(n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::span<const std::uint8_t> rest_;
  std::size_t piece_;
};

// Lives for the process, as the command's converters do.
Decompressor& shared_decompressor() {
  static auto* d = new Decompressor;
  return *d;
}

const lt::Bytes& valid_stream() {
  static const lt::Bytes stream = lt::many_block_stream(21);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Controls controls(std::span(bytes, size));
  const std::uint8_t mode = controls.take();
  const std::uint32_t seed = controls.take() | std::uint32_t{controls.take()} << 8;
  const std::uint8_t sizes = controls.take();
  std::span<const std::uint8_t> data = controls.rest();
  data = data.first(std::min(data.size(), kMaxData));

  static constexpr unsigned threads[] = {2, 3, 8, 0};
  lzw::set_parallel_tuning((mode & 0x04) != 0 ? kTight : kEager);

  lt::Bytes patched;
  if ((mode & 0x08) != 0) {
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
  s.threads = 1;
  std::vector<std::uint8_t> expected;
  const Result r = vossel::decompress(data, expected, s);

  s.threads = threads[mode & 0x03];
  const lt::Feed feed{.piece = fuzz::buffer_size(sizes & 0x0F),
                      .room = fuzz::room_for(expected.size(), fuzz::buffer_size(sizes >> 4)),
                      .seed = seed,
                      .lagging = true};
  const lt::Conversion run = lt::decompress_run(shared_decompressor(), data, s, feed);
  FUZZ_CHECK(run.problem.empty());
  FUZZ_CHECK(run.status == r.status);
  FUZZ_CHECK(run.output == expected);
  FUZZ_CHECK(run.bytes_out == r.bytes_out);
  FUZZ_CHECK(run.bytes_in == r.bytes_in || r.status == Status::bad_token);
  // The same from a source of pieces of that size to a sink (pump()).
  PieceSource in(data, feed.piece);
  std::vector<std::uint8_t> pumped;
  VectorSink out(pumped);
  shared_decompressor().reset(s);
  FUZZ_CHECK(shared_decompressor().pump(in, out) == r.status);
  FUZZ_CHECK(pumped == expected);
  FUZZ_CHECK(shared_decompressor().bytes_out() == r.bytes_out);
  lzw::set_parallel_tuning({});
  return 0;
}
