// Moving variable-width codes between the engines and the byte streams.
//
// Codes are packed least significant bit first into code groups of up to
// eight codes of one width, so a full group is exactly `width` bytes. A
// width change while a group is partly filled still writes the whole group;
// its tail is filler taken from whatever the group buffer last held, which
// is why the writer's buffer is never cleared and lives as long as the
// workspace that owns it.
#pragma once

#include <cstdint>

#include "common/stream.h"

namespace vossel::lzw {

class CodeWriter {
 public:
  // Resets the position for a new run; the group buffer keeps its bytes.
  void start_run(std::uint64_t bytes_out) {
    bit_offset_ = 0;
    bytes_out_ = bytes_out;
  }
  // Appends `code` (below 2^width) with `width` 9..16 bits.
  void write_code(OutputStream& out, std::uint16_t code, unsigned width) {
    if (width != group_width_) change_width(out, width);
    const unsigned p = bit_offset_ / 8;
    const unsigned r = bit_offset_ % 8;
    // Byte p holds the end of the previous code with zeros above it (or
    // nothing, when r is 0); the bytes after it are stored whole.
    const unsigned shifted = static_cast<unsigned>(code) << r;
    group_[p] = static_cast<std::uint8_t>((r == 0 ? 0 : group_[p]) | (shifted & 0xFF));
    group_[p + 1] = static_cast<std::uint8_t>(shifted >> 8);
    if (r + width > 16) group_[p + 2] = static_cast<std::uint8_t>(shifted >> 16);
    bit_offset_ += width;
    if (bit_offset_ == 8 * width) {
      out.write(group_, width);
      bytes_out_ += width;
      bit_offset_ = 0;
    }
  }
  // Writes the partly filled last group cut after its last code byte, then
  // flushes `out`.
  void flush(OutputStream& out);

  std::uint64_t bytes_out() const { return bytes_out_; }

 private:
  void change_width(OutputStream& out, unsigned width);

  std::uint8_t group_[16] = {};  // never cleared: the source of filler
  unsigned bit_offset_ = 0;
  unsigned group_width_ = 0;
  std::uint64_t bytes_out_ = 0;
};

// The last code group a reader took before the end of the data, which is
// how a stream cut short shows. A writer ends a stream only after a code:
// its last group is cut after the byte that holds the end of that code,
// and the fewer than 8 bits above it are 0 (filler goes out only when
// another code follows). So if the codes decoded from this group leave 8
// bits or more of it, or any bit set, the data was cut short. A cut right
// after a full group, or one that leaves a few 0 bits after a code, looks
// like a complete end and cannot be told from one.
struct LastGroup {
  unsigned bytes = 0;     // as read: the width, fewer for a cut group
  unsigned codes = 0;     // codes wholly in those bytes; 0 when none fits
  unsigned width = 0;     // of the codes
  std::uint8_t last = 0;  // the last of the bytes

  // Whether the data cannot be a complete stream, given that `used` codes
  // (at most `codes`) were decoded from this group. A group too short for
  // a single code is never decoded from, so `used` is then the count of
  // the group before, and none of this one's bits were used.
  bool cut_short(unsigned used) const {
    const unsigned leftover = 8 * bytes - (codes == 0 ? 0 : used) * width;
    return leftover >= 8 || (leftover > 0 && (last >> (8 - leftover)) != 0);
  }
};

// Reads codes back. The decompressor takes whole groups with read_group;
// read_code takes one code at a time, dropping the rest of a group when the
// width changes, for callers that step through a stream.
class CodeReader {
 public:
  void start_run() {
    taken_ = 0;
    count_ = 0;
  }
  // Takes the next code of `code_width` bits, masked with `max_code`.
  // False at the end of the data or on a read error (the stream tells which).
  bool read_code(InputStream& in, unsigned code_width, std::uint16_t max_code,
                 std::uint16_t& code) {
    if (group_width_ != code_width) {
      // The rest of a group of the old width is filler.
      group_width_ = code_width;
      taken_ = count_ = 0;
    }
    if (taken_ == count_) {
      LastGroup unused;
      count_ = read_group(in, code_width, codes_, unused);
      taken_ = 0;
      if (count_ == 0) return false;
    }
    code = static_cast<std::uint16_t>(codes_[taken_++] & max_code);
    return true;
  }

  // Reads one code group of `width` (9..16) bits: `width` bytes, 8 codes.
  // Returns how many codes it holds: 8, fewer for the cut last group (the
  // codes that lie wholly in the bytes there), 0 at the end of the data or
  // on a read error, whose bytes are never decoded. `last` gets the group
  // whenever it may be the last one before the end of the data; a call that
  // finds no bytes leaves it as it was.
  static unsigned read_group(InputStream& in, unsigned width, std::uint16_t codes[8],
                             LastGroup& last);

 private:
  std::uint16_t codes_[8] = {};
  unsigned taken_ = 0;
  unsigned count_ = 0;
  unsigned group_width_ = 0;
};

namespace detail {

// Eight codes of W bits from a group, least significant bit first. The
// group buffer has at least two bytes after the group, so every code can
// be taken from three bytes at once.
template <unsigned W>
inline void unpack_group(const std::uint8_t* g, std::uint16_t* codes) {
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned bit = k * W;
    const std::uint8_t* b = g + bit / 8;
    const std::uint32_t v = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16;
    codes[k] = static_cast<std::uint16_t>((v >> (bit % 8)) & ((1u << W) - 1));
  }
}

inline void unpack_group(const std::uint8_t* g, unsigned width, std::uint16_t* codes) {
  switch (width) {
    case 9: unpack_group<9>(g, codes); break;
    case 10: unpack_group<10>(g, codes); break;
    case 11: unpack_group<11>(g, codes); break;
    case 12: unpack_group<12>(g, codes); break;
    case 13: unpack_group<13>(g, codes); break;
    case 14: unpack_group<14>(g, codes); break;
    case 15: unpack_group<15>(g, codes); break;
    default: unpack_group<16>(g, codes); break;
  }
}

}  // namespace detail

inline unsigned CodeReader::read_group(InputStream& in, unsigned width, std::uint16_t codes[8],
                                      LastGroup& last) {
  const std::uint8_t* src = in.cursor();
  if (in.limit() - src >= 18) {
    // The common case: the whole group and two more bytes are buffered.
    // Those bytes follow it, so this is never the last group and `last`
    // need not know it.
    in.advance(src + width);
    detail::unpack_group(src, width, codes);
    return 8;
  }
  std::uint8_t group[16 + 2] = {};
  const std::size_t got = in.read(group, width);
  if (got == 0 || in.error()) return 0;
  detail::unpack_group(group, width, codes);
  // A stream cut inside a code ends before that code.
  const auto count = static_cast<unsigned>(8 * got / width);
  last = {static_cast<unsigned>(got), count, width, group[got - 1]};
  return count;
}

}  // namespace vossel::lzw
