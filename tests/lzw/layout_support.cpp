#include "layout_support.h"

#include "test_support.h"

namespace vossel::lzw::test {

std::vector<ClearCode> clear_codes(std::span<const std::uint8_t> codes, int maxbits) {
  std::vector<ClearCode> clears;
  ReferenceReader reader(codes);
  DecoderCodes table(maxbits, true);
  table.start_block();
  // The length of each entry's string is all the output offset needs.
  std::vector<std::uint32_t> length(std::size_t{1} << 16, 0);
  bool block_start = true;
  std::uint32_t previous = 0;  // length of the last code's string
  std::uint64_t output = 0;
  std::uint32_t code = 0;
  while (reader.read(table.width, code)) {
    if (block_start) {
      block_start = false;
      previous = 1;
    } else if (code == 256) {
      clears.push_back({reader.position(), output, table.width});
      table.start_block();
      block_start = true;
      continue;
    } else {
      // A code of the entry being made stands for the previous string and
      // its first byte; a frozen table makes none.
      const bool self = code == table.next && !table.frozen;
      const std::uint32_t len = code < 256 ? 1 : self ? previous + 1 : length[code];
      if (!table.frozen) length[table.next] = previous + 1;
      table.assigned();
      previous = len;
    }
    output += previous;
  }
  return clears;
}

}  // namespace vossel::lzw::test
