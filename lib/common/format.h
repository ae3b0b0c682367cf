// The compressed stream format: header, flag byte, code widths and the
// reserved codes. Both directions, and the checks of the settings, take
// their constants from here.
#pragma once

#include <cstdint>

#include "vossel/vossel.h"

namespace vossel::lzw {

constexpr std::uint8_t MAGIC_1 = 0x1F;
constexpr std::uint8_t MAGIC_2 = 0x9D;
constexpr std::uint8_t BITS_MASK = 0x1F;   // maxbits in the flag byte
constexpr std::uint8_t BLOCK_MODE = 0x80;  // block_mode bit of the flag byte
constexpr int HEADER_SIZE = 3;

constexpr int MAXBITS = max_bits;           // widest code this implementation handles
constexpr int MINBITS = min_compress_bits;  // narrowest maxbits accepted for compression
constexpr int INIT_BITS = 9;

constexpr std::uint16_t clear_code = 256;

constexpr std::uint32_t first_free_code(bool block_mode) { return block_mode ? 257 : 256; }

// The largest code the compressor assigns: 2^maxbits - 1, except at 16 bits,
// where codes stop at 0xEFFF (the table keeps room to spare, and every
// stream ever written relies on that limit).
constexpr std::uint32_t compress_code_limit(int maxbits) {
  return maxbits == 16 ? 0xEFFFu : (1u << maxbits) - 1;
}

constexpr bool valid_for_compression(const Settings& s) {
  return s.maxbits >= MINBITS && s.maxbits <= MAXBITS;
}
// A stream without header may have been written with any width the flag
// byte can say, up to the widest handled.
constexpr bool valid_for_decompression(const Settings& s) {
  return s.header || (s.maxbits >= 0 && s.maxbits <= MAXBITS);
}

constexpr std::uint8_t flag_byte(const Settings& s) {
  return static_cast<std::uint8_t>(s.maxbits | (s.block_mode ? BLOCK_MODE : 0));
}

// Reads a stream header a byte at a time, from pieces of any size. The
// second byte is not looked at when the first is wrong. Bits 0x20 and 0x40
// of the flag byte are ignored.
class HeaderReader {
 public:
  enum Result { more, ok, not_compressed, too_many_bits };

  void reset() { have_ = 0; }
  // Takes bytes from [p, end) until the header is complete or refused;
  // returns where it stopped.
  const std::uint8_t* take(const std::uint8_t* p, const std::uint8_t* end, Result& result);
  // At the end of the data: a missing byte reads as all bits set, so that it
  // matches no magic byte and, as the flag byte, asks for 31 bits.
  Result at_end();
  // The settings the flag byte gives (after ok or too_many_bits).
  Settings settings() const;

 private:
  Result check() const;
  std::uint8_t bytes_[HEADER_SIZE] = {};
  int have_ = 0;
};

}  // namespace vossel::lzw
