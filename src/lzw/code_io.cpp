#include "lzw/code_io.h"

namespace vossel::lzw {

void CodeWriter::write_code(OutputStream& out, std::uint16_t code, unsigned width) {
  if (width != group_width_) {
    // A width change closes the partly filled group at its old width; its
    // unused tail goes out as filler.
    if (bit_offset_ > 0) {
      out.write(group_, group_width_);
      bytes_out_ += group_width_;
      bit_offset_ = 0;
    }
    group_width_ = width;
  }
  const unsigned p = bit_offset_ / 8;
  const unsigned r = bit_offset_ % 8;
  if (r == 0) {
    group_[p] = static_cast<std::uint8_t>(code);
    group_[p + 1] = static_cast<std::uint8_t>(code >> 8);
  } else {
    // Byte p holds the end of the previous code with zeros above it.
    group_[p] = static_cast<std::uint8_t>(group_[p] | ((code << r) & 0xFF));
    group_[p + 1] = static_cast<std::uint8_t>(code >> (8 - r));
    if (r + width > 16) group_[p + 2] = static_cast<std::uint8_t>(code >> (16 - r));
  }
  bit_offset_ += width;
  if (bit_offset_ == 8 * width) {
    out.write(group_, width);
    bytes_out_ += width;
    bit_offset_ = 0;
  }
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

bool CodeReader::read_code(InputStream& in, unsigned code_width, std::uint16_t max_code,
                           std::uint16_t& code) {
  if (group_width_ != code_width) {
    // The rest of a group of the old width is filler.
    group_width_ = code_width;
    bits_held_ = 0;
  }
  if (bits_held_ - bit_offset_ < static_cast<int>(code_width)) {
    const std::size_t got = in.read(group_, code_width);
    bits_held_ = static_cast<int>(8 * got);
    // A stream cut inside a code ends before that code: the bytes of a
    // partial code are never decoded (with stale bytes standing in for the
    // missing ones).
    if (got == 0 || in.error() || bits_held_ < static_cast<int>(code_width)) return false;
    bit_offset_ = 0;
  }
  const unsigned p = static_cast<unsigned>(bit_offset_) / 8;
  const unsigned r = static_cast<unsigned>(bit_offset_) % 8;
  unsigned value = (static_cast<unsigned>(group_[p]) >> r) |
                   (static_cast<unsigned>(group_[p + 1]) << (8 - r));
  if (16 - r < code_width) value |= static_cast<unsigned>(group_[p + 2]) << (16 - r);
  code = static_cast<std::uint16_t>(value & max_code);
  bit_offset_ += static_cast<int>(code_width);
  return true;
}

}  // namespace vossel::lzw
