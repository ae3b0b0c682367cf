// The engines' memory: the string table's block sizes per width, reuse and
// growth across requests, refusal of single blocks; the compressor's index
// and the decompressor's history; and the order in which an engine gets its
// memory and opens its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "test_support.h"

namespace vossel::lzw::test {
namespace {

using Sizes = std::vector<std::size_t>;

Sizes sorted(Sizes v) {
  std::sort(v.begin(), v.end());
  return v;
}

const Bytes& small_input() {
  static const Bytes input = word_text(20000, 1);  // compresses well: STATUS_OK
  return input;
}

ExitStatus compress_with(Workspace& ws, int maxbits) {
  return compress_run(ws, small_input(), settings_for(maxbits, true)).result.status;
}

// The classic request for a width: its code limit and hash size.
ExitStatus request_row(CodeTables& tables, int maxbits) {
  return tables.alloc_tables(table_sizes(maxbits).code_limit, table_sizes(maxbits).hash_size);
}

constexpr std::size_t kHistoryBytes = DecodeHistory::kSize;
constexpr std::size_t kEntryBytes = DecodeHistory::kEntries * sizeof(DecodeHistory::Entry);
constexpr std::size_t kLengthBytes = DecodeHistory::kEntries * sizeof(std::uint16_t);

ExitStatus decompress_with(Workspace& ws, int maxbits) {
  static const Bytes stream = [] {
    Workspace scratch;
    return compress_buffer(scratch, small_input(), settings_for(12, true)).bytes;
  }();
  // Any stream will do for the tables; the settings decide the request.
  return decompress_run(ws, std::span(stream).subspan(3), settings_for(maxbits, true)).result.status;
}

TEST(TablesTest, EachWidthsRequestGivesFiveBlocksSizedForIt) {
  struct Case {
    int maxbits;
    Sizes blocks;  // suffix, prefix 0, prefix 1, hash 0, hash 1
    std::size_t total;
  };
  const Case cases[] = {
      {12, {3840, 3840, 3840, 5120, 5118}, 21758},
      {13, {7936, 7936, 7936, 9924, 9922}, 43654},
      {14, {16128, 16128, 16128, 18974, 18972}, 86330},
      {15, {32512, 32512, 32512, 36110, 36108}, 169754},
      {16, {61184, 61184, 61184, 65498, 65496}, 314546},
  };
  for (const Case& c : cases) {
    RecordingAllocator allocator;
    {
      CodeTables tables(allocator);
      ASSERT_EQ(request_row(tables, c.maxbits), STATUS_OK);
      EXPECT_EQ(allocator.requested, c.blocks) << c.maxbits << " bits";
      EXPECT_EQ(allocator.requested_total(), c.total) << c.maxbits << " bits";
      EXPECT_EQ(tables.tables_code_limit(), table_sizes(c.maxbits).code_limit);
      EXPECT_EQ(tables.tables_hash_size(), table_sizes(c.maxbits).hash_size);

      // The same request again is served by the blocks already held.
      allocator.clear_log();
      ASSERT_EQ(request_row(tables, c.maxbits), STATUS_OK);
      EXPECT_TRUE(allocator.requested.empty()) << c.maxbits << " bits";
      EXPECT_TRUE(allocator.released.empty()) << c.maxbits << " bits";
    }
    EXPECT_EQ(sorted(allocator.released), sorted(c.blocks)) << "all blocks released at the end";
    EXPECT_EQ(allocator.guard_damage, 0);
  }
}

TEST(TablesTest, PerWidthSizes) {
  struct Row {
    int maxbits;
    std::uint16_t hash_size, code_limit;
  };
  for (const Row& r : {Row{12, 5119, 4095}, Row{13, 9923, 8191}, Row{14, 18973, 16383},
                       Row{15, 36109, 32767}, Row{16, 65497, 61439}}) {
    EXPECT_EQ(table_sizes(r.maxbits).hash_size, r.hash_size) << r.maxbits;
    EXPECT_EQ(table_sizes(r.maxbits).code_limit, r.code_limit) << r.maxbits;
  }
}

TEST(TablesTest, SmallerRequestKeepsTheLargerBlocks) {
  RecordingAllocator allocator;
  CodeTables tables(allocator);
  ASSERT_EQ(request_row(tables, 16), STATUS_OK);
  allocator.clear_log();
  ASSERT_EQ(request_row(tables, 12), STATUS_OK);
  ASSERT_EQ(tables.alloc_tables(4095, 0), STATUS_OK);
  EXPECT_TRUE(allocator.requested.empty());
  EXPECT_TRUE(allocator.released.empty());
  EXPECT_EQ(tables.tables_code_limit(), 61439);
  EXPECT_EQ(tables.tables_hash_size(), 65497);
}

TEST(TablesTest, DecompressorRequestsTheCodeBlocksAndItsHistory) {
  RecordingAllocator allocator;
  Workspace ws(allocator);
  ASSERT_EQ(decompress_with(ws, 16), STATUS_OK);
  // Code limit 65535: 65280 suffix bytes, 32640 prefixes of each parity;
  // no hash blocks. Then the kept output, an entry per code and each
  // code's length.
  EXPECT_EQ(allocator.requested, (Sizes{65280, 65280, 65280, kHistoryBytes, kEntryBytes, kLengthBytes}));
  EXPECT_EQ(ws.tables.tables_code_limit(), 65535);
  EXPECT_EQ(ws.tables.tables_hash_size(), 0);
  EXPECT_FALSE(ws.tables.holds(CodeTables::HASH_0));
  EXPECT_FALSE(ws.tables.holds(CodeTables::HASH_1));

  // Narrower streams later are served by what is held.
  allocator.clear_log();
  ASSERT_EQ(decompress_with(ws, 12), STATUS_OK);
  ASSERT_EQ(decompress_with(ws, 16), STATUS_OK);
  EXPECT_TRUE(allocator.requested.empty());
  EXPECT_TRUE(allocator.released.empty());
}

TEST(TablesTest, HashSizeZeroLeavesTheHashBlocksAlone) {
  RecordingAllocator allocator;
  CodeTables tables(allocator);
  ASSERT_EQ(request_row(tables, 16), STATUS_OK);
  allocator.clear_log();
  ASSERT_EQ(tables.alloc_tables(65535, 0), STATUS_OK);
  EXPECT_EQ(allocator.released, (Sizes{61184, 61184, 61184}));
  EXPECT_EQ(allocator.requested, (Sizes{65280, 65280, 65280}));
  EXPECT_EQ(tables.tables_hash_size(), 65497);
  EXPECT_TRUE(tables.holds(CodeTables::HASH_0));
  EXPECT_TRUE(tables.holds(CodeTables::HASH_1));
}

TEST(TablesTest, GrowingOnlyTheHashSizeRemakesOnlyTheHashBlocks) {
  RecordingAllocator allocator;
  CodeTables tables(allocator);
  ASSERT_EQ(tables.alloc_tables(65535, 0), STATUS_OK);
  allocator.clear_log();
  ASSERT_EQ(request_row(tables, 12), STATUS_OK);
  EXPECT_EQ(allocator.requested, (Sizes{5120, 5118}));
  EXPECT_TRUE(allocator.released.empty());
  allocator.clear_log();
  ASSERT_EQ(request_row(tables, 16), STATUS_OK);
  EXPECT_EQ(allocator.released, (Sizes{5118, 5120}));
  EXPECT_EQ(allocator.requested, (Sizes{65498, 65496}));
  EXPECT_EQ(tables.tables_code_limit(), 65535);
  EXPECT_EQ(tables.tables_hash_size(), 65497);
}

TEST(TablesTest, EachRefusedBlockGivesNoMemoryAndTheNextCallStartsAgain) {
  struct Case {
    const char* block;
    std::uint16_t code_limit_after;  // recorded sizes after the refusal
    Sizes released_next;             // leftovers the next call releases
    Sizes requested_next;
  };
  const Case cases[] = {
      {"suffix", 0, {}, {61184, 61184, 61184, 65498, 65496}},
      {"prefix 0", 0, {61184}, {61184, 61184, 61184, 65498, 65496}},
      {"prefix 1", 0, {61184, 61184}, {61184, 61184, 61184, 65498, 65496}},
      {"hash 0", 61439, {}, {65498, 65496}},
      {"hash 1", 61439, {65498}, {65498, 65496}},
  };
  for (int refused = 0; refused < 5; ++refused) {
    const Case& c = cases[refused];
    SCOPED_TRACE(testing::Message() << "refusing the " << c.block << " block");
    RecordingAllocator allocator;
    {
      CodeTables tables(allocator);
      allocator.refuse_request(refused);
      EXPECT_EQ(request_row(tables, 16), STATUS_NO_MEMORY);
      EXPECT_EQ(tables.tables_code_limit(), c.code_limit_after);
      EXPECT_EQ(tables.tables_hash_size(), 0);
      EXPECT_EQ(allocator.requested.size(), static_cast<std::size_t>(refused + 1));

      allocator.clear_log();
      ASSERT_EQ(request_row(tables, 16), STATUS_OK);
      EXPECT_EQ(sorted(allocator.released), sorted(c.released_next));
      EXPECT_EQ(allocator.requested, c.requested_next);
      EXPECT_EQ(allocator.live_blocks(), 5u);
      EXPECT_EQ(tables.tables_code_limit(), 61439);
      EXPECT_EQ(tables.tables_hash_size(), 65497);
    }
    EXPECT_EQ(allocator.live_blocks(), 0u);
    EXPECT_EQ(allocator.guard_damage, 0);
  }
}

TEST(TablesTest, RefusedDecompressionWritesNothing) {
  Workspace scratch;
  const Bytes stream = compress_buffer(scratch, small_input(), settings_for(16, true)).bytes;
  // Three table blocks, the history buffer, its entries and lengths.
  for (int refused = 0; refused < 6; ++refused) {
    RecordingAllocator allocator;
    Workspace ws(allocator);
    allocator.refuse_request(refused);
    CountingOpener opener;
    const EngineRun run = decompress_run(ws, std::span(stream).subspan(3), settings_for(16, true), &opener);
    EXPECT_EQ(run.result.status, STATUS_NO_MEMORY) << "request " << refused;
    EXPECT_TRUE(run.output.empty()) << "request " << refused;
    EXPECT_EQ(opener.calls, 0) << "request " << refused;
    EXPECT_EQ(ws.tables.tables_code_limit(), refused < 3 ? 0 : 65535) << "request " << refused;
    // The next stream gets what is missing and decodes.
    const EngineRun again = decompress_run(ws, std::span(stream).subspan(3), settings_for(16, true));
    EXPECT_EQ(again.result.status, STATUS_OK) << "request " << refused;
    EXPECT_TRUE(again.output == small_input()) << "request " << refused;
  }
}

TEST(TablesTest, CompressorGetsItsIndexOnceAndBeforeTheOutput) {
  // Slots of 32 bits, twice as many as the width has codes, and a key per code.
  RecordingAllocator allocator;
  {
    Workspace ws(allocator);
    ASSERT_EQ(compress_with(ws, 12), STATUS_OK);
    EXPECT_EQ(allocator.requested, (Sizes{8192 * 4, 4096 * 4}));
    allocator.clear_log();
    ASSERT_EQ(compress_with(ws, 16), STATUS_OK);
    EXPECT_EQ(sorted(allocator.released), (Sizes{4096 * 4, 8192 * 4}));
    EXPECT_EQ(allocator.requested, (Sizes{131072 * 4, 65536 * 4}));
    // Narrower and equal widths later reuse what is held, and a run
    // finds none of the strings of the run before, whatever its width.
    allocator.clear_log();
    Workspace fresh;
    for (int maxbits : {12, 16, 13}) {
      for (const Bytes& input : {small_input(), random_bytes(300000, 9, 16)}) {
        const StreamSettings s = settings_for(maxbits, true);
        EXPECT_TRUE(compress_buffer(ws, input, s).bytes == compress_buffer(fresh, input, s).bytes)
            << maxbits << " bits after a wider run";
        Workspace each;
        EXPECT_TRUE(compress_buffer(ws, input, s).bytes == compress_buffer(each, input, s).bytes)
            << maxbits << " bits after a run of the same width";
      }
    }
    EXPECT_TRUE(allocator.requested.empty());
    EXPECT_TRUE(allocator.released.empty());
  }
  EXPECT_EQ(allocator.live_blocks(), 0u);
  EXPECT_EQ(allocator.guard_damage, 0);

  for (int refused = 0; refused < 2; ++refused) {
    RecordingAllocator refusing;
    Workspace ws(refusing);
    refusing.refuse_request(refused);
    CountingOpener opener;
    const EngineRun run = compress_run(ws, small_input(), settings_for(16, true), &opener);
    EXPECT_EQ(run.result.status, STATUS_NO_MEMORY) << "request " << refused;
    EXPECT_TRUE(run.output.empty()) << "request " << refused;
    EXPECT_EQ(opener.calls, 0) << "request " << refused;
    // The next run asks again and succeeds.
    const EngineRun again = compress_run(ws, small_input(), settings_for(16, true));
    EXPECT_EQ(again.result.status, STATUS_OK) << "request " << refused;
    EXPECT_TRUE(again.output == compress_buffer(ws, small_input(), settings_for(16, true)).bytes);
  }
}

TEST(TablesTest, EveryElementHasItsOwnPlaceWithinItsBlock) {
  RecordingAllocator allocator;
  {
    CodeTables tables(allocator);
    ASSERT_EQ(tables.alloc_tables(65535, 65497), STATUS_OK);
    for (std::uint32_t code = 256; code <= 65535; ++code) {
      const auto c = static_cast<std::uint16_t>(code);
      tables.set_prefix(c, static_cast<std::uint16_t>(code ^ 0x5A5A));
      tables.set_suffix(c, static_cast<std::uint8_t>(code * 7));
    }
    for (std::uint32_t slot = 0; slot < 65497; ++slot)
      tables.set_slot(static_cast<std::uint16_t>(slot), static_cast<std::uint16_t>(slot + 1));
    for (std::uint32_t code = 256; code <= 65535; ++code) {
      const auto c = static_cast<std::uint16_t>(code);
      ASSERT_EQ(tables.prefix(c), static_cast<std::uint16_t>(code ^ 0x5A5A)) << code;
      ASSERT_EQ(tables.suffix(c), static_cast<std::uint8_t>(code * 7)) << code;
    }
    for (std::uint32_t slot = 0; slot < 65497; ++slot)
      ASSERT_EQ(tables.slot(static_cast<std::uint16_t>(slot)), slot + 1) << slot;
    tables.clear_hash_table(65497);
    for (std::uint32_t slot = 0; slot < 65497; ++slot)
      ASSERT_EQ(tables.slot(static_cast<std::uint16_t>(slot)), 0) << slot;
  }
  EXPECT_EQ(allocator.guard_damage, 0) << "an element lies outside its block";
}

// ---------------------------------------------------------------------------
// The compressor's index.

TEST(StringIndexTest, CrowdedNeighbourhoodsStillFindEveryKeyAndNoOther) {
  // Keys whose lookups start in the same few slots pile up into one long
  // run, so later entries sit hundreds of slots from home, past the
  // distance the slots record; keys with equal low bits then look alike
  // there and only the full key tells them apart.
  StringIndex index;
  ASSERT_EQ(index.reserve(12), STATUS_OK);
  const std::uint32_t first_home = 1000;
  std::vector<std::uint32_t> crowd;
  for (std::uint32_t key = 0; key < (1u << 20); ++key)
    if (index.home(key) - first_home < 8) crowd.push_back(key);
  ASSERT_EQ(crowd.size(), 8u * 128);  // every home has as many keys
  std::mt19937 rng(5);
  std::shuffle(crowd.begin(), crowd.end(), rng);
  const std::size_t stored = 900;
  for (std::size_t i = 0; i < stored; ++i) {
    StringIndex::Place place{};
    ASSERT_EQ(index.find(crowd[i], place), 0u);
    index.insert(place, crowd[i], static_cast<std::uint32_t>(256 + i));
  }
  for (std::size_t i = 0; i < crowd.size(); ++i) {
    StringIndex::Place place{};
    EXPECT_EQ(index.find(crowd[i], place), i < stored ? 256 + i : 0) << "key " << crowd[i];
  }
  // Keys from the slots the run spills into are not there either.
  for (std::uint32_t key = 0; key < (1u << 20); ++key) {
    if (index.home(key) - first_home - 8 >= 20) continue;
    StringIndex::Place place{};
    EXPECT_EQ(index.find(key, place), 0u) << "key " << key;
  }
  index.clear();
  for (std::uint32_t key : crowd) {
    StringIndex::Place place{};
    EXPECT_EQ(index.find(key, place), 0u);
  }
}

// ---------------------------------------------------------------------------
// The output is opened once, after the tables and before anything is written.

TEST(EngineStartTest, OutputIsOpenedOnceAfterTheTables) {
  Workspace ws;
  CountingOpener for_compress;
  const EngineRun packed = compress_run(ws, small_input(), settings_for(16, true), &for_compress);
  EXPECT_EQ(packed.result.status, STATUS_OK);
  EXPECT_EQ(for_compress.calls, 1);
  CountingOpener for_decompress;
  const EngineRun plain = decompress_run(ws, std::span(packed.output).subspan(3), settings_for(16, true),
                                   &for_decompress);
  EXPECT_EQ(plain.result.status, STATUS_OK);
  EXPECT_EQ(for_decompress.calls, 1);
  EXPECT_TRUE(plain.output == small_input());
}

TEST(EngineStartTest, OutputThatCannotBeOpenedGetsNothing) {
  Workspace ws;
  const Bytes stream = compress_buffer(ws, small_input(), settings_for(16, true)).bytes;
  for (bool no_header : {false, true}) {
    CountingOpener refuses(false);
    const EngineRun packed = compress_run(ws, small_input(), settings_for(16, true, no_header), &refuses);
    EXPECT_EQ(packed.result.status, STATUS_CANNOT_OPEN_OUTPUT);
    EXPECT_TRUE(packed.output.empty());
    EXPECT_EQ(refuses.calls, 1);
  }
  CountingOpener refuses(false);
  const EngineRun plain = decompress_run(ws, std::span(stream).subspan(3), settings_for(16, true), &refuses);
  EXPECT_EQ(plain.result.status, STATUS_CANNOT_OPEN_OUTPUT);
  EXPECT_TRUE(plain.output.empty());
  EXPECT_EQ(refuses.calls, 1);
}

}  // namespace
}  // namespace vossel::lzw::test
