// The push objects, Compressor and Decompressor, fed in pieces of any size
// into room of any size: the same bytes and statuses as the pull functions
// at every setting; no call writes more than its room and nothing waits
// behind needs_input (the runs of test_support check both on every call);
// a piece brings out every code wholly in it; the end of the data; the
// stream's settings; memory had up front; reset() from any state; refused
// settings; and calls after finish().
#include <vossel/vossel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using vossel::Compressor;
using vossel::Decompressor;
using vossel::Settings;
using vossel::State;
using vossel::Status;
using vossel::Step;
using Bytes = std::vector<std::uint8_t>;
namespace lt = vossel::lzw::test;
using lt::Conversion;
using lt::Feed;
using lt::settings_for;

// Text, noise and zeros: enough codes for 12-bit tables to fill and clear
// and for the codes to grow to 15 bits.
const Bytes& sample() {
  static const Bytes bytes = [] {
    Bytes b = lt::word_text(20'000, 3);
    const Bytes noise = lt::random_bytes(24'000, 4);
    b.insert(b.end(), noise.begin(), noise.end());
    b.insert(b.end(), 6'000, 0);
    return b;
  }();
  return bytes;
}

// What the pull functions give.
struct Pulled {
  vossel::Result result;
  Bytes output;
};
Pulled pull_compress(std::span<const std::uint8_t> in, const Settings& s) {
  Pulled p;
  p.result = vossel::compress(in, p.output, s);
  return p;
}
Pulled pull_decompress(std::span<const std::uint8_t> in, const Settings& s) {
  Pulled p;
  p.result = vossel::decompress(in, p.output, s);
  return p;
}

void expect_same(const Conversion& run, const Pulled& pulled) {
  EXPECT_EQ(run.problem, "");
  EXPECT_EQ(run.status, pulled.result.status);
  EXPECT_TRUE(run.output == pulled.output) << run.output.size() << " bytes, pulled " << pulled.output.size();
  // An invalid code stops the reading somewhere in the group it came in,
  // which depends on the pieces.
  if (pulled.result.status != Status::bad_token) {
    EXPECT_EQ(run.bytes_in, pulled.result.bytes_in);
  }
  EXPECT_EQ(run.bytes_out, pulled.result.bytes_out);
}

constexpr std::size_t kWhole = SIZE_MAX;
constexpr std::size_t kLarge = std::size_t{1} << 20;

// ---------------------------------------------------------------------------
// The same bytes as the pull functions.

TEST(StreamingBytes, SameAsThePullFunctionsAtEverySettingForAnyPiecesAndRoom) {
  // Pieces of 1 byte, of random sizes and whole, each into room of 1 byte,
  // of random sizes and large.
  const Feed feeds[] = {
      {kWhole, kLarge}, {kWhole, 1},    {kWhole, 3000, 1},  //
      {1, kLarge},      {1, 1},         {1, 3000, 2},       //
      {3000, kLarge, 3}, {3000, 1, 4}, {3000, 3000, 5},
  };
  // One of each for everything: every run starts with a reset.
  Compressor compressor;
  Decompressor decompressor;
  lt::ReferenceCompressor reference;  // the widths only the decompressor takes
  for (int maxbits = 9; maxbits <= 16; ++maxbits) {
    for (bool block : {true, false}) {
      for (bool header : {true, false}) {
        const Settings s = settings_for(maxbits, block, !header);
        // 9 to 11 bits: bad_settings, both ways.
        const Pulled packed = pull_compress(sample(), s);
        const Bytes stream = maxbits >= 12 ? packed.output : reference.compress(sample(), s);
        const Pulled plain = pull_decompress(stream, s);
        ASSERT_EQ(plain.result.status, Status::ok) << lt::settings_name(s);
        ASSERT_TRUE(plain.output == sample()) << lt::settings_name(s);
        for (const Feed& feed : feeds) {
          SCOPED_TRACE(testing::Message() << lt::settings_name(s) << ", pieces " << feed.piece << ", room "
                                          << feed.room << ", seed " << feed.seed);
          expect_same(lt::compress_run(compressor, sample(), s, feed), packed);
          expect_same(lt::decompress_run(decompressor, stream, s, feed), plain);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Output bounded by the room, and prompt.

TEST(StreamingOutput, AStreamOfZerosFourThousandTimesItsSizeComesOutInRoomSizedSteps) {
  // Code 0, then each next code in turn: strings of 1, 2, 3, ... zeros.
  lt::DecoderCodes assign(16, true);
  assign.start_block();
  std::vector<lt::Code> codes = {{0, assign.width}};
  std::vector<std::uint64_t> made = {1};  // output after each code
  while (codes.size() < 16'000) {
    codes.push_back({static_cast<std::uint16_t>(assign.next), assign.width});
    assign.assigned();
    made.push_back(made.back() + codes.size());
  }
  Bytes stream = {0x1F, 0x9D, 0x90};
  std::vector<std::size_t> needed;
  lt::ReferencePacker().pack(codes, stream, &needed);
  ASSERT_GT(made.back() / stream.size(), 4000u);

  // The whole rest of the stream is offered at every call, so only the
  // decompressor's own bound limits what it takes: codes that stand for
  // the room and one string more than it hands out, and the rest of a
  // group taken in.
  Decompressor d;
  Bytes room(4096);
  std::span<const std::uint8_t> rest = stream;
  std::uint64_t out = 0;
  std::size_t whole = 0;  // codes wholly in the bytes taken
  bool zeros = true;
  // How many bytes the codes taken so far stand for beyond those given out.
  const auto ahead = [&](const Step& step) {
    rest = rest.subspan(step.read);
    EXPECT_LE(step.written, room.size());
    zeros = zeros && std::all_of(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.written),
                                 [](std::uint8_t b) { return b == 0; });
    out += step.written;
    while (whole < needed.size() && needed[whole] <= d.bytes_in()) ++whole;
    return (whole == 0 ? 0 : made[whole - 1]) - out;
  };
  const std::uint64_t bound = room.size() + 8 * 65'281;
  Step step;
  do {
    step = d.update(rest, room);
    ASSERT_LE(ahead(step), bound);
  } while (step.state == State::needs_room);
  EXPECT_EQ(step.state, State::needs_input);
  do {
    step = d.finish(room);
    ASSERT_LE(ahead(step), bound);
  } while (step.state == State::needs_room);
  EXPECT_EQ(step.state, State::finished);
  EXPECT_EQ(out, made.back());
  EXPECT_TRUE(zeros);
}

TEST(StreamingOutput, WithoutRoomACompressorTakesOnlyWhatItCanHold) {
  // At most about 64 KiB of compressed output waits inside; noise makes
  // more output than input, so less than that of it is taken.
  const Bytes noise = lt::random_bytes(1 << 20, 6);
  Compressor c;
  const Step first = c.update(noise, {});
  EXPECT_EQ(first.written, 0u);
  EXPECT_EQ(first.state, State::needs_room);
  EXPECT_GT(first.read, 0u);
  EXPECT_LT(first.read, std::size_t{64} << 10);
  const Step second = c.update(std::span(noise).subspan(first.read), {});
  EXPECT_EQ(second.read, 0u) << "the held output is full";
  const Conversion rest = lt::run_on(c, std::span(noise).subspan(first.read), {.room = 5000});
  EXPECT_EQ(rest.problem, "");
  EXPECT_TRUE(rest.output == pull_compress(noise, {}).output);
}

TEST(StreamingOutput, EachPieceBringsOutEveryCodeWhollyInIt) {
  // A 12-bit stream with clears in pieces of random sizes, the first 200
  // bytes a byte at a time. Once a piece is taken (needs_input), what came
  // out is what the codes wholly in the bytes so far stand for, as the
  // reference decoder reads them, even when the room holds only a byte.
  Bytes stream;
  ASSERT_EQ(vossel::compress(lt::word_text(20'000, 8), stream, settings_for(12, true)).status, Status::ok);
  for (const std::size_t room_size : {std::size_t{1}, kLarge}) {
    SCOPED_TRACE(testing::Message() << "room " << room_size);
    Decompressor d;
    Bytes room(room_size);
    Bytes out;
    std::uint32_t random = 1;
    for (std::size_t at = 0; at < stream.size();) {
      random = random * 1103515245u + 12345u;
      const std::size_t n = std::min<std::size_t>(stream.size() - at, at < 200 ? 1 : 1 + (random >> 16) % 40);
      std::span<const std::uint8_t> piece = std::span(stream).subspan(at, n);
      Step step;
      do {
        step = d.update(piece, room);
        piece = piece.subspan(step.read);
        out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.written));
      } while (step.state == State::needs_room);
      ASSERT_EQ(step.state, State::needs_input);
      at += n;
      EXPECT_EQ(d.bytes_in(), at);
      EXPECT_EQ(d.bytes_out(), out.size());
      if (at < 3) continue;
      const lt::Decoded expected = lt::reference_decode(std::span(stream).subspan(3, at - 3), 12, true);
      ASSERT_TRUE(out == expected.output) << "after " << at << " bytes: " << out.size() << " bytes out, "
                                          << expected.output.size() << " decoded";
    }
  }
}

// ---------------------------------------------------------------------------
// The end of the data.

TEST(StreamingEnd, TheEndOfTheDataIsSeenAsThePullFunctionsSeeIt) {
  // "abc": 97, 98, 99 in 9-bit codes, 27 bits in 4 bytes after the header.
  const Bytes abc = {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C, 0x01};
  Bytes two_streams = abc;
  two_streams.insert(two_streams.end(), abc.begin(), abc.end());
  Bytes garbage_after = abc;
  for (char ch : std::string("xyz")) garbage_after.push_back(static_cast<std::uint8_t>(ch));
  const Settings raw = settings_for(16, true, true);
  constexpr int kNone = -1;
  struct Case {
    const char* name;
    Bytes stream;
    Settings settings;
    Status status;
    const char* output;
    int maxbits;  // stream_settings() at the end, or kNone
  };
  const Case cases[] = {
      {"no data at all", {}, {}, Status::not_compressed, "", kNone},
      {"no data at all, without header", {}, raw, Status::ok, "", 16},
      {"the first magic byte", {0x1F}, {}, Status::not_compressed, "", kNone},
      // The missing flag byte reads as all bits set.
      {"the magic bytes", {0x1F, 0x9D}, {}, Status::too_many_bits, "", 31},
      {"the header alone", {0x1F, 0x9D, 0x90}, {}, Status::ok, "", 16},
      {"abc", abc, {}, Status::ok, "abc", 16},
      {"abc cut in its last code", {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C}, {}, Status::truncated, "ab", 16},
      {"abc cut in its second code, without header", {0x61, 0xC4}, raw, Status::truncated, "a", 16},
      {"an invalid code (511) after a", {0x1F, 0x9D, 0x90, 0x61, 0xFE, 0x03}, {}, Status::bad_token, "a", 16},
  };
  Decompressor d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pulled pulled = pull_decompress(c.stream, c.settings);
    EXPECT_EQ(pulled.result.status, c.status);
    EXPECT_EQ(lt::text_of(pulled.output), c.output);
    // Whole, and a byte at a time into a byte of room, so that a cut or an
    // invalid code is reported only after every byte before it is out.
    for (const Feed& feed : {Feed{}, Feed{.piece = 1, .room = 1}}) {
      const Conversion run = lt::decompress_run(d, c.stream, c.settings, feed);
      expect_same(run, pulled);
      EXPECT_EQ(run.stream_settings ? run.stream_settings->maxbits : kNone, c.maxbits);
    }
  }
  // Data after a complete stream is read as more codes of it.
  for (const Bytes& stream : {garbage_after, two_streams}) {
    const Pulled pulled = pull_decompress(stream, {});
    for (const Feed& feed : {Feed{}, Feed{.piece = 1, .room = 1}}) {
      expect_same(lt::decompress_run(d, stream, {}, feed), pulled);
    }
  }
}

TEST(StreamingEnd, AfterFinishNoMoreInputIsTaken) {
  // finish() says the data has ended; while it still has output to hand
  // out, update() takes nothing more, and the stream ends where the input
  // taken ends.
  const Bytes noise = lt::random_bytes(200'000, 9);
  Bytes stream;
  vossel::compress(sample(), stream);
  for (const std::size_t finish_room : {std::size_t{0}, std::size_t{1000}}) {
    SCOPED_TRACE(testing::Message() << "finish() with room " << finish_room);
    Bytes room(1000);
    const std::span<std::uint8_t> finishing(room.data(), finish_room);

    // A compressor whose held output is full: the end goes out only once
    // there is room for it (with none, finish() cannot even make it).
    Compressor c;
    Bytes packed;
    const Step taken = c.update(noise, {});
    Step step = c.finish(finishing);
    packed.insert(packed.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.written));
    ASSERT_EQ(step.state, State::needs_room);
    step = c.update(std::span(noise).subspan(taken.read), room);
    EXPECT_EQ(step.read, 0u);
    packed.insert(packed.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.written));
    const Conversion end = lt::run_on(c, {});
    EXPECT_EQ(end.problem, "");
    packed.insert(packed.end(), end.output.begin(), end.output.end());
    EXPECT_EQ(c.bytes_in(), taken.read);
    EXPECT_TRUE(packed == pull_compress(std::span(noise).first(taken.read), {}).output);

  }

  // A decompressor with output waiting: a byte of room takes in a group
  // and hands out the first code's string; finish() the next byte. Then
  // an update() with room for the rest.
  Decompressor d;
  Bytes room(1000);
  const std::span<std::uint8_t> byte(room.data(), 1);
  Bytes plain;
  Step step = d.update(stream, byte);
  plain.insert(plain.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.written));
  ASSERT_EQ(step.state, State::needs_room);
  const std::uint64_t read = d.bytes_in();
  step = d.finish(byte);
  plain.insert(plain.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.written));
  ASSERT_EQ(step.state, State::needs_room);
  step = d.update(std::span(stream).subspan(read), room);
  EXPECT_EQ(step.read, 0u);
  plain.insert(plain.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.written));
  const Conversion rest = lt::run_on(d, {});
  EXPECT_EQ(rest.problem, "");
  plain.insert(plain.end(), rest.output.begin(), rest.output.end());
  EXPECT_EQ(d.bytes_in(), read);
  const Pulled cut = pull_decompress(std::span(stream).first(read), {});
  EXPECT_EQ(d.status(), cut.result.status);
  EXPECT_TRUE(plain == cut.output);
}

// ---------------------------------------------------------------------------
// The stream's settings, memory, reuse and refusals.

TEST(StreamingSettings, KnownOnceTheHeaderIsReadWhichIsAllThatIsReadWithoutRoom) {
  Bytes stream;
  vossel::compress(sample(), stream, settings_for(13, false));
  Decompressor d;
  EXPECT_FALSE(d.stream_settings());
  Bytes room(100);
  Step step = d.update(std::span(stream).first(2), room);
  EXPECT_EQ(step.read, 2u);
  EXPECT_EQ(step.state, State::needs_input);
  EXPECT_FALSE(d.stream_settings());
  // With no room the header is read, and nothing after it.
  step = d.update(std::span(stream).subspan(2), {});
  EXPECT_EQ(step.read, 1u);
  EXPECT_EQ(step.written, 0u);
  EXPECT_EQ(step.state, State::needs_room);
  ASSERT_TRUE(d.stream_settings());
  EXPECT_EQ(d.stream_settings()->maxbits, 13);
  EXPECT_FALSE(d.stream_settings()->block_mode);
  EXPECT_TRUE(d.stream_settings()->header);
  const Conversion rest = lt::run_on(d, std::span(stream).subspan(3));
  EXPECT_EQ(rest.problem, "");
  EXPECT_EQ(rest.status, Status::ok);
  EXPECT_TRUE(rest.output == sample());

  // A header that asks for more than 16 bits: what it asks for.
  d.reset();
  EXPECT_FALSE(d.stream_settings()) << "reset() forgets the last stream's";
  step = d.update(Bytes{0x1F, 0x9D, 0x9F, 0x61}, room);
  EXPECT_EQ(step.state, State::failed);
  EXPECT_EQ(d.status(), Status::too_many_bits);
  ASSERT_TRUE(d.stream_settings());
  EXPECT_EQ(d.stream_settings()->maxbits, 31);
  EXPECT_TRUE(d.stream_settings()->block_mode);

  // Without header: the settings given, from the start.
  const Decompressor raw(settings_for(11, true, true));
  ASSERT_TRUE(raw.stream_settings());
  EXPECT_EQ(raw.stream_settings()->maxbits, 11);
  EXPECT_TRUE(raw.stream_settings()->block_mode);
  EXPECT_FALSE(raw.stream_settings()->header);
}

TEST(StreamingMemory, ReserveBeforeTheFirstUpdate) {
  const Settings s = settings_for(14, true);
  const Pulled packed = pull_compress(sample(), s);
  Compressor c(s);
  EXPECT_EQ(c.reserve(), Status::ok);
  EXPECT_EQ(c.state(), State::needs_input);
  EXPECT_EQ(c.status(), Status::ok);
  expect_same(lt::run_on(c, sample()), packed);

  // Before the header, the memory for 16 bits; after it, for the stream's.
  const Pulled plain = pull_decompress(packed.output, {});
  Decompressor d;
  EXPECT_EQ(d.reserve(), Status::ok);
  expect_same(lt::run_on(d, packed.output), plain);
  d.reset();
  Bytes room(10);
  ASSERT_EQ(d.update(std::span(packed.output).first(3), room).state, State::needs_input);
  EXPECT_EQ(d.reserve(), Status::ok);
  const Conversion rest = lt::run_on(d, std::span(packed.output).subspan(3));
  EXPECT_EQ(rest.status, Status::ok);
  EXPECT_TRUE(rest.output == sample());

  // Refusals come back from reserve() too.
  Compressor narrow(settings_for(11, true));
  EXPECT_EQ(narrow.reserve(), Status::bad_settings);
  d.reset();
  ASSERT_EQ(d.update(Bytes{0x1F, 0x9D, 0x91}, room).state, State::failed);
  EXPECT_EQ(d.reserve(), Status::too_many_bits);
}

TEST(StreamingReuse, ResetStartsAfreshFromAnyState) {
  // Each object is left in some state, then reset() with the settings it
  // keeps and reset(settings) with others; both streams after it come out
  // as the pull functions make them.
  const Settings other = settings_for(13, false, true);
  const Pulled packed = pull_compress(sample(), {});
  const Pulled packed_other = pull_compress(sample(), other);
  const Bytes noise = lt::random_bytes(100'000, 10);
  Bytes room(1);
  struct CompressorCase {
    const char* name;
    std::function<void(Compressor&)> leave;
  };
  const CompressorCase compressor_cases[] = {
      {"new", [](Compressor&) {}},
      {"in the middle of a stream", [&](Compressor& c) { c.update(sample(), room); }},
      {"with its held output full", [&](Compressor& c) { c.update(noise, {}); }},
      {"in the middle of finish()",
       [&](Compressor& c) {
         c.update(sample(), room);
         c.finish(room);
       }},
      {"finished", [&](Compressor& c) { lt::run_on(c, sample()); }},
  };
  for (const CompressorCase& k : compressor_cases) {
    SCOPED_TRACE(testing::Message() << "compressor " << k.name);
    Compressor c;
    k.leave(c);
    c.reset();
    expect_same(lt::run_on(c, sample(), {.piece = 5000, .room = 5000, .seed = 1}), packed);
    k.leave(c);
    c.reset(other);
    expect_same(lt::run_on(c, sample()), packed_other);
  }

  const Pulled plain = pull_decompress(packed.output, {});
  const Pulled plain_other = pull_decompress(packed_other.output, other);
  const Bytes bad_code = {0x1F, 0x9D, 0x90, 0x61, 0xFE, 0x03};
  struct DecompressorCase {
    const char* name;
    std::function<void(Decompressor&)> leave;
  };
  const DecompressorCase decompressor_cases[] = {
      {"new", [](Decompressor&) {}},
      {"inside the header", [&](Decompressor& d) { d.update(std::span(packed.output).first(2), room); }},
      {"in the middle of a stream", [&](Decompressor& d) { d.update(packed.output, room); }},
      {"in the middle of finish()",
       [&](Decompressor& d) {
         d.update(packed.output, room);
         d.finish(room);
       }},
      {"finished", [&](Decompressor& d) { lt::run_on(d, packed.output); }},
      {"after an invalid code", [&](Decompressor& d) { lt::run_on(d, bad_code); }},
      {"after a refused header", [&](Decompressor& d) { lt::run_on(d, lt::bytes_of("hello")); }},
      {"after a cut stream", [&](Decompressor& d) { lt::run_on(d, std::span(packed.output).first(1001)); }},
  };
  for (const DecompressorCase& k : decompressor_cases) {
    SCOPED_TRACE(testing::Message() << "decompressor " << k.name);
    Decompressor d;
    k.leave(d);
    d.reset();
    expect_same(lt::run_on(d, packed.output, {.piece = 5000, .room = 5000, .seed = 1}), plain);
    k.leave(d);
    d.reset(other);
    expect_same(lt::run_on(d, packed_other.output), plain_other);
  }
}

TEST(StreamingErrors, RefusedSettingsStopTheObjectAtOnceUntilReset) {
  struct Case {
    const char* name;
    bool decompress;
    Settings settings;
  };
  const Case cases[] = {
      {"compress at 11 bits", false, settings_for(11, true)},
      {"compress at 17 bits", false, settings_for(17, true)},
      {"compress at 0 bits without header", false, settings_for(0, true, true)},
      {"decompress without header at -1 bits", true, settings_for(-1, true, true)},
      {"decompress without header at 17 bits", true, settings_for(17, false, true)},
  };
  const Pulled packed = pull_compress(sample(), {});
  Bytes room(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check = [&](auto& object, std::span<const std::uint8_t> input) {
      EXPECT_EQ(object.state(), State::failed);
      EXPECT_EQ(object.status(), Status::bad_settings);
      const Step step = object.update(input, room);
      EXPECT_EQ(step.read, 0u);
      EXPECT_EQ(step.written, 0u);
      EXPECT_EQ(step.state, State::failed);
      EXPECT_EQ(object.finish(room).state, State::failed);
      EXPECT_EQ(object.reserve(), Status::bad_settings);
      EXPECT_EQ(object.status(), Status::bad_settings);
      object.reset({});
    };
    if (c.decompress) {
      Decompressor d(c.settings);
      EXPECT_FALSE(d.stream_settings());
      check(d, packed.output);
      expect_same(lt::run_on(d, packed.output), pull_decompress(packed.output, {}));
    } else {
      Compressor co(c.settings);
      check(co, sample());
      expect_same(lt::run_on(co, sample()), packed);
    }
  }
}

}  // namespace
