// Decompressor::pump, from a Source to a Sink, against the push path
// (update() and finish() into room): the same bytes, in order, the same
// status and the same counts on one thread and on workers (with and
// without the threads of their own for the source and the sink), for
// sources that give a byte at a time or odd pieces, after update() has
// read the header or more; a source that fails or a sink that refuses at
// any call, or either that throws; and cuts and invalid codes at the same
// places. The thresholds of the parallel path are lowered, so that small
// streams take it.
#include <vossel/vossel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "parallel_support.h"
#include "test_support.h"

namespace {

using vossel::Settings;
using vossel::Status;
using Bytes = std::vector<std::uint8_t>;
namespace lt = vossel::lzw::test;
using Helpers = vossel::lzw::ParallelTuning::Helpers;

// The ways pump() may run: one thread; workers, the caller decoding too
// and reading and writing itself; workers with the source and the sink on
// threads of their own.
struct Way {
  unsigned threads;
  Helpers helpers;
  const char* name;
};
constexpr Way kWays[] = {
    {1, Helpers::never, "one thread"},
    {3, Helpers::never, "workers"},
    {3, Helpers::always, "workers and helpers"},
};

// The eager thresholds with the helpers as `way` has them.
vossel::lzw::ParallelTuning eager(const Way& way) {
  vossel::lzw::ParallelTuning t = lt::kEager;
  t.helpers = way.helpers;
  return t;
}

// What a test source or sink does at the call it fails.
enum class Fail { error, overclaim, exception };
// Thrown by a source or sink that fails with Fail::exception.
struct Broke {};

// Gives `bytes` in pieces of `piece`; fails at read number `fail_at` (from
// 1; 0: never): returns -1, claims one byte more than asked, or throws
// Broke. Not to be read after its end or its failure.
class TestSource final : public vossel::Source {
 public:
  TestSource(std::span<const std::uint8_t> bytes, std::size_t piece, std::size_t fail_at = 0,
             Fail fail = Fail::error)
      : rest_(bytes), piece_(piece), fail_at_(fail_at), fail_(fail) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t size) override {
    EXPECT_FALSE(over) << "read after its end";
    ++calls;
    if (calls == fail_at_) {
      over = true;
      if (fail_ == Fail::exception) throw Broke{};
      return fail_ == Fail::overclaim ? static_cast<std::ptrdiff_t>(size + 1) : -1;
    }
    const std::size_t n = std::min({size, piece_, rest_.size()});
    if (n != 0) std::memcpy(buffer, rest_.data(), n);
    rest_ = rest_.subspan(n);
    given += n;
    over = n == 0;
    return static_cast<std::ptrdiff_t>(n);
  }
  std::size_t calls = 0;
  std::uint64_t given = 0;
  bool over = false;

 private:
  std::span<const std::uint8_t> rest_;
  std::size_t piece_;
  std::size_t fail_at_;
  Fail fail_;
};

// Keeps what it is given; fails write number `fail_at` (0: never): refuses
// it, or throws Broke.
class TestSink final : public vossel::Sink {
 public:
  explicit TestSink(std::size_t fail_at = 0, Fail fail = Fail::error) : fail_at_(fail_at), fail_(fail) {}
  bool write(const std::uint8_t* bytes, std::size_t size) override {
    EXPECT_FALSE(refused) << "written after a refusal";
    EXPECT_NE(size, 0u);
    if (++calls == fail_at_) {
      refused = true;
      if (fail_ == Fail::exception) throw Broke{};
      return false;
    }
    kept.insert(kept.end(), bytes, bytes + size);
    return true;
  }
  Bytes kept;
  std::size_t calls = 0;
  bool refused = false;

 private:
  std::size_t fail_at_;
  Fail fail_;
};

// The push path's conversion of `stream`, and the status a whole
// conversion reports.
struct Pushed {
  Status status;
  Bytes output;
  std::uint64_t bytes_in;
};
Pushed pushed(std::span<const std::uint8_t> stream, const Settings& s) {
  vossel::Decompressor d(s);
  const lt::Conversion c = lt::decompress_run(d, stream, s, {.room = 5000, .lagging = true});
  EXPECT_EQ(c.problem, "");
  return {c.status, c.output, c.bytes_in};
}

// Streams: from the compressor, and made code by code with an invalid
// code late or cut inside a code.
Bytes text_stream(int maxbits, std::size_t n) {
  Bytes stream;
  EXPECT_TRUE(vossel::compress(lt::word_text(n, 3), stream, lt::settings_for(maxbits, true)).complete());
  return stream;
}
Bytes invalid_late() {
  lt::Builder b(12, 4);
  for (int i = 0; i < 30; ++i) {
    b.block(500);
    b.clear();
  }
  b.block(800);
  b.invalid();
  b.block(100);
  return b.stream();
}
Bytes cut_inside_a_code() {
  Bytes s = text_stream(14, 200'000);
  // The first cut, from the end, that the end's bits show.
  for (Bytes out;; out.clear()) {
    s.pop_back();
    if (vossel::decompress(s, out).status == Status::truncated) return s;
  }
}

struct Case {
  const char* name;
  Bytes (*make)();
  int maxbits;
  std::size_t piece;   // of the source's reads
  std::size_t header;  // stream bytes given to update() first (with room)
  Status status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The reads of a whole conversion from a TestSource of pieces of `piece`.
std::size_t in_calls_without_failure(std::span<const std::uint8_t> stream, std::size_t piece, const Settings& s) {
  TestSource in(stream, piece);
  TestSink out;
  vossel::Codec().decompress(in, out, s);
  return in.calls;
}

class Pump : public testing::TestWithParam<Case> {};

// The bytes, the status and the counts of the push path, on one thread and
// on workers, whether or not update() read the header or more first.
TEST_P(Pump, SameAsThePushPath) {
  const Case& c = GetParam();
  const Bytes stream = c.make();
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const lt::Tuned tuned(eager(way));
    Settings s = lt::settings_for(c.maxbits, true);
    s.threads = way.threads;
    const Pushed expected = pushed(stream, s);
    ASSERT_EQ(expected.status, c.status);
    vossel::Decompressor d(s);
    // update() as the command calls it: with no room, it reads the header
    // alone; with room, it also decodes (and so may hold output back).
    Bytes before(4096);
    const std::size_t given = std::min(c.header, stream.size());
    const vossel::Step step = d.update({stream.data(), given}, c.header <= 3 ? std::span<std::uint8_t>{} : before);
    before.resize(step.written);
    TestSource in(std::span<const std::uint8_t>(stream).subspan(step.read), c.piece);
    TestSink out;
    EXPECT_EQ(d.pump(in, out), c.status);
    EXPECT_EQ(d.status(), c.status);
    EXPECT_EQ(d.state(), c.status == Status::ok ? vossel::State::finished : vossel::State::failed);
    before.insert(before.end(), out.kept.begin(), out.kept.end());
    EXPECT_TRUE(before == expected.output) << before.size() << " bytes, push path " << expected.output.size();
    EXPECT_EQ(d.bytes_out(), expected.output.size());
    EXPECT_EQ(d.bytes_in(), step.read + in.given);
    // An invalid code stops the reading somewhere after it, a refused
    // header right after it.
    if (c.status == Status::ok || c.status == Status::truncated) {
      EXPECT_EQ(d.bytes_in(), expected.bytes_in);
      EXPECT_TRUE(in.over);
    }
    // Once over, it stays so.
    TestSource more(stream, 1);
    EXPECT_EQ(d.pump(more, out), c.status);
    EXPECT_EQ(more.calls, 0u);
  }
}

constexpr std::size_t kAll = SIZE_MAX;

INSTANTIATE_TEST_SUITE_P(
    ApiPumpSources, Pump,
    testing::Values(
        Case{"bytes_one_at_a_time", [] { return text_stream(12, 60'000); }, 12, 1, 0, Status::ok},
        Case{"header_read_first", [] { return text_stream(16, 400'000); }, 16, 7, 3, Status::ok},
        Case{"after_update_decoded", [] { return text_stream(13, 300'000); }, 13, 4093, 20'000, Status::ok},
        Case{"whole_reads", [] { return text_stream(15, 900'000); }, 15, kAll, 0, Status::ok},
        Case{"random_data",
             [] {
               Bytes stream;
               EXPECT_TRUE(vossel::compress(lt::random_bytes(300'000, 5), stream, lt::settings_for(16, true)).complete());
               return stream;
             },
             16, 65'536, 0, Status::ok},
        Case{"invalid_code_late", invalid_late, 12, 333, 0, Status::bad_token},
        Case{"cut_inside_a_code", cut_inside_a_code, 14, 1000, 3, Status::truncated},
        Case{"not_compressed", [] { return Bytes{0x1F, 0x8B, 0}; }, 16, 1, 0, Status::not_compressed},
        Case{"cut_in_the_header", [] { return Bytes{0x1F, 0x9D}; }, 16, 1, 0, Status::too_many_bits},
        Case{"empty", [] { return Bytes{}; }, 16, 1, 0, Status::not_compressed}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A cut at every length gives the push path's output and verdict, on one
// thread and on workers.
TEST(ApiPumpCut, AtEveryLength) {
  const Bytes stream = text_stream(12, 6000);
  for (const Way& way : kWays) {
    const lt::Tuned tuned(eager(way));
    Settings s = lt::settings_for(12, true);
    s.threads = way.threads;
    for (std::size_t n = 0; n <= stream.size(); ++n) {
      const std::span<const std::uint8_t> cut(stream.data(), n);
      const Pushed expected = pushed(cut, s);
      vossel::Decompressor d(s);
      TestSource in(cut, 100);
      TestSink out;
      ASSERT_EQ(d.pump(in, out), expected.status) << n << " bytes, " << way.name;
      ASSERT_TRUE(out.kept == expected.output) << n << " bytes, " << way.name;
    }
  }
}

// A source that fails at any read: everything read before it is converted
// and written, then read_error. A sink that refuses at any write: what it
// took is a prefix of the output, then write_error, with no read or write
// after. On one thread and on workers, also through a Codec.
TEST(ApiPumpFailures, AtEveryCall) {
  const Bytes stream = text_stream(14, 250'000);
  const std::size_t piece = 20'000;
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const lt::Tuned tuned(eager(way));
    Settings s = lt::settings_for(14, true);
    s.threads = way.threads;
    const Bytes whole = pushed(stream, s).output;
    // A failure at every read, up to a run whose reads all come before
    // the failure's turn.
    for (std::size_t k = 1;; ++k) {
      SCOPED_TRACE("read " + std::to_string(k));
      for (const bool overclaim : {false, true}) {
        TestSource in(stream, piece, k, overclaim ? Fail::overclaim : Fail::error);
        TestSink out;
        const vossel::Result r = vossel::Codec().decompress(in, out, s);
        const bool failed = in.calls == k;
        const Pushed expected = pushed(std::span<const std::uint8_t>(stream).first(in.given), s);
        ASSERT_EQ(r.status, failed ? Status::read_error : Status::ok);
        ASSERT_TRUE(out.kept == expected.output);
        ASSERT_EQ(r.bytes_in, in.given);
        ASSERT_EQ(r.bytes_out, out.kept.size());
      }
      if (in_calls_without_failure(stream, piece, s) < k) break;
    }
    // A refusal at every write, up to a run that writes fewer times.
    for (std::size_t k = 1;; ++k) {
      SCOPED_TRACE("write " + std::to_string(k));
      TestSource in(stream, piece);
      TestSink out(k);
      vossel::Decompressor d(s);
      const Status status = d.pump(in, out);
      if (!out.refused) {
        ASSERT_EQ(status, Status::ok);
        ASSERT_TRUE(out.kept == whole);
        break;
      }
      ASSERT_EQ(status, Status::write_error);
      ASSERT_LE(out.kept.size(), whole.size());
      ASSERT_TRUE(std::equal(out.kept.begin(), out.kept.end(), whole.begin()));
      ASSERT_EQ(d.bytes_out(), out.kept.size());
    }
  }
}

// A source or a sink that throws at any call: the exception reaches the
// caller of pump() (on whichever thread it was thrown), the sink is called
// no more after it, and the object, reset, converts the next stream in
// full.
TEST(ApiPumpExceptions, ReachTheCallerAtEveryCall) {
  const Bytes stream = text_stream(14, 250'000);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const lt::Tuned tuned(eager(way));
    Settings s = lt::settings_for(14, true);
    s.threads = way.threads;
    const Bytes whole = pushed(stream, s).output;
    vossel::Decompressor d(s);
    const auto converts_in_full = [&] {
      d.reset();
      TestSource in(stream, 7000);
      TestSink out;
      return d.pump(in, out) == Status::ok && out.kept == whole;
    };
    for (std::size_t k = 1;; ++k) {
      SCOPED_TRACE("read " + std::to_string(k));
      d.reset();
      TestSource in(stream, 20'000, k, Fail::exception);
      TestSink out;
      bool threw = false;
      try {
        d.pump(in, out);
      } catch (const Broke&) {
        threw = true;
      }
      ASSERT_EQ(threw, in.calls >= k);
      ASSERT_TRUE(std::equal(out.kept.begin(), out.kept.end(), whole.begin()));
      ASSERT_TRUE(converts_in_full());
      if (!threw) break;
    }
    for (std::size_t k = 1;; ++k) {
      SCOPED_TRACE("write " + std::to_string(k));
      d.reset();
      TestSource in(stream, 20'000);
      TestSink out(k, Fail::exception);
      bool threw = false;
      try {
        d.pump(in, out);
      } catch (const Broke&) {
        threw = true;
      }
      ASSERT_EQ(threw, out.refused);
      ASSERT_TRUE(std::equal(out.kept.begin(), out.kept.end(), whole.begin()));
      ASSERT_TRUE(converts_in_full());
      if (!threw) break;
    }
  }
}

}  // namespace
