#include "decompress/tables.h"

#include <cstdlib>
#include <cstring>

#include "common/format.h"

namespace vossel::lzw {

namespace {

class HeapAllocator final : public BlockAllocator {
 public:
  void* alloc_block(std::size_t count, std::size_t size) override {
    return std::malloc(count * size);
  }
  void free_block(void* block) override { std::free(block); }
};

// Every hash size is a prime; every code limit is 2^maxbits - 1 except at
// 16 bits, where codes stop at 0xEFFF so the hash table keeps room to spare.
constexpr TableSizes kTableSizes[] = {
    {5119, 4095},    // 12
    {9923, 8191},    // 13
    {18973, 16383},  // 14
    {36109, 32767},  // 15
    {65497, 61439},  // 16
};

}  // namespace

BlockAllocator& heap_allocator() {
  static HeapAllocator allocator;
  return allocator;
}

const TableSizes& table_sizes(int maxbits) { return kTableSizes[maxbits - MINBITS]; }

CodeTables::~CodeTables() {
  for (int b = 0; b < BLOCK_COUNT; ++b) release(static_cast<Block>(b));
}

void CodeTables::release(Block b) {
  if (blocks_[b] == nullptr) return;
  allocator_.free_block(blocks_[b]);
  blocks_[b] = nullptr;
  switch (b) {
    case SUFFIX: suffix_ = nullptr; break;
    case PREFIX_0: prefix_[0] = nullptr; break;
    case PREFIX_1: prefix_[1] = nullptr; break;
    case HASH_0: hash_[0] = nullptr; break;
    case HASH_1: hash_[1] = nullptr; break;
    case BLOCK_COUNT: break;
  }
}

bool CodeTables::request(Block b, std::size_t count, std::size_t size) {
  void* block = allocator_.alloc_block(count, size);
  if (block == nullptr) return false;
  blocks_[b] = block;
  switch (b) {
    case SUFFIX: suffix_ = static_cast<std::uint8_t*>(block); break;
    case PREFIX_0: prefix_[0] = static_cast<std::uint16_t*>(block); break;
    case PREFIX_1: prefix_[1] = static_cast<std::uint16_t*>(block); break;
    case HASH_0: hash_[0] = static_cast<std::uint16_t*>(block); break;
    case HASH_1: hash_[1] = static_cast<std::uint16_t*>(block); break;
    case BLOCK_COUNT: break;
  }
  return true;
}

ExitStatus CodeTables::alloc_tables(std::uint16_t code_limit, std::uint16_t hash_size) {
  // Old hash blocks go first so that their memory can serve the code blocks.
  if (hash_size > tables_hash_size_) {
    release(HASH_1);
    release(HASH_0);
    tables_hash_size_ = 0;
  }
  if (code_limit > tables_code_limit_) {
    release(PREFIX_1);
    release(PREFIX_0);
    release(SUFFIX);
    const std::size_t codes = std::size_t{code_limit} - 255;
    const std::size_t per_parity = (std::size_t{code_limit} + 1) / 2 - 128;
    if (!request(SUFFIX, codes, 1) || !request(PREFIX_0, per_parity, 2) ||
        !request(PREFIX_1, per_parity, 2)) {
      tables_code_limit_ = 0;
      return STATUS_NO_MEMORY;
    }
    tables_code_limit_ = code_limit;
  }
  if (hash_size > tables_hash_size_) {
    if (!request(HASH_0, hash_size / 2 + 1, 2) || !request(HASH_1, hash_size / 2, 2)) {
      tables_hash_size_ = 0;
      return STATUS_NO_MEMORY;
    }
    tables_hash_size_ = hash_size;
  }
  return STATUS_OK;
}

void CodeTables::clear_hash_table(std::uint16_t hash_size) {
  std::memset(hash_[0], 0, (hash_size / 2 + 1) * sizeof(std::uint16_t));
  std::memset(hash_[1], 0, (hash_size / 2) * sizeof(std::uint16_t));
}

}  // namespace vossel::lzw
