// The compressed stream format: header, flag byte, code widths and the
// reserved codes. Both directions take their constants from here.
#pragma once

#include <cstdint>

#include "common/stream.h"

namespace vossel::lzw {

constexpr std::uint8_t MAGIC_1 = 0x1F;
constexpr std::uint8_t MAGIC_2 = 0x9D;
constexpr std::uint8_t BITS_MASK = 0x1F;   // maxbits in the flag byte
constexpr std::uint8_t BLOCK_MODE = 0x80;  // block_mode bit of the flag byte

constexpr int MAXBITS = 16;  // widest code this implementation handles
constexpr int MINBITS = 12;  // narrowest maxbits accepted for compression
constexpr int INIT_BITS = 9;

constexpr std::uint16_t clear_code = 256;

// The settings a stream is written or read with.
struct StreamSettings {
  int maxbits = MAXBITS;
  std::uint8_t block_mode = BLOCK_MODE;  // BLOCK_MODE or 0, the flag bit itself
  bool no_header = false;
};

constexpr std::uint16_t first_free_code(std::uint8_t block_mode) {
  return block_mode ? 257 : 256;
}

constexpr std::uint8_t flag_byte(const StreamSettings& s) {
  return static_cast<std::uint8_t>(s.maxbits | s.block_mode);
}

// Writes the three header bytes; returns how many bytes were written (3).
int write_header(OutputStream& out, const StreamSettings& s);

// Outcome of reading a stream header.
struct HeaderCheck {
  enum Result { ok, not_compressed, too_many_bits } result = ok;
  int maxbits = 0;              // as read from the flag byte (also when too many)
  std::uint8_t block_mode = 0;  // as read from the flag byte
};

// Reads and checks the header, one byte at a time. The second byte is not
// read when the first is wrong. End of input reads as a byte with all bits
// set, so a missing flag byte gives 31 bits. Bits 0x20 and 0x40 are ignored.
HeaderCheck read_header(InputStream& in);

}  // namespace vossel::lzw
