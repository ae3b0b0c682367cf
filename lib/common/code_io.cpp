#include "common/code_io.h"

namespace vossel::lzw {

void CodeWriter::change_width(std::uint8_t*& out, unsigned width) {
  // A width change closes the partly filled group at its old width; its
  // unused tail goes out as filler.
  if (bit_offset_ > 0) {
    std::memcpy(out, group_, group_width_);
    out += group_width_;
    bytes_out_ += group_width_;
    bit_offset_ = 0;
  }
  group_width_ = width;
}

void CodeWriter::flush(std::uint8_t*& out) {
  if (bit_offset_ > 0) {
    const unsigned n = (bit_offset_ + 7) / 8;
    std::memcpy(out, group_, n);
    out += n;
    bytes_out_ += n;
  }
  bit_offset_ = 0;
  group_width_ = 0;
}

}  // namespace vossel::lzw
