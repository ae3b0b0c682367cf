// Decoding a stream in block mode in independent pieces.
//
// In block mode a clear code empties the table, so what follows depends on
// nothing before it. When the clear code is read at more than 9 bits, the
// width falls back to 9 and the rest of its group is filler, so the next
// block starts on a group boundary: at a byte offset, with 9-bit codes and
// a fresh table, exactly like the codes of a new stream without header. (A
// clear code read at 9 bits changes no width and does not end its group;
// the block after it goes on inside that group.)
//
// A segment is the codes from such a boundary up to and including the
// first clear code read at more than 9 bits: one block, or a few when some
// end in a 9-bit clear. Segments can be decoded on separate threads, each
// from its own first byte, and their outputs put together in order give the
// stream's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vossel::lzw {

// Room a segment's output needs beyond what it keeps: string copies may
// write up to this many bytes past the end of the output.
constexpr std::size_t kSegmentSlack = 64;

struct SegmentEnd {
  enum Kind {
    cleared,    // ended by a clear code read at more than 9 bits
    data_end,   // the data ends (no further whole code) before one
    bad_code,   // a code the sequential decoder refuses (a block's first
                // code above 255, or one above the next free code)
    room_full,  // the output would need more than `room` bytes
  };
  Kind kind = data_end;
  std::size_t next = 0;     // cleared: bytes of the input the segment takes
                            // with its last group's filler: where the next
                            // segment starts
  std::size_t written = 0;  // cleared: bytes of output
};

// What decode_segment works in besides its output: an entry for each code
// and the block's codes, about 640 KiB. The caller keeps one for each
// segment it decodes at the same time and reuses them.
struct SegmentScratch {
  std::uint64_t entries[65536];
  std::uint16_t codes[65536 + 16];
};

// Decodes the segment that starts at the front of `in`, for a stream in
// block mode with codes up to `maxbits` (its header's value, 0..16) bits,
// into `out`, which has room + kSegmentSlack writable bytes. Only a
// `cleared` result says anything about the output: for the others the
// caller decodes the segment again the sequential way, which then finds
// the same error or end as a decoder reading the stream from its start.
SegmentEnd decode_segment(std::span<const std::uint8_t> in, int maxbits, std::uint8_t* out, std::size_t room,
                          SegmentScratch& scratch);

}  // namespace vossel::lzw
