// The compressor: exact streams for small inputs, and byte-for-byte
// agreement with the reference compressor (codes, widths, clears, filler),
// whatever the pieces the input comes in and the room the output goes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <type_traits>

#include "common/code_io.h"
#include "common/format.h"
#include "compress/string_index.h"
#include "test_support.h"

namespace vossel::lzw::test {
namespace {

// Counts must not wrap for inputs past 2 GiB.
static_assert(std::is_same_v<decltype(Result::bytes_in), std::uint64_t>);
static_assert(std::is_same_v<decltype(Result::bytes_out), std::uint64_t>);
static_assert(std::is_same_v<decltype(std::declval<Compressor>().bytes_in()), std::uint64_t>);
static_assert(std::is_same_v<decltype(std::declval<CodeWriter>().bytes_out()), std::uint64_t>);

struct Example {
  const char* name;
  std::string input;
  Settings settings;
  Bytes stream;
  Status status;
};

TEST(CompressTest, WorkedExamples) {
  const Settings def = settings_for(16, true);
  const Example examples[] = {
      {"abc", "abc", def, {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C, 0x01}, Status::no_savings},
      {"ab", "ab", def, {0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x00}, Status::no_savings},
      {"empty", "", def, {0x1F, 0x9D, 0x90}, Status::ok},
      {"empty without header", "", settings_for(16, true, true), {}, Status::ok},
      {"one byte", "a", def, {0x1F, 0x9D, 0x90, 0x61, 0x00}, Status::no_savings},
      {"one byte without header", "a", settings_for(16, true, true), {0x61, 0x00},
       Status::no_savings},
      {"16 bits without block mode", "abc", settings_for(16, false),
       {0x1F, 0x9D, 0x10, 0x61, 0xC4, 0x8C, 0x01}, Status::no_savings},
      {"12 bits block mode", "abc", settings_for(12, true),
       {0x1F, 0x9D, 0x8C, 0x61, 0xC4, 0x8C, 0x01}, Status::no_savings},
      // 97 and 257: the second code is the entry made just before it.
      {"aaa", "aaa", def, {0x1F, 0x9D, 0x90, 0x61, 0x02, 0x02}, Status::no_savings},
      // 97, 257, 258, 97: 8 bytes out for 7 in.
      {"seven a", "aaaaaaa", def, {0x1F, 0x9D, 0x90, 0x61, 0x02, 0x0A, 0x0C, 0x03},
       Status::no_savings},
      // 97, 257, 258, 257: 8 bytes out for 8 in is no growth.
      {"eight a", "aaaaaaaa", def, {0x1F, 0x9D, 0x90, 0x61, 0x02, 0x0A, 0x0C, 0x08}, Status::ok},
  };
  for (const Example& e : examples) {
    Compressor compressor;
    const Bytes input = bytes_of(e.input);
    // Whole, and a byte at a time into a byte of room.
    for (const Feed& feed : {Feed{}, Feed{.piece = 1, .room = 1}}) {
      const Conversion run = compress_run(compressor, input, e.settings, feed);
      EXPECT_EQ(run.problem, "") << e.name;
      EXPECT_EQ(run.output, e.stream) << e.name;
      EXPECT_EQ(run.status, e.status) << e.name;
      EXPECT_EQ(run.bytes_out, e.stream.size()) << e.name;
      EXPECT_EQ(run.bytes_in, input.size()) << e.name;
    }
  }
}

TEST(CompressTest, LastCodeCompletingItsGroupLeavesNothingToFlush) {
  // n different letters give n 9-bit codes: groups of 9 bytes, the last one
  // cut after its last code byte.
  struct Case {
    std::size_t letters;
    std::size_t code_bytes;
  };
  for (const Case& c : {Case{7, 8}, Case{8, 9}, Case{9, 11}, Case{16, 18}, Case{17, 20}}) {
    Compressor compressor;
    Bytes input;
    for (std::size_t i = 0; i < c.letters; ++i) input.push_back(static_cast<std::uint8_t>('a' + i));
    const Conversion run = compress_run(compressor, input, settings_for(16, true));
    EXPECT_EQ(run.output.size(), 3 + c.code_bytes) << c.letters << " letters";
  }
}

// ---------------------------------------------------------------------------
// Agreement with the reference compressor.

class ReferenceCompressTest : public testing::TestWithParam<Settings> {
 protected:
  // Compresses each input in turn on one Compressor, as the command does
  // for a list of files, and compares with the reference fed the same
  // sequence. Every other input comes in pieces of random sizes and goes
  // out into random room.
  void expect_same_as_reference(const std::vector<std::pair<std::string, Bytes>>& inputs) {
    Compressor compressor;
    ReferenceCompressor reference;
    std::uint32_t seed = 0;
    for (const auto& [name, input] : inputs) {
      const Bytes expected = reference.compress(input, GetParam());
      const Feed feed = seed % 2 == 0 ? Feed{} : Feed{.piece = 20000, .room = 5000, .seed = seed};
      ++seed;
      const Conversion run = compress_run(compressor, input, GetParam(), feed);
      ASSERT_EQ(run.problem, "") << name;
      ASSERT_EQ(run.output.size(), expected.size()) << name;
      // Find the first difference for a readable message.
      const auto diff = std::mismatch(run.output.begin(), run.output.end(), expected.begin());
      ASSERT_TRUE(diff.first == run.output.end())
          << name << ": first difference at byte " << (diff.first - run.output.begin());
      const Status status = input.empty() || expected.size() <= input.size() ? Status::ok : Status::no_savings;
      EXPECT_EQ(run.status, status) << name;
      EXPECT_EQ(run.bytes_out, expected.size()) << name;
    }
  }
};

TEST_P(ReferenceCompressTest, MatchesOnGeneratedInputs) {
  const Settings s = GetParam();
  std::vector<std::pair<std::string, Bytes>> inputs = {
      // Fills the table more than once at every width.
      {"random", random_bytes(400000, 1)},
      {"four letters", random_bytes(150000, 2, 4)},
      {"words", word_text(300000, 3)},
      {"zeros", Bytes(100000, 0)},
      {"short", bytes_of("to be or not to be, that is the question")},
      {"empty", {}},
      {"random again", random_bytes(250000, 4)},
  };
  if (s.block_mode) {
    // Ends right after a clear: pending code, literal and clear at full
    // width, then only the flush.
    Bytes cut = random_bytes(200000, 5);
    const Encoded e = reference_encode(cut, s.maxbits, true);
    ASSERT_FALSE(e.block_starts.empty());
    cut.resize(e.block_starts.front());
    const Encoded ends = reference_encode(cut, s.maxbits, true);
    ASSERT_EQ(ends.codes.back(), (Code{clear_code, static_cast<unsigned>(s.maxbits)}));
    inputs.emplace_back("ends after a clear", cut);
  }
  expect_same_as_reference(inputs);
}

TEST_P(ReferenceCompressTest, MatchesOnCorpusFilesAndSamples) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  if (corpus_dir()) {
    for (const char* name : {"calgary/obj1", "calgary/paper1", "benchmark-mix/fireworks.jpeg",
                             "benchmark-mix/kppkn.gtb", "calgary/pic"})
      inputs.emplace_back(name, corpus_file(name));
  }
  // Samples of the same kinds, which run without the corpus too.
  for (const char* name : {"generated/records_small", "generated/prose_small", "generated/noise",
                           "generated/records", "generated/runs"})
    inputs.emplace_back(name, sample(name));
  expect_same_as_reference(inputs);
}

std::vector<Settings> all_compress_settings() {
  std::vector<Settings> all;
  for (int maxbits = 12; maxbits <= 16; ++maxbits)
    for (bool block : {true, false}) all.push_back(settings_for(maxbits, block));
  return all;
}

std::string settings_param_name(const testing::TestParamInfo<Settings>& param) {
  return settings_name(param.param);
}

INSTANTIATE_TEST_SUITE_P(AllWidths, ReferenceCompressTest, testing::ValuesIn(all_compress_settings()),
                         settings_param_name);

// ---------------------------------------------------------------------------
// Code widths and filler read straight from the engine's streams.

struct BlockLayout {
  int maxbits;
  std::vector<std::size_t> counts;  // codes of 9, 10, ... maxbits bits in a block that fills the table
  std::size_t filler;               // bytes of filler after the clear code
};

const BlockLayout kFullBlocks[] = {
    {12, {256, 512, 1024, 2050}, 9},
    {13, {256, 512, 1024, 2048, 4098}, 9},
    {14, {256, 512, 1024, 2048, 4096, 8194}, 10},
    {15, {256, 512, 1024, 2048, 4096, 8192, 16386}, 11},
    {16, {256, 512, 1024, 2048, 4096, 8192, 16384, 28674}, 12},
};

TEST(CompressWidthTest, BlockModeWidthsRunUpToMaxbitsThenRestartAtNineAfterEachClear) {
  for (const BlockLayout& layout : kFullBlocks) {
    for (const auto& [name, input] :
         {std::pair<const char*, Bytes>{"random", random_bytes(layout.maxbits == 16 ? 500000 : 100000, 21)},
          std::pair<const char*, Bytes>{"words", word_text(layout.maxbits >= 15 ? 2000000 : 400000, 22)}}) {
      SCOPED_TRACE(testing::Message() << layout.maxbits << " bits, " << name);
      Compressor compressor;
      const Conversion run = compress_run(compressor, input, settings_for(layout.maxbits, true));
      const std::span<const std::uint8_t> codes(run.output.begin() + 3, run.output.end());
      ReferenceReader reader(codes);
      const std::size_t last =
          std::accumulate(layout.counts.begin(), layout.counts.end(), std::size_t{0}) - 1;
      // Two whole blocks, then the first code of the third.
      for (int block = 0; block < 2; ++block) {
        std::size_t k = 0;  // code number within the block
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < layout.counts.size(); ++i) {
          const unsigned width = 9 + static_cast<unsigned>(i);
          for (std::size_t n = 0; n < layout.counts[i]; ++n, ++k) {
            ASSERT_TRUE(reader.read(width, code)) << "block " << block << " code " << k;
            if (k == 0 || k == last - 1) {
              ASSERT_LT(code, 256u) << "block " << block << " code " << k;  // byte code, literal
            } else if (k == last) {
              ASSERT_EQ(code, clear_code) << "block " << block;
            } else {
              // An earlier entry of this block, never the clear code.
              ASSERT_TRUE(code < 256 || (code >= 257 && code < 257 + k))
                  << "block " << block << " code " << k << " = " << code;
            }
          }
        }
      }
      std::uint32_t code = 0;
      ASSERT_TRUE(reader.read(9, code));
      EXPECT_LT(code, 256u) << "third block opens with a byte code";
    }
  }
}

TEST(CompressWidthTest, ClearGroupIsWrittenWholeWithFillerFromThePreviousGroup) {
  for (const BlockLayout& layout : kFullBlocks) {
    SCOPED_TRACE(testing::Message() << layout.maxbits << " bits");
    Compressor compressor;
    const Conversion run = compress_run(compressor, random_bytes(layout.maxbits == 16 ? 300000 : 60000, 31),
                                 settings_for(layout.maxbits, true));
    const auto m = static_cast<std::size_t>(layout.maxbits);
    // Every width below maxbits fills whole groups; the maxbits codes end
    // with a partial group holding the clear code.
    std::size_t offset = 3;
    for (std::size_t i = 0; i + 1 < layout.counts.size(); ++i) offset += layout.counts[i] * (9 + i) / 8;
    const std::size_t full = layout.counts.back();
    const std::size_t clear_group = offset + (full - 1) / 8 * m;
    const std::size_t in_group = (full - 1) % 8;  // the clear's place in its group
    const std::size_t end_bit = (in_group + 1) * m;
    const std::size_t used = (end_bit + 7) / 8;
    ASSERT_GE(run.output.size(), clear_group + m + 2);

    std::uint32_t clear = 0;
    for (unsigned b = 0; b < m; ++b) {
      const std::size_t bit = in_group * m + b;
      if ((run.output[clear_group + bit / 8] >> (bit % 8)) & 1u) clear |= 1u << b;
    }
    ASSERT_EQ(clear, clear_code);
    if (end_bit % 8 != 0) {
      EXPECT_EQ(run.output[clear_group + used - 1] >> (end_bit % 8), 0);
    }
    const Bytes filler(run.output.begin() + static_cast<std::ptrdiff_t>(clear_group + used),
                       run.output.begin() + static_cast<std::ptrdiff_t>(clear_group + m));
    const Bytes previous(run.output.begin() + static_cast<std::ptrdiff_t>(clear_group - m + used),
                         run.output.begin() + static_cast<std::ptrdiff_t>(clear_group));
    EXPECT_EQ(filler.size(), layout.filler);
    EXPECT_EQ(filler, previous);
    // The next block's first code starts a fresh 9-bit group.
    const std::uint32_t next = run.output[clear_group + m] | (run.output[clear_group + m + 1] & 1u) << 8;
    EXPECT_LT(next, 256u);
  }
}

TEST(CompressWidthTest, WithoutBlockModeThe257thCodeStandsAloneBeforeSevenFillerBytes) {
  const Bytes input = random_bytes(5000, 41);
  for (int maxbits = 12; maxbits <= 16; ++maxbits) {
    SCOPED_TRACE(testing::Message() << maxbits << " bits");
    Compressor compressor;
    const Conversion run = compress_run(compressor, input, settings_for(maxbits, false));
    const Encoded e = reference_encode(input, maxbits, false);
    ASSERT_GT(e.codes.size(), 300u);
    // 256 codes in 32 full groups, then the group of the 257th code.
    const std::size_t alone = 3 + 32 * 9;
    const std::size_t previous = alone - 9;
    ASSERT_GE(run.output.size(), alone + 9 + 10);
    EXPECT_EQ(run.output[alone] | (run.output[alone + 1] & 1u) << 8, e.codes[256].value);
    EXPECT_EQ(run.output[alone + 1] >> 1, 0) << "bits above the code are 0";
    const Bytes filler(run.output.begin() + alone + 2, run.output.begin() + alone + 9);
    const Bytes left(run.output.begin() + previous + 2, run.output.begin() + previous + 9);
    ASSERT_NE(left, Bytes(7, 0)) << "the test needs a non-zero group before";
    EXPECT_EQ(filler, left);
    // The 258th code opens the first 10-bit group.
    EXPECT_EQ(e.codes[257].width, 10u);
    EXPECT_EQ(run.output[alone + 9] | (run.output[alone + 10] & 3u) << 8, e.codes[257].value);
  }
}

// ---------------------------------------------------------------------------
// The index on its own: what the streams above rarely or never reach.

// By code, where the engine goes by handle.
std::uint32_t find_in(StringIndex& index, std::uint32_t prefix, std::uint8_t byte) {
  StringIndex::Place place{};
  return StringIndex::code_of(index.find(StringIndex::handle_of(prefix), byte, place));
}

void insert_into(StringIndex& index, std::uint32_t prefix, std::uint8_t byte, std::uint32_t code) {
  StringIndex::Place place{};
  ASSERT_EQ(index.find(StringIndex::handle_of(prefix), byte, place), 0u)
      << prefix << "+" << int{byte} << " already there";
  index.insert(place, StringIndex::handle_of(prefix), byte, code);
}

TEST(StringIndexTest, StringsOfTwoBytesAndLongerOnesWithTheSameLowBitsStayApart) {
  // Prefixes 0..255 take the array of two-byte strings, 256 and up the
  // slots (256 is a string without block mode); neither may answer for the
  // other, nor a string with the same byte under another prefix.
  StringIndex index;
  ASSERT_TRUE(index.reserve(16));
  const std::uint32_t prefixes[] = {0, 1, 0x61, 255, 256, 257, 0x161, 0x1FF, 0x8061, 0xEFFE, 0xEFFF};
  const std::uint8_t kBytes[] = {0x00, 0x61, 0xFF};
  std::uint32_t code = 256;
  for (std::uint32_t prefix : prefixes)
    for (const std::uint8_t byte : kBytes) insert_into(index, prefix, byte, code++);
  code = 256;
  for (std::uint32_t prefix : prefixes) {
    for (const std::uint8_t byte : kBytes) {
      EXPECT_EQ(find_in(index, prefix, byte), code) << prefix << "+" << int{byte};
      ++code;
    }
    EXPECT_EQ(find_in(index, prefix, 0x62), 0u) << prefix;
  }
  for (std::uint32_t prefix : {2u, 0x60u, 258u, 0x261u, 0xEFFDu})
    EXPECT_EQ(find_in(index, prefix, 0x61), 0u) << prefix;

  // A handle as a lookup gives it carries the slot's other bits; it must
  // lead where one made from its code does.
  StringIndex::Place place{};
  const StringIndex::Handle found = index.find(StringIndex::handle_of(0x8061), 0xFF, place);
  ASSERT_NE(found, StringIndex::handle_of(StringIndex::code_of(found))) << "the test needs the other bits";
  const std::uint32_t next = StringIndex::code_of(found);
  insert_into(index, next, 0x62, 0xE000);
  EXPECT_EQ(StringIndex::code_of(index.find(found, 0x62, place)), 0xE000u);
  EXPECT_EQ(index.find(found, 0x63, place), 0u);
  index.insert(place, found, 0x63, 0xE001);
  EXPECT_EQ(find_in(index, next, 0x63), 0xE001u);
}

TEST(StringIndexTest, CrowdedNeighbourhoodsStillFindEveryKeyAndNoOther) {
  // Strings whose lookups start in the same few slots pile up into one long
  // run, so later entries sit hundreds of slots from home, past the
  // distance the slots record; strings with the same byte then look alike
  // there and only the full key tells them apart. Lookups move entries
  // about in the run, up to that distance.
  StringIndex index;
  ASSERT_TRUE(index.reserve(12));
  const std::uint32_t first_home = 1000;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> crowd;
  for (std::uint32_t prefix = 256; prefix < 4096; ++prefix)
    for (unsigned byte = 0; byte < 256; ++byte)
      if (index.home(StringIndex::handle_of(prefix), static_cast<std::uint8_t>(byte)) - first_home < 8)
        crowd.emplace_back(prefix, static_cast<std::uint8_t>(byte));
  const std::size_t stored = 900;
  ASSERT_GT(crowd.size(), stored + 50);
  std::mt19937 rng(5);
  std::shuffle(crowd.begin(), crowd.end(), rng);
  for (std::size_t i = 0; i < stored; ++i)
    insert_into(index, crowd[i].first, crowd[i].second, static_cast<std::uint32_t>(256 + i));
  // Every string found away from home moves there and moves another one
  // out: the second pass finds them all where the first one left them. The
  // first goes from the end of the run, so that strings close to the far
  // distance meet homes still held by strings away from their own.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t n = 0; n < crowd.size(); ++n) {
      const std::size_t i = pass == 0 ? crowd.size() - 1 - n : n;
      const auto [prefix, byte] = crowd[i];
      EXPECT_EQ(find_in(index, prefix, byte), i < stored ? 256 + i : 0)
          << "pass " << pass << ": " << prefix << "+" << int{byte};
    }
  }
  // Strings from the slots the run spills into are not there either.
  for (std::uint32_t prefix = 256; prefix < 4096; ++prefix) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      const std::uint32_t home = index.home(StringIndex::handle_of(prefix), static_cast<std::uint8_t>(byte));
      if (home - first_home - 8 >= 1000) continue;
      EXPECT_EQ(find_in(index, prefix, static_cast<std::uint8_t>(byte)), 0u) << prefix << "+" << byte;
    }
  }
}

TEST(StringIndexTest, AStringMovesHomeOnlyIfTheOneThereStaysNearerThanTheFarDistance) {
  // X is found `x` slots from its home, where Y sits `y` slots from its
  // own; swapped, Y would be x + y from home. At the far distance (126) an
  // entry is confirmed by its key, which Y never had written: Y must stay.
  struct Case {
    std::uint32_t x;
    std::uint32_t y;
  };
  for (const Case c : {Case{124, 1}, Case{125, 1}, Case{124, 2}, Case{125, 0}}) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << ", y " << c.y);
    StringIndex index;
    ASSERT_TRUE(index.reserve(12));
    // One string for each home, apart from Y's home, which gets y + 1.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint8_t>>> by_home(index.slot_count());
    for (std::uint32_t prefix = 256; prefix < 4096; ++prefix) {
      for (unsigned byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        by_home[index.home(StringIndex::handle_of(prefix), b)].emplace_back(prefix, b);
      }
    }
    const std::uint32_t h = 3000;  // X's home, where Y sits
    std::vector<std::pair<std::uint32_t, std::uint8_t>> strings;
    for (std::uint32_t k = 0; k <= c.y; ++k) strings.push_back(by_home[h - c.y].at(k));
    for (std::uint32_t k = 1; k < c.x; ++k) strings.push_back(by_home[h + k].front());
    strings.push_back(by_home[h].back());  // X
    for (std::size_t i = 0; i < strings.size(); ++i)
      insert_into(index, strings[i].first, strings[i].second, static_cast<std::uint32_t>(256 + i));
    // X first, then everything, twice.
    EXPECT_EQ(find_in(index, strings.back().first, strings.back().second), 256 + strings.size() - 1);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < strings.size(); ++i) {
        EXPECT_EQ(find_in(index, strings[i].first, strings[i].second), 256 + i)
            << "pass " << pass << ", string " << i;
      }
    }
  }
}

TEST(StringIndexTest, ClearForgetsEveryStringWhetherFewOrManyWereStored) {
  // A few entries are cleared one by one and many by clearing the whole
  // memory; the counts around the change show an entry forgotten by the
  // one-by-one path. A narrower table after a wider one must not see what
  // the wider one stored either.
  StringIndex index;
  for (const std::uint32_t count : {1u, 4095u, 4096u, 4097u, 30000u}) {
    SCOPED_TRACE(testing::Message() << count << " strings of each kind");
    ASSERT_TRUE(index.reserve(16));
    std::mt19937 rng(count);
    std::vector<std::pair<std::uint32_t, std::uint8_t>> stored;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Two bytes, and longer, each string once (a string found again would
      // not be stored, and the counts would drift from those above).
      const std::uint32_t pair = (i * 40503u) & 0xFFFF;
      stored.emplace_back(pair >> 8, static_cast<std::uint8_t>(pair));
      stored.emplace_back(256 + i * 7919u % 0xED00, static_cast<std::uint8_t>(rng()));
    }
    std::uint32_t code = 256;
    for (const auto& [prefix, byte] : stored) insert_into(index, prefix, byte, code++);
    index.clear();
    for (const auto& [prefix, byte] : stored)
      ASSERT_EQ(find_in(index, prefix, byte), 0u) << prefix << "+" << int{byte};
    // And again after a reserve for fewer bits, which clears as well.
    for (const auto& [prefix, byte] : stored) insert_into(index, prefix, byte, 300);
    ASSERT_TRUE(index.reserve(12));
    for (const auto& [prefix, byte] : stored) {
      if (prefix >= 4096) continue;
      ASSERT_EQ(find_in(index, prefix, byte), 0u) << prefix << "+" << int{byte} << " at 12 bits";
    }
  }
}

}  // namespace
}  // namespace vossel::lzw::test
