// Moving variable-width codes between the engines and bytes.
//
// Codes are packed least significant bit first into code groups of up to
// eight codes of one width, so a full group is exactly `width` bytes. A
// width change while a group is partly filled still writes the whole group;
// its tail is filler taken from whatever the group buffer last held, which
// is why the writer's buffer is never cleared and lives as long as the
// compressor that owns it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vossel::lzw {

class CodeWriter {
 public:
  // Resets the position for a new stream; the group buffer keeps its bytes.
  void start_run() {
    bit_offset_ = 0;
    group_width_ = 0;
    bytes_out_ = 0;
  }
  // Appends `code` (below 2^width) with `width` 9..16 bits; whole groups go
  // to `out`, which is advanced past them.
  void write_code(std::uint8_t*& out, std::uint16_t code, unsigned width) {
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
      std::memcpy(out, group_, width);
      out += width;
      bytes_out_ += width;
      bit_offset_ = 0;
    }
  }
  // Writes the partly filled last group, cut after its last code byte.
  void flush(std::uint8_t*& out);
  // Writes the partly filled group whole, its tail filler, as a change of
  // width does; the next code opens a new group.
  void end_group(std::uint8_t*& out) { change_width(out, 0); }

  // Code bytes written since start_run().
  std::uint64_t bytes_out() const { return bytes_out_; }

 private:
  void change_width(std::uint8_t*& out, unsigned width);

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
  unsigned width = 0;     // of the codes
  std::uint8_t last = 0;  // the last of the bytes

  // Whether the data cannot be a complete stream, given that `used` codes
  // were decoded from this group. A group too short for a single code is
  // never decoded from, and none of its bits were used.
  bool cut_short(unsigned used) const {
    if (bytes == 0) return false;
    const unsigned codes = 8 * bytes / width;  // wholly in the bytes
    const unsigned leftover = 8 * bytes - (codes == 0 ? 0 : used) * width;
    return leftover >= 8 || (leftover > 0 && (last >> (8 - leftover)) != 0);
  }
};

// Eight codes of W bits from a group, least significant bit first. The
// group's bytes are followed by at least two readable bytes, so every code
// can be taken from three bytes at once.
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

// A group that the data gives in more than one piece, gathered: its bytes
// so far, with two bytes of room after them for unpacking.
using GroupBytes = std::uint8_t[16 + 2];

// Starts gathering a group of `width` whose first `have` bytes (fewer than
// `width`, at least one) are at p: copies them, notes them in `last`, and
// unpacks into `codes` the codes that lie wholly in them, whose number it
// returns.
inline unsigned gather_group(const std::uint8_t* p, unsigned have, unsigned width, GroupBytes& gathered,
                             LastGroup& last, std::uint16_t* codes) {
  std::memset(gathered, 0, sizeof gathered);
  std::memcpy(gathered, p, have);
  last = {have, width, gathered[have - 1]};
  unpack_group(gathered, width, codes);
  return 8 * have / width;
}

// Adds the next bytes of that group from [p, p + have), up to the group's
// end, and unpacks again; returns the bytes taken (0 when the group is
// whole or have is 0) and sets `count` to the codes now wholly there.
inline unsigned gather_more(const std::uint8_t* p, std::size_t have, GroupBytes& gathered, LastGroup& last,
                            std::uint16_t* codes, unsigned& count) {
  const auto n = static_cast<unsigned>(std::min<std::size_t>(last.width - last.bytes, have));
  if (n == 0) return 0;
  std::memcpy(gathered + last.bytes, p, n);
  last.bytes += n;
  last.last = gathered[last.bytes - 1];
  count = 8 * last.bytes / last.width;
  unpack_group(gathered, last.width, codes);
  return n;
}

// Skips up to `skip` filler bytes of a group that a change of width ended,
// from [p, p + have), noting them in `last`; returns how many.
inline unsigned skip_filler(const std::uint8_t* p, std::size_t have, unsigned& skip, LastGroup& last) {
  const auto n = static_cast<unsigned>(std::min<std::size_t>(skip, have));
  if (n == 0) return 0;
  last.bytes += n;
  last.last = p[n - 1];
  skip -= n;
  return n;
}

}  // namespace vossel::lzw
