#include "common/code_io.h"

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

}  // namespace vossel::lzw
