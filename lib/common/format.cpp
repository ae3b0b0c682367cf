/*
 * Parses the three-byte stream header by storing bytes and judging them again after each one, so a
 * header split over several pieces resumes where it stopped.
 */
#include "common/format.h"

namespace vossel::lzw {

HeaderReader::Result HeaderReader::check() const {
  if (have_ >= 1 && bytes_[0] != MAGIC_1) return not_compressed;
  if (have_ >= 2 && bytes_[1] != MAGIC_2) return not_compressed;
  if (have_ < HEADER_SIZE) return more;
  return (bytes_[2] & BITS_MASK) > MAXBITS ? too_many_bits : ok;
}

const std::uint8_t* HeaderReader::take(const std::uint8_t* p, const std::uint8_t* end,
                                       Result& result) {
  // Checked before the loop, so a header already settled takes no further byte.
  result = check();
  while (result == more && p != end) {
    bytes_[have_++] = *p++;
    result = check();
  }
  return p;
}

HeaderReader::Result HeaderReader::at_end() {
  Result result = check();
  while (result == more) {
    bytes_[have_++] = 0xFF;
    result = check();
  }
  return result;
}

Settings HeaderReader::settings() const {
  Settings s;
  // A flag byte of 0x90 gives maxbits 16 with block mode on.
  s.maxbits = bytes_[2] & BITS_MASK;
  s.block_mode = (bytes_[2] & BLOCK_MODE) != 0;
  s.header = true;
  return s;
}

}  // namespace vossel::lzw
