// Allocations that fail inside a conversion of the push objects, wherever
// they are: each one in turn, and every one from some point on (as when
// the address space is used up). operator new is replaced for this program
// (failing_new.h) and fails only while a call of the objects is under way,
// on any thread.
//
// Whatever fails, no exception leaves update() or finish(): the memory of
// the parallel paths that cannot be had leaves the stream to the calling
// thread, with the same bytes, and what a conversion cannot go on without
// is Status::no_memory. A Decompressor's own memory comes from malloc once
// it has been reserved, so on any number of threads it always gives the
// stream's bytes; a Compressor of several threads may end a stream of the
// parallel layout with no_memory. The object converts the next stream
// whole.
#include <vossel/vossel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "decompress/parallel_decompress.h"
#include "failing_new.h"
#include "parallel_support.h"
#include "test_support.h"

namespace {

using vossel::test_allocations::armed;
using vossel::test_allocations::fail_after;
using vossel::test_allocations::fail_at;
using vossel::test_allocations::seen;
using vossel::Settings;
using vossel::State;
using vossel::Status;
using Bytes = std::vector<std::uint8_t>;
namespace lt = vossel::lzw::test;

// The calls of one conversion, armed; the output goes into room reserved
// beforehand, so that nothing of the test itself allocates meanwhile.
struct Outcome {
  Status status = Status::ok;
  Bytes output;
  std::string exception;  // what left a call, if anything did
  long allocations = 0;
};

template <class Object>
Outcome convert(Object& o, const Settings& s, std::span<const std::uint8_t> input, std::size_t most) {
  Outcome out;
  out.output.resize(most);
  std::size_t written = 0;
  constexpr std::size_t kPiece = 7001, kRoom = 5003;
  o.reset(s);
  seen = 0;
  armed = true;
  try {
    vossel::Step step;
    for (std::size_t at = 0; at < input.size() && step.state != State::failed;) {
      const std::span<const std::uint8_t> piece = input.subspan(at, std::min(kPiece, input.size() - at));
      std::size_t used = 0;
      do {
        const std::size_t room = std::min(kRoom, most - written);
        step = o.update(piece.subspan(used), {out.output.data() + written, room});
        used += step.read;
        written += step.written;
      } while (step.state == State::needs_room && written < most);
      at += used;
      if (used == 0 && step.state != State::needs_room) break;
    }
    do {
      step = o.finish({out.output.data() + written, std::min(kRoom, most - written)});
      written += step.written;
    } while (step.state == State::needs_room && written < most);
  } catch (const std::exception& e) {
    out.exception = e.what();
  }
  armed = false;
  out.allocations = seen;
  out.status = o.status();
  out.output.resize(written);
  return out;
}

struct Direction {
  const char* name;
  bool decompress;
  unsigned threads;
};

void PrintTo(const Direction& d, std::ostream* os) { *os << d.name; }

class FailingAllocations : public ::testing::TestWithParam<Direction> {};

TEST_P(FailingAllocations, NeverThrowAndGiveTheBytesOrNoMemory) {
  const Direction& d = GetParam();
  // Segments of a few kilobytes on the workers; chunks of the parallel
  // layout need more than a mebibyte of input.
  const lt::Tuned tuned(lt::kTight);
  Bytes plain = lt::word_text(std::size_t{3} << 19, 7);
  const Bytes binary = lt::binary_bytes(std::size_t{1} << 19, 8);
  plain.insert(plain.end(), binary.begin(), binary.end());
  Settings s;
  s.threads = d.threads;
  Bytes stream;
  ASSERT_EQ(vossel::compress(plain, stream, s).status, Status::ok);
  const Bytes& input = d.decompress ? stream : plain;
  const Bytes& expected = d.decompress ? plain : stream;
  const std::size_t most = expected.size() + 4096;

  vossel::Compressor c;
  vossel::Decompressor dc;
  const auto run = [&] { return d.decompress ? convert(dc, s, input, most) : convert(c, s, input, most); };
  fail_at = -1;
  const Outcome whole = run();
  ASSERT_EQ(whole.exception, "");
  ASSERT_EQ(whole.status, Status::ok);
  ASSERT_TRUE(whole.output == expected);
  std::size_t refused = 0;
  for (const bool after : {false, true}) {
    fail_after = after;
    // Past the allocations of the whole run, to the ones a run that falls
    // back makes more.
    for (long at = 0; at <= whole.allocations + 8 && !HasFailure(); ++at) {
      SCOPED_TRACE((after ? "every allocation from " : "allocation ") + std::to_string(at));
      fail_at = at;
      const Outcome o = run();
      fail_at = -1;
      EXPECT_EQ(o.exception, "");
      if (o.status == Status::no_memory && !d.decompress && d.threads != 1) {
        ++refused;
      } else {
        EXPECT_EQ(o.status, Status::ok);
        EXPECT_TRUE(o.output == expected) << o.output.size() << " bytes of " << expected.size();
      }
      const Outcome next = run();
      EXPECT_EQ(next.status, Status::ok);
      EXPECT_TRUE(next.output == expected) << "the next stream";
    }
  }
  std::cout << d.name << ": " << whole.allocations << " allocations in a whole run, " << refused
            << " runs ended with no_memory" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(PushObjects, FailingAllocations,
                         ::testing::Values(Direction{"compress_1", false, 1}, Direction{"compress_2", false, 2},
                                           Direction{"compress_4", false, 4}, Direction{"decompress_1", true, 1},
                                           Direction{"decompress_2", true, 2}, Direction{"decompress_4", true, 4}),
                         [](const auto& run_info) { return std::string(run_info.param.name); });

}  // namespace
