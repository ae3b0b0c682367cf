// The LZW string table: prefix and suffix of every code from 256 up, and
// the classic hash of (prefix, byte) pairs. The decompressor rebuilds
// strings from the prefix and suffix blocks; the compressor looks strings
// up through its own StringIndex, so no engine requests the hash blocks.
//
// The tables live in five separately allocated blocks, each below 64 KiB:
// the suffix bytes, the prefixes of even and of odd codes, and the even and
// odd hash slots. They grow when a request needs more and never shrink, so
// one allocation serves every later conversion that fits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace vossel::lzw {

// The memory service behind the tables. Tests replace it to refuse or
// record single requests.
class BlockAllocator {
 public:
  virtual ~BlockAllocator() = default;
  // A block of count * size bytes, or nullptr when refused.
  virtual void* alloc_block(std::size_t count, std::size_t size) = 0;
  // Releases a block from alloc_block; nullptr is ignored.
  virtual void free_block(void* block) = 0;
};

// malloc-backed allocator, shared and stateless.
BlockAllocator& heap_allocator();

// Per-maxbits sizes for the compressor, rows 12 to 16.
struct TableSizes {
  std::uint16_t hash_size;
  std::uint16_t code_limit;
};
const TableSizes& table_sizes(int maxbits);  // maxbits in MINBITS..MAXBITS

class CodeTables {
 public:
  enum Block { SUFFIX, PREFIX_0, PREFIX_1, HASH_0, HASH_1, BLOCK_COUNT };

  explicit CodeTables(BlockAllocator& allocator = heap_allocator()) : allocator_(allocator) {}
  ~CodeTables();
  CodeTables(const CodeTables&) = delete;
  CodeTables& operator=(const CodeTables&) = delete;

  // Makes the tables ready for codes up to code_limit and, when hash_size is
  // not 0, for hash_size slots. STATUS_OK or STATUS_NO_MEMORY.
  ExitStatus alloc_tables(std::uint16_t code_limit, std::uint16_t hash_size);
  // Empties the first hash_size slots (hash_size <= tables_hash_size()).
  void clear_hash_table(std::uint16_t hash_size);

  std::uint16_t tables_code_limit() const { return tables_code_limit_; }
  std::uint16_t tables_hash_size() const { return tables_hash_size_; }
  bool holds(Block b) const { return blocks_[b] != nullptr; }

  // Element access; codes 256..tables_code_limit(), slots 0..hash size - 1.
  std::uint16_t prefix(std::uint16_t code) const {
    return prefix_[code & 1][(code >> 1) - 128];
  }
  void set_prefix(std::uint16_t code, std::uint16_t value) {
    prefix_[code & 1][(code >> 1) - 128] = value;
  }
  std::uint8_t suffix(std::uint16_t code) const { return suffix_[code - 256]; }
  void set_suffix(std::uint16_t code, std::uint8_t value) { suffix_[code - 256] = value; }
  std::uint16_t slot(std::uint16_t index) const { return hash_[index & 1][index >> 1]; }

  // The prefix and suffix entries with the same mapping, through copies of
  // the block pointers that a hot loop can keep in registers (valid until
  // the next alloc_tables).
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
  void set_slot(std::uint16_t index, std::uint16_t code) { hash_[index & 1][index >> 1] = code; }

 private:
  void release(Block b);
  bool request(Block b, std::size_t count, std::size_t size);

  BlockAllocator& allocator_;
  std::array<void*, BLOCK_COUNT> blocks_{};
  std::uint8_t* suffix_ = nullptr;
  std::uint16_t* prefix_[2] = {nullptr, nullptr};
  std::uint16_t* hash_[2] = {nullptr, nullptr};
  std::uint16_t tables_code_limit_ = 0;
  std::uint16_t tables_hash_size_ = 0;
};

}  // namespace vossel::lzw
