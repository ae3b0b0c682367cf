// The engines' memory: the string table's block sizes per width, reuse and
// growth across requests, refusal of single blocks; the compressor's index
// and the decompressor's history; and that an engine refused its memory
// gets it on the next try.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "compress/compress_engine.h"
#include "decompress/decompress_engine.h"
#include "engine_support.h"

namespace vossel::lzw::test {
namespace {

using Sizes = std::vector<std::size_t>;

Sizes sorted(Sizes v) {
  std::sort(v.begin(), v.end());
  return v;
}

const Bytes& small_input() {
  static const Bytes input = word_text(20000, 1);  // compresses well: Status::ok
  return input;
}

constexpr std::size_t kHistoryBytes = DecodeHistory::kSize;
constexpr std::size_t kEntryBytes = DecodeHistory::kEntries * sizeof(DecodeHistory::Entry);
constexpr std::size_t kCodeBytes = DecodeHistory::kCodes * sizeof(std::uint16_t);

// The codes after the header of small_input() compressed at 12 bits. Any
// stream will do for the tables; the width given decides the request.
std::span<const std::uint8_t> small_codes() {
  static const Bytes stream = [] {
    Bytes out;
    vossel::compress(small_input(), out, settings_for(12, true));
    return out;
  }();
  return std::span(stream).subspan(3);
}

Status decompress_with(DecompressEngine& engine, int maxbits) {
  return engine_decompress(engine, small_codes(), maxbits, true).status;
}

// The suffix bytes and the prefixes of even and of odd codes for the codes
// 256..limit.
Sizes table_blocks(std::size_t limit) {
  const std::size_t per_parity = 2 * ((limit + 1) / 2 - 128);
  return {limit - 255, per_parity, per_parity};
}

TEST(TablesTest, EachLimitsRequestGivesThreeBlocksSizedForIt) {
  for (const std::uint16_t limit :
       std::initializer_list<std::uint16_t>{511, 4095, 8191, 16383, 32767, 65535}) {
    SCOPED_TRACE(testing::Message() << "codes up to " << limit);
    RecordingAllocator allocator;
    {
      CodeTables tables(allocator);
      ASSERT_TRUE(tables.alloc_tables(limit));
      EXPECT_EQ(allocator.requested, table_blocks(limit));
      EXPECT_EQ(tables.tables_code_limit(), limit);

      // The same request again is served by the blocks already held.
      allocator.clear_log();
      ASSERT_TRUE(tables.alloc_tables(limit));
      EXPECT_TRUE(allocator.requested.empty());
      EXPECT_TRUE(allocator.released.empty());
    }
    EXPECT_EQ(sorted(allocator.released), sorted(table_blocks(limit))) << "all blocks released at the end";
    EXPECT_EQ(allocator.guard_damage, 0);
  }
}

TEST(TablesTest, SmallerRequestKeepsTheLargerBlocksAndALargerOneRemakesThem) {
  RecordingAllocator allocator;
  CodeTables tables(allocator);
  ASSERT_TRUE(tables.alloc_tables(32767));
  allocator.clear_log();
  ASSERT_TRUE(tables.alloc_tables(4095));
  ASSERT_TRUE(tables.alloc_tables(511));
  EXPECT_TRUE(allocator.requested.empty());
  EXPECT_TRUE(allocator.released.empty());
  EXPECT_EQ(tables.tables_code_limit(), 32767);
  ASSERT_TRUE(tables.alloc_tables(65535));
  EXPECT_EQ(sorted(allocator.released), sorted(table_blocks(32767)));
  EXPECT_EQ(allocator.requested, table_blocks(65535));
  EXPECT_EQ(tables.tables_code_limit(), 65535);
}

TEST(TablesTest, EachRefusedBlockGivesNoMemoryAndTheNextCallStartsAgain) {
  const char* const names[] = {"suffix", "prefix 0", "prefix 1"};
  for (int refused = 0; refused < 3; ++refused) {
    SCOPED_TRACE(testing::Message() << "refusing the " << names[refused] << " block");
    RecordingAllocator allocator;
    {
      CodeTables tables(allocator);
      allocator.refuse_request(refused);
      EXPECT_FALSE(tables.alloc_tables(65535));
      EXPECT_EQ(tables.tables_code_limit(), 0);
      EXPECT_EQ(allocator.requested.size(), static_cast<std::size_t>(refused + 1));

      // The blocks had before the refusal are released and all three made.
      allocator.clear_log();
      ASSERT_TRUE(tables.alloc_tables(65535));
      EXPECT_EQ(allocator.released, Sizes(static_cast<std::size_t>(refused), 65280));
      EXPECT_EQ(allocator.requested, table_blocks(65535));
      EXPECT_EQ(allocator.live_blocks(), 3u);
      EXPECT_EQ(tables.tables_code_limit(), 65535);
    }
    EXPECT_EQ(allocator.live_blocks(), 0u);
    EXPECT_EQ(allocator.guard_damage, 0);
  }
}

TEST(TablesTest, DecompressorRequestsTheCodeBlocksAndItsHistory) {
  RecordingAllocator allocator;
  {
    auto engine = std::make_unique<DecompressEngine>(allocator);
    ASSERT_EQ(decompress_with(*engine, 16), Status::ok);
    // Code limit 65535: 65280 suffix bytes, 32640 prefixes of each parity.
    // Then the kept output, an entry per code and the block's codes.
    Sizes expected = table_blocks(65535);
    expected.insert(expected.end(), {kHistoryBytes, kEntryBytes, kCodeBytes});
    EXPECT_EQ(allocator.requested, expected);

    // Narrower streams later are served by what is held.
    allocator.clear_log();
    ASSERT_EQ(decompress_with(*engine, 12), Status::ok);
    ASSERT_EQ(decompress_with(*engine, 16), Status::ok);
    EXPECT_TRUE(allocator.requested.empty());
    EXPECT_TRUE(allocator.released.empty());
  }
  EXPECT_EQ(allocator.live_blocks(), 0u);
  EXPECT_EQ(allocator.guard_damage, 0);
}

TEST(TablesTest, RefusedDecompressionDecodesNothingAndTheNextStreamGetsWhatIsMissing) {
  // Three table blocks, then the history buffer, its entries and codes.
  // A refused table block leaves no table; the history keeps what it had.
  const Sizes tables = table_blocks(65535);
  const Sizes history = {kHistoryBytes, kEntryBytes, kCodeBytes};
  for (std::size_t refused = 0; refused < 6; ++refused) {
    SCOPED_TRACE(testing::Message() << "request " << refused);
    RecordingAllocator allocator;
    auto engine = std::make_unique<DecompressEngine>(allocator);
    allocator.refuse_request(static_cast<int>(refused));
    const Conversion run = engine_decompress(*engine, small_codes(), 16, true);
    EXPECT_EQ(run.status, Status::no_memory);
    // decode() without the memory takes nothing.
    const std::uint8_t* const p = small_codes().data();
    EXPECT_EQ(engine->decode(p, p + small_codes().size(), 1000), p);

    allocator.clear_log();
    const Conversion again = engine_decompress(*engine, small_codes(), 16, true);
    EXPECT_EQ(again.status, Status::ok);
    EXPECT_TRUE(again.output == small_input());
    Sizes missing;
    if (refused < 3) missing = tables;
    missing.insert(missing.end(), history.begin() + static_cast<std::ptrdiff_t>(refused < 3 ? 0 : refused - 3),
                   history.end());
    EXPECT_EQ(allocator.requested, missing);
    EXPECT_EQ(allocator.released, Sizes(refused < 3 ? refused : 0, 65280));
  }
}

TEST(TablesTest, CompressorGetsItsIndexOnceAndAgainAfterARefusal) {
  // Slots of 32 bits, twice as many as the width has codes, a key per code
  // and a code of 16 bits for each string of two bytes.
  RecordingAllocator allocator;
  {
    auto engine = std::make_unique<CompressEngine>(allocator);
    ASSERT_EQ(engine_compress(*engine, small_input(), settings_for(12, true)).status, Status::ok);
    EXPECT_EQ(allocator.requested, (Sizes{8192 * 4, 4096 * 4, 65536 * 2}));
    allocator.clear_log();
    ASSERT_EQ(engine_compress(*engine, small_input(), settings_for(16, true)).status, Status::ok);
    EXPECT_EQ(sorted(allocator.released), (Sizes{4096 * 4, 8192 * 4, 65536 * 2}));
    EXPECT_EQ(allocator.requested, (Sizes{131072 * 4, 65536 * 4, 65536 * 2}));
    // Narrower and equal widths later reuse what is held, and a stream
    // finds none of the strings of the stream before, whatever its width:
    // it comes out as from a Codec kept alongside, and as from a new one.
    allocator.clear_log();
    Codec alongside;
    for (int maxbits : {12, 16, 13}) {
      for (const Bytes& input : {small_input(), random_bytes(300000, 9, 16)}) {
        const Settings s = settings_for(maxbits, true);
        const Conversion run = engine_compress(*engine, input, s);
        Bytes kept, fresh;
        alongside.compress(input, kept, s);
        vossel::compress(input, fresh, s);
        EXPECT_TRUE(run.output == kept) << maxbits << " bits after a wider stream";
        EXPECT_TRUE(run.output == fresh) << maxbits << " bits, against a new Codec";
      }
    }
    EXPECT_TRUE(allocator.requested.empty());
    EXPECT_TRUE(allocator.released.empty());
  }
  EXPECT_EQ(allocator.live_blocks(), 0u);
  EXPECT_EQ(allocator.guard_damage, 0);

  Bytes expected;
  vossel::compress(small_input(), expected);
  for (int refused = 0; refused < 3; ++refused) {
    RecordingAllocator refusing;
    auto engine = std::make_unique<CompressEngine>(refusing);
    refusing.refuse_request(refused);
    engine->start(settings_for(16, true));
    EXPECT_FALSE(engine->reserve()) << "request " << refused;
    // The next stream asks again and succeeds.
    refusing.clear_log();
    const Conversion again = engine_compress(*engine, small_input(), settings_for(16, true));
    EXPECT_EQ(again.status, Status::ok) << "request " << refused;
    EXPECT_EQ(refusing.requested, (Sizes{131072 * 4, 65536 * 4, 65536 * 2})) << "request " << refused;
    EXPECT_TRUE(again.output == expected) << "request " << refused;
  }
}

TEST(TablesTest, EveryElementHasItsOwnPlaceWithinItsBlock) {
  RecordingAllocator allocator;
  {
    CodeTables tables(allocator);
    ASSERT_TRUE(tables.alloc_tables(65535));
    const CodeTables::CodeView t = tables.code_view();
    for (std::uint32_t code = 256; code <= 65535; ++code)
      t.set(code, static_cast<std::uint16_t>(code ^ 0x5A5A), static_cast<std::uint8_t>(code * 7));
    for (std::uint32_t code = 256; code <= 65535; ++code) {
      ASSERT_EQ(t.prefix(code), static_cast<std::uint16_t>(code ^ 0x5A5A)) << code;
      ASSERT_EQ(t.suffix(code), static_cast<std::uint8_t>(code * 7)) << code;
    }
  }
  EXPECT_EQ(allocator.guard_damage, 0) << "an element lies outside its block";
}

}  // namespace
}  // namespace vossel::lzw::test
