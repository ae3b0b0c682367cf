// A plain decoder of one segment: each code's string is copied from where
// it was last written in this segment's output, which holds every string
// the segment's table can name, since the table starts empty with it.
#include "decompress/segment.h"

#include <cstring>
#include <memory>

#include "common/code_io.h"
#include "common/format.h"

namespace vossel::lzw {

namespace {

// Where each code's string lies in the output.
struct SegmentTable {
  std::uint32_t at[65536];
  std::uint16_t length[65536];  // the longest string, 65,281 bytes, fits
};

// Copies a string forward from earlier output; a source closer than the
// string is long is read as it is written, as a code that names itself
// needs. Whole 16-byte pieces may write up to 15 bytes past the end.
inline void copy_forward(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
  const auto distance = static_cast<std::size_t>(dst - src);
  if (distance >= 16) {
    for (std::size_t i = 0; i < len; i += 16) std::memcpy(dst + i, src + i, 16);
  } else {
    for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
  }
}

}  // namespace

SegmentEnd decode_segment(std::span<const std::uint8_t> in, int maxbits, std::uint8_t* out, std::size_t room) {
  // Not cleared: an entry is read only after it has been made. A refusal
  // is the caller's std::bad_alloc.
  const std::unique_ptr<SegmentTable> table(new SegmentTable);
  std::uint32_t* const at = table->at;
  std::uint16_t* const length = table->length;

  const std::uint32_t code_limit = (1u << maxbits) - 1;
  unsigned width = INIT_BITS;
  std::uint32_t max_code = 511;
  std::uint32_t next_code = first_free_code(true);
  bool frozen = false;
  bool block_start = true;
  std::uint32_t old_at = 0;
  std::uint32_t old_len = 0;
  std::size_t cur = 0;
  std::size_t pos = 0;

  // Only whole groups are read: a clear code's group must be all there for
  // the segment to be `cleared`, and anything else the caller decodes again.
  while (in.size() - pos >= width) {
    std::uint8_t group[16 + 2] = {};
    std::memcpy(group, in.data() + pos, width);
    std::uint16_t codes[8];
    unpack_group(group, width, codes);
    const unsigned group_width = width;
    for (unsigned k = 0; k < 8 && width == group_width; ++k) {
      const std::uint32_t code = codes[k];
      if (block_start) {
        if (code > 255) return {SegmentEnd::bad_code};
        if (cur + 1 > room) return {SegmentEnd::room_full};
        out[cur] = static_cast<std::uint8_t>(code);
        old_at = static_cast<std::uint32_t>(cur);
        old_len = 1;
        ++cur;
        block_start = false;
        continue;
      }
      if (code == clear_code) {
        if (group_width > INIT_BITS) return {SegmentEnd::cleared, pos + group_width, cur};
        // A clear at 9 bits: a new block within the same group.
        max_code = 511;
        next_code = first_free_code(true);
        frozen = false;
        block_start = true;
        continue;
      }
      if (!frozen) {
        if (code > next_code) return {SegmentEnd::bad_code};
        // The previous string and the first byte after it, which is where
        // this code's string begins.
        at[next_code] = old_at;
        length[next_code] = static_cast<std::uint16_t>(old_len + 1);
      }
      std::uint32_t len = 1;
      if (code < 256) {
        if (cur + 1 > room) return {SegmentEnd::room_full};
        out[cur] = static_cast<std::uint8_t>(code);
      } else {
        len = length[code];
        if (cur + len > room) return {SegmentEnd::room_full};
        copy_forward(out + cur, out + at[code], len);
      }
      old_at = static_cast<std::uint32_t>(cur);
      old_len = len;
      cur += len;
      if (!frozen) {
        if (next_code == max_code) {
          if (max_code < code_limit) {
            ++width;
            max_code = 2 * max_code + 1;
            ++next_code;
          } else {
            frozen = true;
          }
        } else {
          ++next_code;
        }
      }
    }
    pos += group_width;
  }
  return {SegmentEnd::data_end};
}

}  // namespace vossel::lzw
