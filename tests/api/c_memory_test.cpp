// Allocations that fail under the C interface (vossel_c.h), wherever they
// are: each one in turn, and every one from some point on, over each
// function that may allocate: the one-call conversions, create, update and
// finish of the compressor, decompressor and scanner, their checkpoints,
// and reserve. operator new is replaced for this program, and so is the
// allocator of the engines' tables (failing_new.h): each counts.
//
// No exception ever leaves a function; a create that fails returns NULL;
// any other failure is VOSSEL_NO_MEMORY, with the handle failed and the
// output a prefix of the whole, and otherwise the run gives exactly what
// it gives with all the memory it wants. After the failure the handle is
// reset and converts the stream whole, and freed, leaking nothing (the
// sanitizer build checks that).
#include <vossel/vossel_c.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "failing_new.h"
#include "test_support.h"

namespace {

namespace ta = vossel::test_allocations;
namespace lt = vossel::lzw::test;
using Bytes = std::vector<std::uint8_t>;

enum class Path { compress_call, decompress_call, compressor, decompressor, scanner };

struct Case {
  const char* name;
  Path path;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct CRun {
  bool created = true;  // the create gave a handle
  int status = VOSSEL_OK;
  int state = VOSSEL_FINISHED;  // of the handle after the run
  Bytes output;
  std::vector<std::uint64_t> checkpoints;  // bytes_in, bytes_out of each in turn
  std::string exception;
  long allocations = 0;
  // The same handle reset and run again with all the memory it wants.
  int status_again = VOSSEL_OK;
  Bytes output_again;
};

// A stream of 12-bit codes in block mode, with checkpoints every few
// thousand codes.
struct Data {
  vossel_settings settings;
  Bytes plain, packed;
  Data() : plain(lt::word_text(150'000, 5)) {
    vossel_settings_init(&settings);
    settings.maxbits = 12;
    packed.resize(vossel_compress_bound(plain.size(), &settings));
    std::size_t n = 0;
    if (vossel_compress(&settings, plain.data(), plain.size(), packed.data(), packed.size(), &n) != VOSSEL_OK)
      packed.clear();
    packed.resize(n);
  }
};

const Data& data() {
  static const Data d;
  return d;
}

constexpr std::size_t kPiece = 7001, kRoom = 5003;

// Takes the checkpoints three at a time, until fewer come.
template <typename Handle, typename Take>
void take_all(Handle* h, Take take, std::vector<std::uint64_t>& out) {
  vossel_checkpoint got[3];
  std::size_t n;
  do {
    n = take(h, got, 3);
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(got[i].bytes_in);
      out.push_back(got[i].bytes_out);
    }
  } while (n == 3);
}

// Pushes `in` through a compressor or decompressor in pieces, into
// `out` (room reserved beforehand); the checkpoints of a decompressor are
// taken after each piece.
template <typename Handle, typename Update, typename Finish>
int push(Handle* h, Update update, Finish finish, const Bytes& in, Bytes& out, std::size_t& written,
         std::vector<std::uint64_t>* checkpoints) {
  int state = VOSSEL_NEEDS_INPUT;
  for (std::size_t at = 0; at < in.size() && state != VOSSEL_FAILED;) {
    std::size_t used = 0, made = 0;
    const std::size_t room = std::min(kRoom, out.size() - written);
    state = update(h, in.data() + at, std::min(kPiece, in.size() - at), &used, out.data() + written, room, &made);
    at += used;
    written += made;
    if constexpr (std::is_same_v<Handle, vossel_decompressor>) {
      if (checkpoints) take_all(h, vossel_decompressor_take_checkpoints, *checkpoints);
    }
    if (used == 0 && made == 0 && state != VOSSEL_NEEDS_ROOM) break;
  }
  while (state != VOSSEL_FAILED && state != VOSSEL_FINISHED) {
    std::size_t made = 0;
    state = finish(h, out.data() + written, std::min(kRoom, out.size() - written), &made);
    written += made;
    if (made == 0 && state == VOSSEL_NEEDS_ROOM && written == out.size()) break;
  }
  if constexpr (std::is_same_v<Handle, vossel_decompressor>) {
    if (checkpoints) take_all(h, vossel_decompressor_take_checkpoints, *checkpoints);
  }
  return state;
}

CRun run(Path path) {
  const Data& d = data();
  const bool decompress = path == Path::decompress_call || path == Path::decompressor || path == Path::scanner;
  const Bytes& in = decompress ? d.packed : d.plain;
  CRun r;
  r.output.resize((decompress ? d.plain : d.packed).size() + 64);
  r.checkpoints.reserve(1000);
  std::size_t written = 0;
  vossel_compressor* c = nullptr;
  vossel_decompressor* dc = nullptr;
  vossel_scanner* sc = nullptr;
  ta::seen = 0;
  ta::armed = true;
  try {
    switch (path) {
      case Path::compress_call:
        r.status = vossel_compress(&d.settings, in.data(), in.size(), r.output.data(), r.output.size(), &written);
        break;
      case Path::decompress_call:
        r.status = vossel_decompress(nullptr, in.data(), in.size(), r.output.data(), r.output.size(), &written);
        break;
      case Path::compressor:
        c = vossel_compressor_create(&d.settings);
        if (c == nullptr) break;
        if (vossel_compressor_reserve(c) == VOSSEL_OK) {
          r.state = push(c, vossel_compressor_update, vossel_compressor_finish, in, r.output, written, nullptr);
        } else {
          r.state = vossel_compressor_state(c);
        }
        r.status = vossel_compressor_status(c);
        break;
      case Path::decompressor:
        dc = vossel_decompressor_create(nullptr);
        if (dc == nullptr) break;
        vossel_decompressor_keep_checkpoints(dc, 1);
        r.state = push(dc, vossel_decompressor_update, vossel_decompressor_finish, in, r.output, written,
                       &r.checkpoints);
        r.status = vossel_decompressor_status(dc);
        break;
      case Path::scanner:
        sc = vossel_scanner_create(nullptr);
        if (sc == nullptr) break;
        for (std::size_t at = 0; at < in.size(); at += kPiece) {
          vossel_scanner_update(sc, in.data() + at, std::min(kPiece, in.size() - at));
          take_all(sc, vossel_scanner_take_checkpoints, r.checkpoints);
        }
        r.status = vossel_scanner_finish(sc);
        take_all(sc, vossel_scanner_take_checkpoints, r.checkpoints);
        r.state = r.status == VOSSEL_OK ? VOSSEL_FINISHED : VOSSEL_FAILED;
        // What a decompressor would have handed out.
        written = static_cast<std::size_t>(vossel_scanner_bytes_out(sc));
        break;
    }
  } catch (const std::exception& e) {
    r.exception = e.what();
  } catch (...) {
    r.exception = "an exception that is no std::exception";
  }
  ta::armed = false;
  r.allocations = ta::seen;
  r.created = path == Path::compress_call || path == Path::decompress_call || c || dc || sc;
  r.output.resize(path == Path::scanner ? std::min(written, r.output.size()) : written);
  if (path == Path::scanner) std::copy_n(d.plain.begin(), r.output.size(), r.output.begin());

  // The handle again, reset, with all the memory it wants.
  Bytes again((decompress ? d.plain : d.packed).size() + 64);
  std::size_t again_written = 0;
  if (c) {
    vossel_compressor_reset(c, nullptr);
    push(c, vossel_compressor_update, vossel_compressor_finish, in, again, again_written, nullptr);
    r.status_again = vossel_compressor_status(c);
  } else if (dc) {
    vossel_decompressor_reset(dc, nullptr);
    std::vector<std::uint64_t> ignored;
    push(dc, vossel_decompressor_update, vossel_decompressor_finish, in, again, again_written, &ignored);
    r.status_again = vossel_decompressor_status(dc);
  } else if (sc) {
    vossel_scanner_reset(sc, nullptr);
    vossel_scanner_update(sc, in.data(), in.size());
    r.status_again = vossel_scanner_finish(sc);
    again_written = static_cast<std::size_t>(vossel_scanner_bytes_out(sc));
    std::copy_n(d.plain.begin(), std::min(again_written, again.size()), again.begin());
  }
  again.resize(std::min(again_written, again.size()));
  r.output_again = again;
  vossel_compressor_free(c);
  vossel_decompressor_free(dc);
  vossel_scanner_free(sc);
  return r;
}

// The tables' blocks count too, for these tests alone.
class CFailingAllocations : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ta::blocks_too = true; }
  void TearDown() override { ta::blocks_too = false; }
};

TEST_P(CFailingAllocations, AreNoMemoryOrNullAndTheHandleWorksAgain) {
  const Case& k = GetParam();
  ASSERT_FALSE(data().packed.empty());
  ta::fail_at = -1;
  const CRun whole = run(k.path);
  ASSERT_EQ(whole.exception, "");
  ASSERT_TRUE(whole.created);
  ASSERT_EQ(whole.status, VOSSEL_OK);
  const bool decompress = k.path == Path::decompress_call || k.path == Path::decompressor || k.path == Path::scanner;
  const Bytes& expected = decompress ? data().plain : data().packed;
  ASSERT_TRUE(whole.output == expected);
  ASSERT_GT(whole.allocations, 0);
  if (k.path == Path::decompressor || k.path == Path::scanner) {
    ASSERT_GT(whole.checkpoints.size(), 4u * 2);
  }

  long refused = 0;
  for (const bool after : {false, true}) {
    ta::fail_after = after;
    for (long at = 0; at <= whole.allocations + 4 && !HasFailure(); ++at) {
      SCOPED_TRACE((after ? "every allocation from " : "allocation ") + std::to_string(at));
      ta::fail_at = at;
      const CRun r = run(k.path);
      ta::fail_at = -1;
      EXPECT_EQ(r.exception, "");
      if (!r.created) {
        ++refused;
        continue;
      }
      if (r.status == VOSSEL_NO_MEMORY) {
        ++refused;
        if (k.path != Path::compress_call && k.path != Path::decompress_call) {
          EXPECT_EQ(r.state, VOSSEL_FAILED);
        }
        EXPECT_LE(r.output.size(), expected.size());
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), expected.begin())) << "not a prefix";
      } else {
        EXPECT_EQ(r.status, VOSSEL_OK);
        EXPECT_TRUE(r.output == expected) << r.output.size() << " bytes of " << expected.size();
        EXPECT_TRUE(r.checkpoints == whole.checkpoints) << r.checkpoints.size() / 2 << " checkpoints of "
                                                       << whole.checkpoints.size() / 2;
      }
      if (k.path != Path::compress_call && k.path != Path::decompress_call) {
        EXPECT_EQ(r.status_again, VOSSEL_OK);
        EXPECT_TRUE(r.output_again == expected) << "the handle reset after the failure";
      }
    }
  }
  // Something was refused, else the test tested nothing.
  EXPECT_GT(refused, 0);
  std::cout << k.name << ": " << whole.allocations << " allocations in a whole run, " << refused
            << " runs refused" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(CInterface, CFailingAllocations,
                         ::testing::Values(Case{"compress_call", Path::compress_call},
                                           Case{"decompress_call", Path::decompress_call},
                                           Case{"compressor", Path::compressor},
                                           Case{"decompressor", Path::decompressor},
                                           Case{"scanner", Path::scanner}),
                         [](const auto& run_info) { return std::string(run_info.param.name); });

}  // namespace
