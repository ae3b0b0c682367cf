// Helpers shared by the engine, library and fuzz tests: small reference
// models of the stream format, runs of the push objects that check what
// they promise on every call, and access to the corpus. They use the public
// API alone; engine_support.h has what reaches into the engines.
//
// The reference models are written for clarity, not speed: a hash-map
// dictionary for the encoder, a bit-by-bit packer and a decoder that keeps
// every string whole. They share no code with the engine, so agreement
// between the two means something.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vossel/vossel.h>

namespace vossel {
// Test parameters print as "16bits_block" rather than as raw bytes.
void PrintTo(const Settings& s, std::ostream* os);
}  // namespace vossel

namespace vossel::lzw::test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);
std::string text_of(std::span<const std::uint8_t> bytes);

Settings settings_for(int maxbits, bool block, bool no_header = false);
std::string settings_name(const Settings& s);

// ---------------------------------------------------------------------------
// Reference model of the stream format.

struct Code {
  std::uint16_t value;
  unsigned width;
  bool operator==(const Code&) const = default;
};

// The compressor's largest entry for maxbits 12..16; 2^maxbits - 1 below 12
// (widths the compressor never writes but the decoder accepts).
std::uint16_t reference_code_limit(int maxbits);

// Packs codes into code groups. The 16-byte group buffer persists across
// calls, as the writer's does across streams, so filler comes out the same.
class ReferencePacker {
 public:
  // Appends the packed codes to `out`, cut after the last code byte. For
  // each code, `needed` (when given) gets the stream length from which a
  // reader holds it whole: its group's start plus the bytes up to its end.
  void pack(const std::vector<Code>& codes, Bytes& out, std::vector<std::size_t>* needed = nullptr);

 private:
  void emit(const std::vector<std::uint16_t>& group, unsigned width, bool whole, Bytes& out,
            std::vector<std::size_t>* needed);
  std::array<std::uint8_t, 16> buffer_{};
};

struct Encoded {
  std::vector<Code> codes;
  std::vector<std::size_t> lengths;      // string length of each code (0 for a clear)
  std::vector<std::size_t> block_starts; // input offset where each block after a clear begins
  std::size_t longest = 0;               // longest string written as one code
};

// Greedy LZW with a map dictionary and the format's rules for the first
// free code, the code limit, width growth and the full table.
Encoded reference_encode(std::span<const std::uint8_t> input, int maxbits, bool block);

// Reference compressor: header (when asked for) plus packed codes. Keep
// one ReferenceCompressor per Compressor so the filler matches.
class ReferenceCompressor {
 public:
  Bytes compress(std::span<const std::uint8_t> input, const Settings& s,
                 Encoded* encoded = nullptr, std::vector<std::size_t>* needed = nullptr);

 private:
  ReferencePacker packer_;
};

// Reads codes the way the format defines: one group of `width` bytes at a
// time, the rest of a group dropped when the width changes, and a code only
// when all its bits are present.
class ReferenceReader {
 public:
  explicit ReferenceReader(std::span<const std::uint8_t> data) : data_(data) {}
  bool read(unsigned width, std::uint32_t& code);
  // Stream offset of the next byte not yet taken into a group.
  std::size_t position() const { return pos_; }
  // After read() has met the end: whether the last group taken leaves bits
  // no writer leaves after its last code (8 or more, or any of them set).
  bool cut_short() const;

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  Bytes group_;
  std::size_t bit_ = 0;
  unsigned width_ = 0;
};

// The decoder's side of the code assignment: the next code to assign, the
// width of the codes read and when the table freezes, for one block.
struct DecoderCodes {
  DecoderCodes(int maxbits, bool block)
      : limit((1u << maxbits) - 1), first_free(block ? 257u : 256u) {}
  void start_block() {
    width = 9;
    max_code = 511;
    next = first_free;
    frozen = false;
  }
  // After a code has been decoded: assign `next`, growing or freezing.
  void assigned() {
    if (frozen) return;
    if (next != max_code) {
      ++next;
    } else if (max_code < limit) {
      ++width;
      max_code = 2 * max_code + 1;
      ++next;
    } else {
      frozen = true;
    }
  }

  std::uint32_t limit;
  std::uint32_t first_free;
  unsigned width = 9;
  std::uint32_t max_code = 511;
  std::uint32_t next = 0;
  bool frozen = false;
};

struct Decoded {
  Bytes output;
  Status status = Status::ok;  // ok or bad_token
  bool truncated = false;      // the data ended as no complete stream ends
};

// Reference decoder of the codes after the header, with a code limit of
// 2^maxbits - 1, freezing at 511 at the latest (maxbits below 9), code 256 a
// clear in block mode, and refusal (Status::bad_token) of a code beyond the
// next free code or of a block opening with a code of 256 or more. Data
// that ends where no writer ends a stream is `truncated`.
Decoded reference_decode(std::span<const std::uint8_t> codes, int maxbits, bool block);

// The status a decompressor gives for what the reference decoder found.
inline Status expected_status(const Decoded& d) {
  return d.status != Status::ok ? d.status : d.truncated ? Status::truncated : Status::ok;
}

// ---------------------------------------------------------------------------
// Inputs.

Bytes random_bytes(std::size_t n, std::uint32_t seed, unsigned alphabet = 256);
// Words from a small vocabulary: compressible, with long repeated strings.
Bytes word_text(std::size_t n, std::uint32_t seed);
// A stream of many short blocks for mutating: 120,000 bytes of words with
// a stretch of noise in their middle, compressed at 12 bits.
Bytes many_block_stream(std::uint32_t seed);

// ---------------------------------------------------------------------------
// Runs of the push objects.

// How a run feeds a Compressor or Decompressor: the input in pieces of at
// most `piece` bytes, the output into room of at most `room` bytes (1 or
// more) a call. With a seed other than 0, each piece and each room is drawn
// from 1 up to those sizes (up to 2^31), the same for the same seed.
struct Feed {
  std::size_t piece = SIZE_MAX;
  std::size_t room = std::size_t{1} << 16;
  std::uint32_t seed = 0;
  // The object may hold output back behind needs_input (a Decompressor
  // with threads other than 1, whose blocks are still on the workers):
  // the check that nothing waits behind needs_input is left out.
  bool lagging = false;
};

struct Conversion {
  Status status = Status::ok;  // status() at the end
  Bytes output;
  std::uint64_t bytes_in = 0;  // bytes_in() and bytes_out() at the end
  std::uint64_t bytes_out = 0;
  // Decompression: stream_settings() at the end.
  std::optional<Settings> stream_settings;
  // The first call that broke a promise of the objects, or empty: reading
  // more than given, writing more than the room (or past it), a state()
  // that differs from the step's, needs_input with input left or with
  // output still waiting (a call without input must then give nothing), a
  // call that asks to be called again without doing anything, no end in
  // finished or failed, a call after the end that reads or writes, counts
  // that differ after a call from what the calls read and wrote, or an end
  // state that does not match the status.
  std::string problem;
};

// One stream through `c` (reset to `s` first), fed as `feed` says, then
// finish() until it is done.
Conversion compress_run(Compressor& c, std::span<const std::uint8_t> input, const Settings& s,
                        const Feed& feed = {});
Conversion decompress_run(Decompressor& d, std::span<const std::uint8_t> stream, const Settings& s,
                          const Feed& feed = {});
// The same from where the object stands, without a reset; `output` is
// what these calls wrote.
Conversion run_on(Compressor& c, std::span<const std::uint8_t> input, const Feed& feed = {});
Conversion run_on(Decompressor& d, std::span<const std::uint8_t> stream, const Feed& feed = {});

// ---------------------------------------------------------------------------
// Checksums.

// SHA-256 of `data` as 64 lowercase hex digits, the form sha256sum prints.
std::string sha256_hex(std::span<const std::uint8_t> data);

// ---------------------------------------------------------------------------
// Corpus and generated samples.

// The corpus folder, or nothing when it is missing.
std::optional<std::filesystem::path> corpus_dir();
// Files of calgary/ and benchmark-mix/, relative to the corpus folder, sorted.
std::vector<std::string> corpus_files();
// Reads a corpus file once per process and keeps it.
const Bytes& corpus_file(const std::string& relative);

// Generated inputs of the corpus's kinds, so that a clone without the
// corpus still runs the engines over text, structured binary data, noise,
// runs, a text large enough to fill and clear the 16-bit table many times,
// inputs that fill the 12-bit table but not the larger ones, and the empty
// and one-byte inputs. Named "generated/<kind>"; the golden checksums of
// their compressed forms are in golden/samples.sha256. Their bytes come
// from raw std::mt19937 output (a sequence the C++ standard fixes) and
// arithmetic, never from a std:: distribution, whose results differ
// between standard libraries.
std::vector<std::string> sample_names();
// Makes a sample the first time it is asked for in a process and keeps it.
const Bytes& sample(const std::string& name);

// What the tests of real data iterate: the corpus files when the corpus is
// there, then the samples (which always run: they hold cases the corpus
// lacks, and guard golden/samples.sha256).
std::vector<std::string> data_inputs();
// A corpus file or a sample, by its name in data_inputs().
const Bytes& data_input(const std::string& name);

}  // namespace vossel::lzw::test
