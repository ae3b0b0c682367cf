// decode_segment: the engine's fast path (decompress/kernel.h) straight
// into the caller's buffer, which holds the segment's whole output, so
// that no string ever leaves it; the careful path beside it is the
// engine's, less what only pieces of input and a bounded buffer need.
#include "decompress/segment.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/code_io.h"
#include "common/format.h"
#include "decompress/kernel.h"

namespace vossel::lzw {

namespace {

using kernel::Entry;
using kernel::length_of;
using kernel::make_entry;
using kernel::position_of;

// The byte codes' strings, and room for a 16-byte read of the last.
constexpr std::array<std::uint8_t, 256 + 16> kByteValues = [] {
  std::array<std::uint8_t, 256 + 16> v{};
  for (std::size_t b = 0; b < 256; ++b) v[b] = static_cast<std::uint8_t>(b);
  return v;
}();

}  // namespace

SegmentEnd decode_segment(std::span<const std::uint8_t> in, int maxbits, std::uint8_t* out, std::size_t room,
                          SegmentScratch& scratch) {
  SegmentEnd result;
  // Where the output and the byte values lie too far apart for the
  // entries' positions, the segment is left to the sequential decoder
  // (which any result but `cleared` asks for).
  const auto out_at = reinterpret_cast<std::uintptr_t>(out);
  const auto bytes_at = reinterpret_cast<std::uintptr_t>(kByteValues.data());
  const std::uintptr_t base = std::min(out_at, bytes_at);
  const std::uintptr_t top = std::max(out_at + room + kSegmentSlack, bytes_at + kByteValues.size());
  if (room > kernel::kPositionMask || top - base > kernel::kPositionMask) return result;

  Entry* const entries = scratch.entries;
  for (std::uint32_t b = 0; b < 256; ++b) entries[b] = make_entry(bytes_at - base + b, 1);
  entries[clear_code] = make_entry(bytes_at - base, kernel::kClearLength);

  const std::uint32_t code_limit = (1u << maxbits) - 1;
  unsigned width = INIT_BITS;
  std::uint32_t max_code = 511;
  std::uint32_t next = first_free_code(true);
  bool frozen = false;
  bool block_start = true;
  Entry prev = 0;
  std::uint32_t longest = kernel::kShortString;
  std::uint16_t* record = scratch.codes;
  std::uint8_t* cur = out;
  std::uint8_t* const stop = out + room;
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();

  std::uint16_t group[8];
  std::uint8_t gathered[16 + 2];
  for (;;) {
    unsigned k = 8;
    const unsigned group_width = width;
    if (!block_start) {
      kernel::Run run{cur, prev, next, longest, record};
      k = kernel::run_groups_at(width, frozen, run, p, end, entries, base, stop, max_code, group);
      cur = run.cur;
      prev = run.prev;
      next = run.next;
      longest = run.longest;
      record = run.record;
    }
    // A group the fast path stopped in (it is past it), or one for the
    // careful path alone.
    const std::uint8_t* group_start = p;
    std::size_t bytes = group_width;
    unsigned count = 8;
    if (k < 8) {
      group_start -= group_width;
    } else {
      const auto have = static_cast<std::size_t>(end - p);
      bytes = std::min<std::size_t>(group_width, have);
      count = static_cast<unsigned>(8 * bytes / group_width);
      if (count == 0) return result;  // no further whole code
      if (have >= group_width + 2) {
        unpack_group(p, group_width, group);
      } else {
        std::memset(gathered, 0, sizeof gathered);
        std::memcpy(gathered, p, bytes);
        unpack_group(gathered, group_width, group);
      }
      k = 0;
    }

    for (; k < count && width == group_width; ++k) {
      const std::uint32_t code = group[k];
      if (block_start) {
        if (code > 255) {
          result.kind = SegmentEnd::bad_code;
          return result;
        }
        if (cur == stop) {
          result.kind = SegmentEnd::room_full;
          return result;
        }
        *cur = static_cast<std::uint8_t>(code);
        prev = make_entry(reinterpret_cast<std::uintptr_t>(cur) - base, 1);
        ++cur;
        record = scratch.codes;
        *record++ = static_cast<std::uint16_t>(code);
        longest = kernel::kShortString;
        block_start = false;
        continue;
      }
      if (code == clear_code) {
        if (width > INIT_BITS) {
          // The end of the segment, with the filler after the clear code.
          // A group cut short is the sequential decoder's to judge, and so
          // is data that ends with the filler: a writer would have ended
          // it after the clear code, so unless that is the group's last
          // code the data was cut short.
          if (bytes < group_width || (k < 7 && group_start + group_width == end)) return result;
          result.kind = SegmentEnd::cleared;
          result.next = static_cast<std::size_t>(group_start + group_width - in.data());
          result.written = static_cast<std::size_t>(cur - out);
          return result;
        }
        max_code = 511;
        frozen = false;
        next = first_free_code(true);
        block_start = true;
        continue;
      }
      if (code > next) {
        result.kind = SegmentEnd::bad_code;
        return result;
      }
      const Entry e = code == next ? prev + kernel::kUnit : entries[code];
      const std::uint32_t len = length_of(e);
      if (len > static_cast<std::size_t>(stop - cur)) {
        result.kind = SegmentEnd::room_full;
        return result;
      }
      kernel::copy_string(cur, reinterpret_cast<const std::uint8_t*>(base + position_of(e)), len);
      if (!frozen) {
        entries[next] = prev + kernel::kUnit;
        *record++ = static_cast<std::uint16_t>(code);
        if (++next > max_code) {
          if (max_code < code_limit) {
            ++width;
            max_code = 2 * max_code + 1;
          } else {
            frozen = true;
          }
        }
      }
      prev = make_entry(reinterpret_cast<std::uintptr_t>(cur) - base, len);
      longest = std::max(longest, len);
      cur += len;
    }
    // A group cut short ends the data; a wider code leaves the rest of the
    // group as filler.
    if (bytes < group_width) return result;
    p = group_start + group_width;
  }
}

}  // namespace vossel::lzw
