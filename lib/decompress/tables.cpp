/*
 * Keeps each block under two pointers, an untyped one for freeing and a typed one for code_view(),
 * which request() and release() change together.
 */
#include "decompress/tables.h"

namespace vossel::lzw {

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
    case BLOCK_COUNT: break;
  }
  return true;
}

bool CodeTables::alloc_tables(std::uint16_t code_limit) {
  if (code_limit <= tables_code_limit_) return true;
  // The old blocks go before the new are requested, so growing loses the entries and invalidates
  // any earlier CodeView.
  release(PREFIX_1);
  release(PREFIX_0);
  release(SUFFIX);
  // Codes start at 256: a limit of 65535 gives 65280 suffixes and 32640 two-byte prefixes per
  // parity.
  const std::size_t codes = std::size_t{code_limit} - 255;
  const std::size_t per_parity = (std::size_t{code_limit} + 1) / 2 - 128;
  if (!request(SUFFIX, codes, 1) || !request(PREFIX_0, per_parity, 2) ||
      !request(PREFIX_1, per_parity, 2)) {
    // Blocks already obtained stay held until the next release; limit 0 makes a later nonzero
    // request allocate again.
    tables_code_limit_ = 0;
    return false;
  }
  tables_code_limit_ = code_limit;
  return true;
}

}  // namespace vossel::lzw
