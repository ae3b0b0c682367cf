// Compression on several threads, on chunks small enough for fuzzer inputs
// (the engine's test-only ParallelOptions), and back.
//
// Two control bytes lead the input:
//   0: bits 0-2: maxbits (12 + value mod 5); bit 3: no header; bits 4-5:
//      the threads (0, 2, 3 or 5); bits 6-7: how often the data is repeated
//      (1, 2, 5 or 12 times), so that small inputs make several chunks
//   1: bits 0-1: the chunk size (32,641, 36,000, 48,000 or 65,536 bytes);
//      bit 2: the shortest tail a full table is kept for, or the whole
//      chunk; bits 3-7: the largest piece and room of the fed run
// The rest (at most kMaxData bytes) is the data, repeated up to kMaxRepeated
// bytes.
//
// Checked: the stream decodes with the one-thread decompressor to the
// data; the status says no savings exactly when the stream is larger than
// non-empty data; the calling thread alone, other threads, and pieces and
// room of the sizes chosen give the same bytes, and each call reads no more
// than its piece and writes no more than its room; data of one chunk gives
// the one-thread stream; and the clear codes that end the chunks are where
// the chunks end, at more than 9 bits, each chunk's codes decoding on their
// own to its data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <vossel/vossel.h>

#include "compress/parallel_compress.h"
#include "fuzz_support.h"
#include "layout_support.h"
#include "test_support.h"

namespace {

using namespace vossel;
namespace lt = vossel::lzw::test;
using lzw::ParallelCompressor;
using lzw::ParallelOptions;

// The data as given, and repeated: a few chunks, so that each input runs
// in a moment.
constexpr std::size_t kMaxData = 1 << 15;
constexpr std::size_t kMaxRepeated = 5 << 15;

// One stream through `c`, in pieces of `piece` bytes into room of `room`.
std::vector<std::uint8_t> run(ParallelCompressor& c, std::span<const std::uint8_t> input, const Settings& s,
                              std::size_t piece, std::size_t room) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(room);
  c.start(s);
  const auto keep = [&](const Step& step, std::size_t given) {
    FUZZ_CHECK(step.read <= given);
    FUZZ_CHECK(step.written <= room);
    FUZZ_CHECK(step.state == c.state());
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(step.written));
    return step.state;
  };
  while (!input.empty()) {
    const std::span<const std::uint8_t> p = input.first(std::min(piece, input.size()));
    const Step step = c.update(p, buffer);
    input = input.subspan(step.read);
    FUZZ_CHECK(keep(step, p.size()) != State::failed);
  }
  State end;
  while ((end = keep(c.finish(buffer), 0)) == State::needs_room) {
  }
  FUZZ_CHECK(end == State::finished);
  FUZZ_CHECK(c.bytes_out() == out.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Controls controls(std::span(bytes, size));
  const std::uint8_t c0 = controls.take();
  const std::uint8_t c1 = controls.take();
  std::span<const std::uint8_t> given = controls.rest();
  given = given.first(std::min(given.size(), kMaxData));
  static constexpr unsigned kThreads[] = {0, 2, 3, 5};
  static constexpr unsigned kRepeats[] = {1, 2, 5, 12};
  static constexpr std::size_t kChunks[] = {lzw::kShortestWideBlock, 36'000, 48'000, 65'536};

  std::vector<std::uint8_t> data;
  for (unsigned i = 0; i < kRepeats[c0 >> 6]; ++i) data.insert(data.end(), given.begin(), given.end());
  data.resize(std::min(data.size(), kMaxRepeated));
  Settings s;
  s.maxbits = 12 + (c0 & 7) % 5;
  s.header = (c0 & 8) == 0;
  s.threads = kThreads[(c0 >> 4) & 3];
  ParallelOptions options;
  options.chunk_size = kChunks[c1 & 3];
  options.keep_full_tail = (c1 & 4) != 0 ? options.chunk_size : lzw::kShortestWideBlock;

  // Kept from input to input with their threads, one for each layout, as a
  // Compressor keeps its own.
  static ParallelCompressor* kept[8] = {};
  ParallelCompressor*& slot = kept[(c1 & 7)];
  if (slot == nullptr) slot = new ParallelCompressor(lzw::heap_allocator(), options);
  ParallelCompressor& threaded = *slot;
  const std::vector<std::uint8_t> stream = run(threaded, data, s, SIZE_MAX, 1 << 16);
  const Status expected_status = !data.empty() && stream.size() > data.size() ? Status::no_savings : Status::ok;
  FUZZ_CHECK(threaded.status() == expected_status);
  FUZZ_CHECK(threaded.bytes_in() == data.size());

  Settings plain = s;
  plain.threads = 1;
  std::vector<std::uint8_t> back;
  FUZZ_CHECK(vossel::decompress(stream, back, plain).status == Status::ok);
  FUZZ_CHECK(back == data);
  if (data.size() <= options.chunk_size) {
    std::vector<std::uint8_t> one;
    vossel::compress(data, one, plain);
    FUZZ_CHECK(one == stream);
  }

  ParallelOptions here = options;
  here.use_threads = false;
  ParallelCompressor alone(lzw::heap_allocator(), here);
  FUZZ_CHECK(run(alone, data, s, SIZE_MAX, 1 << 16) == stream);
  Settings other = s;
  other.threads = s.threads == 2 ? 3 : 2;
  const std::size_t piece = fuzz::buffer_size(c1 >> 3);
  const std::size_t room = fuzz::room_for(stream.size(), fuzz::buffer_size((c1 >> 3) + 5));
  FUZZ_CHECK(run(threaded, data, other, piece, room) == stream);

  // The chunk ends, and the codes of each chunk on their own. Those of a
  // chunk that another follows end in the filler after its clear code,
  // which looks like a stream cut short.
  const std::size_t codes_at = s.header ? 3 : 0;
  const std::span<const std::uint8_t> codes = std::span(stream).subspan(codes_at);
  std::vector<std::size_t> starts = {0};
  Settings headerless = plain;
  headerless.header = false;
  for (const lt::ClearCode& clear : lt::clear_codes(codes, s.maxbits)) {
    if (clear.output % options.chunk_size != 0) continue;
    FUZZ_CHECK(clear.output == starts.size() * options.chunk_size);
    FUZZ_CHECK(clear.width > 9);
    starts.push_back(clear.next);
  }
  FUZZ_CHECK(starts.size() == (data.empty() ? 1 : (data.size() + options.chunk_size - 1) / options.chunk_size));
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const bool last = k + 1 == starts.size();
    const std::span<const std::uint8_t> chunk =
        codes.subspan(starts[k], (last ? codes.size() : starts[k + 1]) - starts[k]);
    std::vector<std::uint8_t> plain_chunk;
    const Status status = vossel::decompress(chunk, plain_chunk, headerless).status;
    FUZZ_CHECK(status == Status::ok || (!last && status == Status::truncated));
    const std::size_t at = k * options.chunk_size;
    FUZZ_CHECK(plain_chunk.size() == std::min(options.chunk_size, data.size() - at));
    FUZZ_CHECK(std::equal(plain_chunk.begin(), plain_chunk.end(), data.begin() + static_cast<std::ptrdiff_t>(at)));
  }
  return 0;
}
