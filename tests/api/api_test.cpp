/*
 * Exercises the public compress and decompress calls, as free functions and through a reused
 * Codec, against a reference model, round trips and small hand-made streams. The inputs come from
 * the test support library, and sample() is the text that many of the tests share. Small sources
 * and sinks defined here deliver in pieces, fail, refuse or throw at a chosen point, so that a
 * test can check the status, the byte counts and the output delivered up to then. The last test
 * runs conversions in several threads at once.
 */
#include <vossel/vossel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using vossel::Codec;
using vossel::Result;
using vossel::Settings;
using vossel::Status;
using Bytes = std::vector<std::uint8_t>;
namespace lt = vossel::lzw::test;

// The header is on unless a test asks for raw codes; decompressing those needs the same maxbits
// and block_mode again, since the stream no longer carries them.
Settings settings_of(int maxbits, bool block_mode, bool header = true) {
  Settings s;
  s.maxbits = maxbits;
  s.block_mode = block_mode;
  s.header = header;
  return s;
}

// Compressible text long enough to fill a 12-bit table several times, so
// that clear codes and width changes happen.
const Bytes& sample() {
  // Built on the first call and kept to the end of the program, so sources may hold a reference to
  // it.
  static const Bytes text = lt::word_text(300'000, 7);
  return text;
}

// ---------------------------------------------------------------------------
// Byte for byte the reference model of the format.

TEST(ApiBytes, MemoryCompressionWritesTheReferenceStreamAtEverySetting) {
  // One codec runs through all 20 settings, so anything a run leaves behind that changes the next
  // one shows up as a difference from the reference.
  Codec codec;
  lt::ReferenceCompressor reference;  // kept alongside, for the same filler
  for (int maxbits = 12; maxbits <= 16; ++maxbits) {
    for (bool block : {true, false}) {
      for (bool header : {true, false}) {
        SCOPED_TRACE(testing::Message() << maxbits << " bits, block " << block << ", header "
                                        << header);
        const Settings s = settings_of(maxbits, block, header);
        const Bytes expected = reference.compress(sample(), s);

        Bytes packed;
        const Result r = codec.compress(sample(), packed, s);
        ASSERT_EQ(r.status, Status::ok);
        EXPECT_EQ(packed, expected);
        EXPECT_EQ(r.bytes_in, sample().size());
        EXPECT_EQ(r.bytes_out, packed.size());

        Bytes unpacked;
        // Decompression gets `s` too, because the streams written without a header can be read
        // only with the settings that made them.
        const Result d = codec.decompress(packed, unpacked, s);
        ASSERT_EQ(d.status, Status::ok);
        EXPECT_EQ(unpacked, sample());
        EXPECT_EQ(d.bytes_in, packed.size());
        EXPECT_EQ(d.bytes_out, sample().size());
        // With a header these values come from the stream, without one from `s`; both must end up
        // in the result.
        EXPECT_EQ(d.settings.maxbits, maxbits);
        EXPECT_EQ(d.settings.block_mode, block);
      }
    }
  }
}

TEST(ApiBytes, HeaderSettingsReplaceTheCallersWhenDecompressing) {
  Bytes packed;
  // The two calls disagree on both settings on purpose: 12 bits without block mode against 16 bits
  // with it. If the caller's values won, the checks on r.settings would fail.
  ASSERT_EQ(vossel::compress(sample(), packed, settings_of(12, false)).status, Status::ok);
  EXPECT_EQ(packed[2], 12);  // flag byte: 12 bits, no block mode
  Bytes unpacked;
  const Result r = vossel::decompress(packed, unpacked, settings_of(16, true));
  ASSERT_EQ(r.status, Status::ok);
  EXPECT_EQ(r.settings.maxbits, 12);
  EXPECT_FALSE(r.settings.block_mode);
  EXPECT_EQ(unpacked, sample());
}

TEST(ApiBytes, CorpusFilesAndSamplesRoundTrip) {
  Codec codec;
  for (const auto& name : lt::data_inputs()) {
    SCOPED_TRACE(name);
    const Bytes& input = lt::data_input(name);
    Bytes packed, unpacked;
    // complete() rather than Status::ok, since an input that does not shrink gives no_savings and
    // its stream must still decompress to the same bytes.
    ASSERT_TRUE(codec.compress(input, packed).complete());
    ASSERT_EQ(codec.decompress(packed, unpacked).status, Status::ok);
    ASSERT_EQ(unpacked, input);
  }
}

// ---------------------------------------------------------------------------
// Sources and sinks.

// Gives at most `chunk` bytes a call, so buffers are refilled at odd
// places, and reports an error instead of the bytes from `fail_at` on.
class ScriptedSource final : public vossel::Source {
 public:
  // The data is held by reference and must outlive the source. By default fail_at lies beyond any
  // data, so the source ends normally; fail_at equal to the data size gives every byte and then an
  // error in place of the end.
  ScriptedSource(const Bytes& data, std::size_t chunk, std::size_t fail_at = SIZE_MAX)
      : data_(data), chunk_(chunk), fail_at_(fail_at) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t size) override {
    if (pos_ >= fail_at_) return -1;
    // The smallest of four limits: the caller's room, the chunk, the data left and the distance to
    // the failure. With chunk 1000 and fail_at 2500 the calls give 1000, 1000 and 500 bytes, then
    // -1. Once the data is used up, n is 0, which signals the end.
    const std::size_t n = std::min({size, chunk_, data_.size() - pos_, fail_at_ - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  const Bytes& data_;
  std::size_t chunk_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
};

TEST(ApiStreams, EverySourceAndSinkGivesTheSameStream) {
  // The stream from the in-memory call is the yardstick for each kind of source and sink below.
  Bytes expected;
  ASSERT_EQ(vossel::compress(sample(), expected).status, Status::ok);

  {  // the caller's own source, a few bytes at a time, into a vector
    // With 7 bytes a call, no read fills a larger buffer, so a short read must not be taken for
    // the end of the data.
    ScriptedSource source(sample(), 7);
    Bytes packed;
    vossel::VectorSink sink(packed);
    const Result r = vossel::compress(source, sink);
    ASSERT_EQ(r.status, Status::ok);
    EXPECT_EQ(r.bytes_in, sample().size());
    EXPECT_EQ(r.bytes_out, expected.size());
    EXPECT_EQ(packed, expected);
  }
  {  // C++ streams
    std::istringstream in(std::string(sample().begin(), sample().end()));
    std::ostringstream out;
    vossel::StreamSource source(in);
    vossel::StreamSink sink(out);
    ASSERT_EQ(vossel::compress(source, sink).status, Status::ok);
    const std::string s = out.str();
    EXPECT_EQ(Bytes(s.begin(), s.end()), expected);

    std::istringstream packed_in(s);
    std::ostringstream plain_out;
    vossel::StreamSource packed_source(packed_in);
    vossel::StreamSink plain_sink(plain_out);
    ASSERT_EQ(vossel::decompress(packed_source, plain_sink).status, Status::ok);
    EXPECT_EQ(plain_out.str(), std::string(sample().begin(), sample().end()));
  }
  {  // C files
    std::FILE* plain = std::tmpfile();
    std::FILE* packed = std::tmpfile();
    ASSERT_TRUE(plain && packed);
    ASSERT_EQ(std::fwrite(sample().data(), 1, sample().size(), plain), sample().size());
    std::rewind(plain);
    vossel::FileSource source(plain);
    vossel::FileSink sink(packed);
    ASSERT_EQ(vossel::compress(source, sink).status, Status::ok);
    // Needed before the same FILE is read: stdio may still hold written bytes in its buffer, and a
    // switch from writing to reading requires a flush or a reposition.
    ASSERT_EQ(std::fflush(packed), 0);
    std::rewind(packed);
    // One byte more than expected, so that a stream that is too long makes fread return a larger
    // count instead of passing unnoticed.
    Bytes got(expected.size() + 1);
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), packed), expected.size());
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
    std::fclose(plain);
    std::fclose(packed);
  }
  {  // a memory source into a sink, back again
    vossel::MemorySource source(expected);
    Bytes plain;
    vossel::VectorSink sink(plain);
    ASSERT_EQ(vossel::decompress(source, sink).status, Status::ok);
    EXPECT_EQ(plain, sample());
  }
}

TEST(ApiStreams, OutputIsAppendedToWhatTheVectorHolds) {
  // The three bytes stand for data the caller already has; the new stream must start at index 3,
  // and bytes_out must not count them.
  Bytes out = {1, 2, 3};
  const Result r = vossel::compress(lt::bytes_of("abcabcabc"), out);
  // Not a check for Status::ok, because this input grows: nine letters become six 9-bit codes (a,
  // b, c, ab, ca, bc), 54 bits in 7 bytes, and the 3-byte header makes 10.
  ASSERT_TRUE(r.complete());
  ASSERT_EQ(out.size(), 3 + r.bytes_out);
  Bytes back;
  ASSERT_EQ(vossel::decompress(std::span(out).subspan(3), back).status, Status::ok);
  EXPECT_EQ(lt::text_of(back), "abcabcabc");
}

// ---------------------------------------------------------------------------
// Statuses.

// Takes `room` bytes, then refuses.
class FullSink final : public vossel::Sink {
 public:
  // Each write is taken whole or not at all: with 10 bytes of room left, a write of 12 is refused
  // and leaves `taken` as it was. So `taken` holds exactly the accepted writes, which the tests
  // compare with bytes_out.
  explicit FullSink(std::size_t room) : room_(room) {}
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    if (size > room_) return false;
    taken.insert(taken.end(), bytes, bytes + size);
    room_ -= size;
    return true;
  }
  Bytes taken;

 private:
  std::size_t room_;
};

TEST(ApiStatus, RefusedInputsAndSettings) {
  Bytes packed;
  ASSERT_EQ(vossel::compress(sample(), packed).status, Status::ok);
  // Right after the first code of a block in block mode the next free code is 257, so 511 names a
  // string that cannot exist yet.
  Bytes bad_code = {0x1F, 0x9D, 0x90, 0x61, 0xFE, 0x03};  // 9-bit codes: 97 ("a"), then 511

  struct Case {
    const char* name;
    bool decompress;
    Bytes input;
    Settings settings;
    Status expected;
  };
  // Each row gives one reason for refusal. The decompression rows with settings of their own turn
  // the header off, because with a header the stream's maxbits replaces the caller's.
  const Case cases[] = {
      {"text is not compressed", true, lt::bytes_of("hello"), {}, Status::not_compressed},
      {"empty input is not compressed", true, {}, {}, Status::not_compressed},
      {"one magic byte", true, {0x1F}, {}, Status::not_compressed},
      {"17 bits", true, {0x1F, 0x9D, 0x91, 0, 0}, {}, Status::too_many_bits},
      {"missing flag byte reads as 31 bits", true, {0x1F, 0x9D}, {}, Status::too_many_bits},
      {"invalid code", true, bad_code, {}, Status::bad_token},
      {"compress at 11 bits", false, sample(), settings_of(11, true), Status::bad_settings},
      {"compress at 17 bits", false, sample(), settings_of(17, true), Status::bad_settings},
      {"raw decompress at -1 bits", true, packed, settings_of(-1, true, false),
       Status::bad_settings},
      {"raw decompress at 17 bits", true, packed, settings_of(17, true, false),
       Status::bad_settings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    const Result r = c.decompress ? vossel::decompress(c.input, out, c.settings)
                                  : vossel::compress(c.input, out, c.settings);
    EXPECT_EQ(r.status, c.expected);
    EXPECT_FALSE(r.complete());
    if (c.expected == Status::bad_token) {
      // Decoded bytes are delivered as they come and are not taken back when a later code turns
      // out to be invalid.
      EXPECT_EQ(lt::text_of(out), "a");  // what came before the invalid code
    } else {
      // The other refusals come before any conversion, so not even a header may reach the output.
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(ApiStatus, ResultsLargerThanTheInputAreCompleteButFlagged) {
  // "x" becomes one 9-bit code in 2 bytes after the 3-byte header, so 1 byte grows to 5. Random
  // bytes hold too few repeated strings to earn back codes wider than a byte.
  for (const Bytes& input : {lt::bytes_of("x"), lt::random_bytes(10'000, 3)}) {
    Bytes packed, back;
    const Result r = vossel::compress(input, packed);
    EXPECT_EQ(r.status, Status::no_savings);
    EXPECT_TRUE(r.complete());
    EXPECT_GT(r.bytes_out, r.bytes_in);
    ASSERT_EQ(vossel::decompress(packed, back).status, Status::ok);
    EXPECT_EQ(back, input);
  }
  Bytes empty_out;
  // The 3 header bytes exceed the 0 bytes read, yet this is not reported as no_savings.
  const Result empty = vossel::compress(Bytes{}, empty_out);
  EXPECT_EQ(empty.status, Status::ok);  // the header alone; nothing to save on
  EXPECT_EQ(empty_out, (Bytes{0x1F, 0x9D, 0x90}));
}

TEST(ApiStatus, ReadAndWriteErrorsKeepWhatCameBefore) {
  Bytes packed;
  ASSERT_EQ(vossel::compress(sample(), packed).status, Status::ok);

  {  // compressed data that stops with an error: a prefix of the text
    // The chunk size sets no limit here, so the failure point alone decides how much is delivered:
    // exactly half of the stream.
    ScriptedSource source(packed, SIZE_MAX, packed.size() / 2);
    Bytes plain;
    vossel::VectorSink sink(plain);
    const Result r = vossel::decompress(source, sink);
    EXPECT_EQ(r.status, Status::read_error);
    EXPECT_EQ(r.bytes_in, packed.size() / 2);
    // Both bounds matter: an empty output would pass the prefix comparison below without proving
    // anything, and a full one would mean that the error came too late.
    ASSERT_GT(plain.size(), 0u);
    ASSERT_LT(plain.size(), sample().size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), sample().begin()));
  }
  {  // the same stream cut short instead, where the bits left after the
     // last whole code are not all 0: the codes it wholly holds
    Bytes plain;
    // Unlike the failing source above, the span simply ends, so the status is truncated and not
    // read_error.
    const Result r = vossel::decompress(std::span(packed).first(packed.size() / 2 + 1), plain);
    EXPECT_EQ(r.status, Status::truncated);
    ASSERT_GT(plain.size(), 0u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), sample().begin()));
  }
  {  // a plain source that fails
    ScriptedSource source(sample(), SIZE_MAX, 1000);
    Bytes out;
    vossel::VectorSink sink(out);
    EXPECT_EQ(vossel::compress(source, sink).status, Status::read_error);
  }
  for (bool decompress : {false, true}) {  // a sink that fills up
    SCOPED_TRACE(decompress ? "decompress" : "compress");
    // The room is less than either direction has to write, so the refusal comes before the end of
    // the run.
    FullSink sink(5000);
    vossel::MemorySource source(decompress ? packed : sample());
    const Result r = decompress ? vossel::decompress(source, sink) : vossel::compress(source, sink);
    EXPECT_EQ(r.status, Status::write_error);
    // A refused write must not be counted, so bytes_out agrees with what the sink really took.
    EXPECT_EQ(r.bytes_out, sink.taken.size());
    const Bytes& whole = decompress ? sample() : packed;
    EXPECT_TRUE(std::equal(sink.taken.begin(), sink.taken.end(), whole.begin()));
  }
}

TEST(ApiStatus, AReadErrorAnywhereComesAfterWhatWasReadBeforeIt) {
  // Compression writes the stream of the bytes read before the error, and
  // decompression what they decode to, wherever it comes: at once, within
  // the header or the first codes, mid-stream, in place of the end of the
  // data, or on the first byte after a clear code.
  const Bytes text = lt::word_text(60'000, 51);
  // The reference encoder serves here to find where a block starts in the text. The 12-bit table
  // has to fill within this input, or there would be no block start for front() to return.
  const lt::Encoded e = lt::reference_encode(text, 12, true);
  ASSERT_FALSE(e.block_starts.empty());
  Bytes packed;
  ASSERT_EQ(vossel::compress(lt::word_text(100'000, 13), packed).status, Status::ok);
  struct Case {
    bool decompress;
    std::size_t fail_at;
  };
  // The position is in bytes of the input: plain text when compressing, the packed stream with its
  // header when decompressing. Failing at the full size delivers everything and then an error
  // instead of the end.
  const Case cases[] = {
      {false, 0},           {false, 1},           {false, 3},
      {false, 30'000},      {false, text.size()}, {false, e.block_starts.front()},
      {true, 0},            {true, 2},            {true, 4},
      {true, packed.size() / 2}, {true, packed.size()},
  };
  // Shared by all cases, so each one after the first also shows that a failed run does not disturb
  // the next.
  Codec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.decompress ? "decompress" : "compress") << ", fail at "
                                    << c.fail_at);
    const Bytes& input = c.decompress ? packed : text;
    const Settings s = c.decompress ? Settings{} : settings_of(12, true);
    ScriptedSource source(input, 1000, c.fail_at);
    Bytes out;
    vossel::VectorSink sink(out);
    const Result r = c.decompress ? codec.decompress(source, sink, s) : codec.compress(source, sink, s);
    EXPECT_EQ(r.status, Status::read_error);
    EXPECT_EQ(r.bytes_in, c.fail_at);
    EXPECT_EQ(r.bytes_out, out.size());
    // The same bytes with a normal end serve as the model. Just the output is compared, because
    // the model run may itself report a cut or missing header or a truncated stream.
    const std::span<const std::uint8_t> before = std::span(input).first(c.fail_at);
    Bytes expected;
    if (c.decompress) {
      vossel::decompress(before, expected, s);
    } else {
      vossel::compress(before, expected, s);
    }
    EXPECT_EQ(out, expected);
  }
}

TEST(ApiStatus, CutStreamsAreTruncatedWithWhatCameBeforeTheCut) {
  // "abc" is 97, 98, 99 in 9-bit codes: 27 bits in 4 bytes after the header.
  const Bytes abc = {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C, 0x01};
  struct Case {
    std::size_t length;
    const char* output;
    Status expected;
  };
  const Case cases[] = {
      {7, "abc", Status::ok},
      {6, "ab", Status::truncated},  // 6 bits of 99 left over, not all 0
      {5, "a", Status::truncated},   // 7 bits of 98
      {4, "", Status::truncated},    // a byte, too short for a code
      {3, "", Status::ok},           // the header alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes");
    const Bytes stream(abc.begin(), abc.begin() + static_cast<std::ptrdiff_t>(c.length));
    Bytes out;
    const Result r = vossel::decompress(stream, out);
    EXPECT_EQ(r.status, c.expected);
    EXPECT_EQ(r.complete(), c.expected == Status::ok);
    EXPECT_EQ(lt::text_of(out), c.output);
    // The bytes of an incomplete code are counted as read too, so bytes_in is the full length even
    // where the output stops earlier.
    EXPECT_EQ(r.bytes_in, c.length);
    EXPECT_EQ(r.bytes_out, out.size());

    // A byte at a time from the caller's source, and without the header.
    ScriptedSource source(stream, 1);
    Bytes streamed;
    vossel::VectorSink sink(streamed);
    EXPECT_EQ(vossel::decompress(source, sink).status, c.expected);
    EXPECT_EQ(lt::text_of(streamed), c.output);
    Bytes raw;
    const Settings no_header = settings_of(16, true, false);
    // Dropping the 3 header bytes leaves the codes alone, and the settings passed in repeat what
    // the header said. At length 3 this is an empty raw input, which is valid.
    EXPECT_EQ(vossel::decompress(std::span(stream).subspan(3), raw, no_header).status, c.expected);
    EXPECT_EQ(lt::text_of(raw), c.output);
  }
  // A sink that refuses the bytes before the cut makes a write error.
  FullSink full(0);
  // Six bytes decode to "ab" and would be truncated, but the sink has no room even for that; the
  // write error takes precedence.
  vossel::MemorySource source{std::span(abc).first(6)};
  EXPECT_EQ(vossel::decompress(source, full).status, Status::write_error);
}

TEST(ApiStatus, EveryStatusHasItsOwnDescriptionAndKeepsItsNumber) {
  // In declaration order: callers may have stored the numbers.
  const Status all[] = {Status::ok,         Status::no_savings,     Status::no_memory,
                        Status::read_error, Status::write_error,    Status::bad_token,
                        Status::not_compressed, Status::too_many_bits, Status::bad_settings,
                        Status::truncated};
  std::set<std::string> seen;
  for (std::size_t i = 0; i < std::size(all); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
    // insert() reports false for a text already in the set, which catches two statuses with the
    // same description.
    EXPECT_TRUE(seen.insert(vossel::describe(all[i])).second) << vossel::describe(all[i]);
  }
}

// ---------------------------------------------------------------------------
// Exceptions from the caller's code.

class ThrowingSource final : public vossel::Source {
 public:
  // `good` must not exceed the length of sample(), which the bytes are copied from. The source
  // never signals an end; after `good` bytes the next call throws.
  explicit ThrowingSource(std::size_t good) : good_(good) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t size) override {
    if (given_ >= good_) throw std::runtime_error("source broke");
    const std::size_t n = std::min(size, good_ - given_);
    std::copy_n(sample().begin() + static_cast<std::ptrdiff_t>(given_), n, buffer);
    given_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::size_t good_;
  std::size_t given_ = 0;
};

class ThrowingSink final : public vossel::Sink {
 public:
  // Throws on the first write, which stops a decompression as soon as it delivers output.
  bool write(const std::uint8_t*, std::size_t) override { throw std::runtime_error("sink broke"); }
};

TEST(ApiExceptions, ReachTheCallerAndLeaveTheCodecUsable) {
  Bytes expected;
  ASSERT_EQ(vossel::compress(sample(), expected).status, Status::ok);
  Codec codec;
  // The first round interrupts a new codec, the second one that has already completed a
  // compression and a decompression.
  for (int round = 0; round < 2; ++round) {
    {
      // The exception comes after 100,000 bytes, when the codec's tables already hold strings from
      // the text.
      ThrowingSource source(100'000);
      Bytes out;
      vossel::VectorSink sink(out);
      EXPECT_THROW(codec.compress(source, sink), std::runtime_error);
    }
    {
      ThrowingSink sink;
      vossel::MemorySource source(expected);
      EXPECT_THROW(codec.decompress(source, sink), std::runtime_error);
    }
    // The interrupted runs left nothing behind in the codec's tables.
    Bytes packed, plain;
    ASSERT_EQ(codec.compress(sample(), packed).status, Status::ok);
    // `expected` was made without this codec, so an entry surviving from an interrupted run would
    // show as a different stream.
    EXPECT_EQ(packed, expected);
    ASSERT_EQ(codec.decompress(packed, plain).status, Status::ok);
    EXPECT_EQ(plain, sample());
  }
}

// ---------------------------------------------------------------------------
// Threads.

TEST(ApiThreads, SeparateConversionsRunAtOnce) {
  constexpr unsigned kThreads = 6;
  struct Job {
    Bytes input;
    Settings settings;
    Bytes expected;
    int failures = 0;
  };
  // Sized once and never resized while threads run, since each thread keeps a reference to its
  // element.
  std::vector<Job> jobs(kThreads);
  for (unsigned t = 0; t < kThreads; ++t) {
    Job& j = jobs[t];
    j.input = t % 2 ? lt::word_text(200'000, t) : lt::random_bytes(100'000, t, 16);
    // The widths run from 12 to 16 bits and then repeat, and jobs 0 and 3 do without block mode.
    // Job 4, for example, has 16 bits with block mode, job 5 has 12 bits with it.
    j.settings = settings_of(12 + static_cast<int>(t % 5), t % 3 != 0);
    // The expected streams are made before any thread starts, so the parallel runs are compared
    // with results that had no other conversion beside them.
    ASSERT_TRUE(vossel::compress(j.input, j.expected, j.settings).complete());
  }

  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    // `job` is bound by reference and `reuse` by value, because `t` changes while the thread runs.
    // Each thread writes to its own job alone, so no lock is needed.
    threads.emplace_back([&job = jobs[t], reuse = t % 2 == 1] {
      Codec codec;  // half the threads reuse one codec, the others use none
      for (int round = 0; round < 4; ++round) {
        Bytes packed, plain;
        const Result c = reuse ? codec.compress(job.input, packed, job.settings)
                               : vossel::compress(job.input, packed, job.settings);
        // No settings are passed: the header written by compress tells the decoder the job's width
        // and block mode.
        const Result d = reuse ? codec.decompress(packed, plain) : vossel::decompress(packed, plain);
        if (!c.complete() || packed != job.expected || d.status != Status::ok ||
            plain != job.input) {
          // Failures are counted here and checked in the main thread, which keeps the test
          // assertions out of the worker threads.
          ++job.failures;
        }
      }
    });
  }
  // The counters are plain integers; joining first makes each thread's last write visible to the
  // loop that reads them.
  for (auto& th : threads) th.join();
  for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(jobs[t].failures, 0) << "thread " << t;
}

}  // namespace
