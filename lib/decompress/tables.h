// The decompressor's string table: the prefix code and last byte of every
// code from 256 up, from which a string no longer in the kept output is
// rebuilt.
//
// The table lives in three separately allocated blocks, each below 64 KiB:
// the suffix bytes and the prefixes of even and of odd codes. They grow
// when a request needs more and never shrink, so one allocation serves
// every later conversion that fits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/memory.h"

namespace vossel::lzw {

class CodeTables {
 public:
  enum Block { SUFFIX, PREFIX_0, PREFIX_1, BLOCK_COUNT };

  explicit CodeTables(BlockAllocator& allocator = heap_allocator()) : allocator_(allocator) {}
  ~CodeTables();
  CodeTables(const CodeTables&) = delete;
  CodeTables& operator=(const CodeTables&) = delete;

  // Makes the tables ready for codes up to code_limit; false when the
  // memory cannot be had.
  bool alloc_tables(std::uint16_t code_limit);

  std::uint16_t tables_code_limit() const { return tables_code_limit_; }
  bool holds(Block b) const { return blocks_[b] != nullptr; }

  // The prefix and suffix entries, through copies of the block pointers
  // that a hot loop can keep in registers (valid until the next
  // alloc_tables). Codes 256..tables_code_limit().
  struct CodeView {
    std::uint8_t* suffix_block;
    std::uint16_t* prefix_blocks[2];
    std::uint16_t prefix(std::uint32_t code) const { return prefix_blocks[code & 1][(code >> 1) - 128]; }
    std::uint8_t suffix(std::uint32_t code) const { return suffix_block[code - 256]; }
    void set(std::uint32_t code, std::uint16_t prefix_code, std::uint8_t byte) const {
      prefix_blocks[code & 1][(code >> 1) - 128] = prefix_code;
      suffix_block[code - 256] = byte;
    }
  };
  CodeView code_view() const { return {suffix_, {prefix_[0], prefix_[1]}}; }

 private:
  void release(Block b);
  bool request(Block b, std::size_t count, std::size_t size);

  BlockAllocator& allocator_;
  std::array<void*, BLOCK_COUNT> blocks_{};
  std::uint8_t* suffix_ = nullptr;
  std::uint16_t* prefix_[2] = {nullptr, nullptr};
  std::uint16_t tables_code_limit_ = 0;
};

}  // namespace vossel::lzw
