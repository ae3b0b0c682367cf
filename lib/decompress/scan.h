// Following a stream's codes without decoding their strings: the code
// widths, the table's growth and the decoder's checks as the engine
// (decompress/decompress_engine.h) has them, and for each code only the
// length of its string, so that the output's length, the first invalid
// code, the verdict on the end of the data and the checkpoints come out as
// the engine's, at a fraction of its work.
//
// Groups are read as the engine reads them: whole ones straight from the
// piece, eight codes at once; one split between pieces gathered here and
// its codes followed as their bits come; after a change of width the rest
// of the group skipped as filler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/code_io.h"
#include "common/format.h"

namespace vossel::lzw {

class CodeScanner {
 public:
  // A new stream of codes written with `maxbits` (0..MAXBITS) and block
  // mode as given, whose first byte is byte `origin` of the data.
  void start(int maxbits, bool block_mode, std::uint64_t origin);
  // Checkpoints (vossel::Checkpoint) are appended to `list` as the engine
  // notes them, while it is not null.
  void keep_checkpoints(std::vector<Checkpoint>* list) { checkpoints_ = list; }

  // Follows all the codes of [p, end) there are bits for, up to an invalid
  // one (then failed()).
  void scan(const std::uint8_t* p, const std::uint8_t* end);
  bool failed() const { return state_.failed; }
  // The output the codes followed decode to.
  std::uint64_t bytes_out() const { return state_.out; }
  // At the end of the data: whether its last bits show it was cut short.
  bool cut_short() const { return last_.cut_short(used_); }

  // What follows a group's codes, kept in locals while a piece is scanned.
  struct State {
    unsigned width = INIT_BITS;
    std::uint32_t max_code = 511;
    std::uint32_t next = 0;  // the next code to make; max_code + 1 once frozen
    std::uint32_t limit = 0;
    std::uint32_t prev = 0;  // the previous code's length
    bool block_mode = true;
    bool frozen = false;
    bool block_start = true;
    bool failed = false;
    bool due = true;         // a checkpoint at the next block's first code
    std::uint64_t due_at = 0;
    std::uint64_t out = 0;
  };

 private:
  template <unsigned W>
  const std::uint8_t* whole_groups(State& s, const std::uint8_t* p, const std::uint8_t* end, std::uint64_t at);
  template <unsigned W, bool Frozen>
  const std::uint8_t* plain_groups(State& s, const std::uint8_t* p, const std::uint8_t* end);

  // The length of each code's string: at most 65,281.
  std::uint16_t lengths_[65536] = {};
  State state_{};
  std::vector<Checkpoint>* checkpoints_ = nullptr;
  std::uint64_t origin_ = 0;
  std::uint64_t read_ = 0;  // bytes scanned since start()

  // The current group, as in the engine.
  std::uint16_t codes_[8] = {};
  unsigned count_ = 0;
  unsigned used_ = 0;
  bool open_ = false;
  unsigned skip_ = 0;
  LastGroup last_{};
  GroupBytes gathered_ = {};
};

// Where the segment (decompress/segment.h) at the front of [p, p + size)
// ends, found by following the code widths and the checks of the engine
// without making any string or length. `last` and `used` are the clear
// code's group and the codes read from it, which is what the engine's
// verdict on the end of the data looks at when the data ends right after
// the segment.
struct SegmentScan {
  enum Kind { found, more, bad };
  Kind kind = more;
  std::size_t next = 0;  // found: where the next segment starts
  LastGroup last{};
  unsigned used = 0;
};
SegmentScan scan_segment(const std::uint8_t* p, std::size_t size, int maxbits);

}  // namespace vossel::lzw
