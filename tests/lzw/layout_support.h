// The clear codes of a stream in block mode as a reader meets them: where
// the group after each one begins, and how much output comes before it.
// The tests of compression on several threads find the ends of its chunks
// with it. Written on the reference reader of test_support.h, so that it
// shares nothing with the engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vossel::lzw::test {

struct ClearCode {
  std::size_t next = 0;        // offset of the next group in the codes
  std::uint64_t output = 0;    // bytes decoded before the clear code
  unsigned width = 0;          // of the clear code
};

// Every clear code in `codes` (a stream after its header, in block mode,
// compressed with `maxbits`); the codes must be valid.
std::vector<ClearCode> clear_codes(std::span<const std::uint8_t> codes, int maxbits);

}  // namespace vossel::lzw::test
