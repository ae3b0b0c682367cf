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

#include "lzw/stream.h"

namespace vossel::lzw {

class CodeWriter {
 public:
  // Resets the position for a new run; the group buffer keeps its bytes.
  void start_run(std::uint64_t bytes_out) {
    bit_offset_ = 0;
    bytes_out_ = bytes_out;
  }
  // Appends `code` (below 2^width) with `width` 9..16 bits.
  void write_code(OutputStream& out, std::uint16_t code, unsigned width);
  // Writes the partly filled last group cut after its last code byte, then
  // flushes `out`.
  void flush(OutputStream& out);

  std::uint64_t bytes_out() const { return bytes_out_; }

 private:
  std::uint8_t group_[16] = {};  // never cleared: the source of filler
  unsigned bit_offset_ = 0;
  unsigned group_width_ = 0;
  std::uint64_t bytes_out_ = 0;
};

class CodeReader {
 public:
  void start_run() {
    bit_offset_ = 0;
    bits_held_ = 0;
  }
  // Takes the next code of `code_width` bits, masked with `max_code`.
  // False at the end of the data or on a read error (the stream tells which).
  bool read_code(InputStream& in, unsigned code_width, std::uint16_t max_code,
                 std::uint16_t& code);

 private:
  std::uint8_t group_[18] = {};  // 16 bytes of group plus slack for the 3-byte peek
  int bits_held_ = 0;
  int bit_offset_ = 0;
  unsigned group_width_ = 0;
};

}  // namespace vossel::lzw
