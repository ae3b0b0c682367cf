// The LZW decompressor, fed in pieces.
//
// Codes come in groups of eight of one width. A group that is all in the
// caller's piece is decoded from there; the bytes of one that is not are
// gathered here, and the codes that lie wholly in them are decoded at once,
// so that output never waits for the rest of a group. A change of width
// ends a group early: its remaining bytes are filler and are skipped.
//
// Decoded bytes collect in the history (decompress/history.h), from which
// the caller takes them; the engine decodes only while less than the
// caller asked for is waiting there, one string at most beyond it. Whole
// groups in the piece are decoded by the fast path of decompress/kernel.h
// while the block's output fits the buffer; the rest, code by code, by the
// careful path of decompress/careful.h, which asks this engine for room in
// the history and for the strings of a block that has outgrown it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/code_io.h"
#include "common/format.h"
#include "common/memory.h"
#include "decompress/history.h"
#include "decompress/tables.h"

namespace vossel::lzw {

class DecompressEngine {
 public:
  explicit DecompressEngine(BlockAllocator& allocator = heap_allocator())
      : tables_(allocator), history_(allocator) {}

  // A new stream of codes written with `maxbits` (0..MAXBITS) and block
  // mode as given; anything of the last one still held is dropped.
  void start(int maxbits, bool block_mode);
  // The tables and history for the stream; false when they cannot be had.
  // Needed before decode().
  bool reserve();
  bool reserved() const { return reserved_; }

  // Decodes codes from [p, end) until `want` bytes of output are waiting,
  // the input has no further whole code, or a code is invalid (then
  // failed()). Returns the first byte not taken.
  const std::uint8_t* decode(const std::uint8_t* p, const std::uint8_t* end, std::size_t want);
  bool failed() const { return failed_; }
  // Codes taken in that lie wholly in the bytes there are but are not yet
  // decoded, because decode() had made what was wanted; the next decode()
  // needs no input for them.
  bool holds_codes() const { return open_ && used_ < count_ && !failed_; }

  // Decoded bytes not yet taken, and taking them.
  std::span<const std::uint8_t> output() const {
    if (history_.buffer() == nullptr) return {};
    return {history_.buffer() + handed_, cur_ - handed_};
  }
  void take(std::size_t n) {
    handed_ += n;
    taken_ += n;
  }

  // At the end of the data: whether its last bits show it was cut short.
  bool cut_short() const { return last_.cut_short(used_); }

  // Checkpoints (vossel::Checkpoint): with a list, the first code of the
  // codes since start() and of each block after a clear code read at more
  // than 9 bits appends its place to it once it has been decoded (outside
  // the fast path: such a code always goes code by code). The list stays
  // across start(); the origin, the stream bytes and output before the
  // codes of this start(), is 0 again after it.
  void keep_checkpoints(std::vector<Checkpoint>* list) { checkpoints_ = list; }
  std::vector<Checkpoint>* checkpoints() const { return checkpoints_; }
  void set_origin(std::uint64_t in, std::uint64_t out) {
    origin_in_ = in;
    origin_out_ = out;
  }
  std::uint64_t origin_in() const { return origin_in_; }
  // The output of the stream so far, taken or not, origin included.
  std::uint64_t made() const { return origin_out_ + taken_ + (cur_ - handed_); }

 private:
  CodeTables tables_;
  DecodeHistory history_;
  // The longest string a table can hold: codes 256..65535, plus one byte
  // for a code that refers to itself.
  std::uint8_t decode_stack_[65536 - 256 + 2] = {};

  std::uint32_t code_limit_ = 0;
  bool block_mode_ = true;
  bool reserved_ = false;
  bool failed_ = false;

  // Decoding state between pieces.
  unsigned code_width_ = INIT_BITS;
  std::uint32_t max_code_ = 511;
  std::uint32_t next_code_ = 0;  // the next code to make; max_code_ + 1 once frozen
  bool table_frozen_ = false;
  bool block_start_ = true;  // the first code, and the code after each clear
  kernel::Entry prev_ = 0;   // the previous code's string, just before cur_
  std::uint32_t old_code_ = 0;  // the previous code, kept only once outgrown_
  std::uint32_t longest_ = kernel::kShortString;  // see kernel::Run
  std::size_t block_codes_ = 0;  // of the block, in history_.codes() (until frozen)
  std::size_t block_at_ = DecodeHistory::kBase;  // where the block's output begins
  // The block has outgrown the buffer: it goes on with the string table
  // and the newest copies, code by code.
  bool outgrown_ = false;

  // Output: buffer[kBase, cur_) is written, of which [kBase, handed_) has
  // been taken.
  std::size_t cur_ = DecodeHistory::kBase;
  std::size_t handed_ = DecodeHistory::kBase;

  // The current group: its codes, how many of them lie wholly in the bytes
  // there are, how many are decoded, and the bytes gathered when it was not
  // all in one piece (with two bytes of room after it for unpacking).
  std::uint16_t codes_[8] = {};
  unsigned count_ = 0;
  unsigned used_ = 0;
  bool open_ = false;      // more of its bytes may come and be decoded
  unsigned skip_ = 0;      // filler bytes after a width change still to skip
  LastGroup last_{};       // its bytes so far, for the end of the data
  GroupBytes gathered_ = {};

  // Checkpoints: where the next one lies in the codes since start(), when
  // one is due at the next block's first code.
  std::vector<Checkpoint>* checkpoints_ = nullptr;
  std::uint64_t origin_in_ = 0;
  std::uint64_t origin_out_ = 0;
  std::uint64_t read_ = 0;   // bytes taken by decode() since start()
  std::uint64_t taken_ = 0;  // output bytes taken since start()
  bool due_ = true;
  std::uint64_t due_at_ = 0;
};

}  // namespace vossel::lzw
