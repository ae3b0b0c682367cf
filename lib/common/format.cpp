#include "common/format.h"

namespace vossel::lzw {

int write_header(OutputStream& out, const StreamSettings& s) {
  out.put(MAGIC_1);
  out.put(MAGIC_2);
  out.put(flag_byte(s));
  return 3;
}

HeaderCheck read_header(InputStream& in) {
  HeaderCheck check;
  // A missing byte reads as all bits set: it matches no magic byte and, as
  // the flag byte, asks for 31 bits.
  auto next = [&in]() -> unsigned {
    const int c = in.get();
    return c < 0 ? 0xFFFFu : static_cast<unsigned>(c);
  };
  if (next() != MAGIC_1 || next() != MAGIC_2) {
    check.result = HeaderCheck::not_compressed;
    return check;
  }
  const unsigned flags = next();
  check.maxbits = static_cast<int>(flags & BITS_MASK);
  check.block_mode = static_cast<std::uint8_t>(flags & BLOCK_MODE);
  if (check.maxbits > MAXBITS) check.result = HeaderCheck::too_many_bits;
  return check;
}

}  // namespace vossel::lzw
