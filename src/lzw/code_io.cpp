#include "lzw/code_io.h"

#include <cstring>

namespace vossel::lzw {

void CodeWriter::change_width(OutputStream& out, unsigned width) {
  // A width change closes the partly filled group at its old width; its
  // unused tail goes out as filler.
  if (bit_offset_ > 0) {
    out.write(group_, group_width_);
    bytes_out_ += group_width_;
    bit_offset_ = 0;
  }
  group_width_ = width;
}

void CodeWriter::flush(OutputStream& out) {
  if (bit_offset_ > 0) {
    const unsigned n = (bit_offset_ + 7) / 8;
    out.write(group_, n);
    bytes_out_ += n;
  }
  bit_offset_ = 0;
  group_width_ = 0;
  out.flush();
}

namespace {

// Eight codes of W bits from a group, least significant bit first. The
// group buffer has at least two bytes after the group, so every code can
// be taken from three bytes at once.
template <unsigned W>
void unpack_group(const std::uint8_t* g, std::uint16_t* codes) {
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned bit = k * W;
    const std::uint8_t* b = g + bit / 8;
    const std::uint32_t v = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16;
    codes[k] = static_cast<std::uint16_t>((v >> (bit % 8)) & ((1u << W) - 1));
  }
}

}  // namespace

unsigned CodeReader::read_group(InputStream& in, unsigned width, std::uint16_t codes[8]) {
  std::uint8_t group[16 + 2] = {};
  std::size_t got = width;
  const std::uint8_t* src = in.cursor();
  if (in.limit() - src >= 16) {
    // The common case: the whole group is buffered.
    std::memcpy(group, src, 16);
    in.advance(src + width);
  } else {
    got = in.read(group, width);
    if (got == 0 || in.error()) return 0;
  }
  switch (width) {
    case 9: unpack_group<9>(group, codes); break;
    case 10: unpack_group<10>(group, codes); break;
    case 11: unpack_group<11>(group, codes); break;
    case 12: unpack_group<12>(group, codes); break;
    case 13: unpack_group<13>(group, codes); break;
    case 14: unpack_group<14>(group, codes); break;
    case 15: unpack_group<15>(group, codes); break;
    default: unpack_group<16>(group, codes); break;
  }
  // A stream cut inside a code ends before that code.
  return static_cast<unsigned>(8 * got / width);
}

}  // namespace vossel::lzw
