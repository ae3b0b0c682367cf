// decode_segment: the engine's fast path (decompress/kernel.h) and careful
// path (decompress/careful.h) straight into the caller's buffer, which
// holds the segment's whole output, so that no string ever leaves it.
#include "decompress/segment.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/code_io.h"
#include "common/format.h"
#include "decompress/careful.h"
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

// What the careful path asks of a segment: room in the one buffer that
// holds its whole output.
struct SegmentPolicy {
  static constexpr bool can_outgrow() { return false; }
  std::size_t stop_at;  // the end of the room

  static constexpr bool block_mode() { return true; }
  static constexpr bool pause(const careful::State&) { return false; }
  careful::Room start_room(const careful::State& s) const {
    return s.at == stop_at ? careful::Room::full : careful::Room::fits;
  }
  careful::Room room(const careful::State& s, std::size_t len) const {
    return len > stop_at - s.at ? careful::Room::full : careful::Room::fits;
  }
};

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

  // Where the entries' positions count from.
  auto* const origin = reinterpret_cast<std::uint8_t*>(base);
  std::uint16_t* const record = scratch.codes;
  const careful::Tables tables{origin, entries, record, first_free_code(true),
                               (std::uint32_t{1} << maxbits) - 1};
  const std::size_t out_from = out_at - base;
  careful::State s{out_from, 0, first_free_code(true), 511, 0, kernel::kShortString, 0, INIT_BITS, false, true};
  SegmentPolicy policy{out_from + room};
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();

  std::uint16_t group[8];
  std::uint8_t gathered[16 + 2];
  for (;;) {
    unsigned k = 8;
    const unsigned group_width = s.width;
    if (!s.block_start) {
      kernel::Run run{origin + s.at, s.prev, s.next, s.longest, record + s.recorded};
      k = kernel::run_groups_at(s.width, s.frozen, run, p, end, entries, base, origin + policy.stop_at, s.max_code,
                                group);
      s.at = static_cast<std::size_t>(run.cur - origin);
      s.prev = run.prev;
      s.next = run.next;
      s.longest = run.longest;
      s.recorded = static_cast<std::size_t>(run.record - record);
    }
    // A group the fast path stopped in (it is past it), or one for the
    // careful path alone.
    const std::uint8_t* group_start = p;
    std::size_t group_bytes = group_width;
    unsigned count = 8;
    if (k < 8) {
      group_start -= group_width;
    } else {
      const auto have = static_cast<std::size_t>(end - p);
      group_bytes = std::min<std::size_t>(group_width, have);
      count = static_cast<unsigned>(8 * group_bytes / group_width);
      if (count == 0) return result;  // no further whole code
      if (have >= group_width + 2) {
        unpack_group(p, group_width, group);
      } else {
        std::memset(gathered, 0, sizeof gathered);
        std::memcpy(gathered, p, group_bytes);
        unpack_group(gathered, group_width, group);
      }
      k = 0;
    }

    switch (careful::decode_codes(s, policy, tables, group, k, count)) {
      case careful::Stop::group: break;
      case careful::Stop::cleared:
        // The end of the segment, with the filler after the clear code
        // (code k - 1). A group cut short is the sequential decoder's to
        // judge, and so is data that ends with the filler: a writer would
        // have ended it after the clear code, so unless that is the
        // group's last code the data was cut short.
        if (group_bytes < group_width || (k < 8 && group_start + group_width == end)) return result;
        result.kind = SegmentEnd::cleared;
        result.next = static_cast<std::size_t>(group_start + group_width - in.data());
        result.written = s.at - out_from;
        return result;
      case careful::Stop::full: result.kind = SegmentEnd::room_full; return result;
      default: result.kind = SegmentEnd::bad_code; return result;  // the policy never pauses nor waits
    }
    // A group cut short ends the data; a wider code leaves the rest of the
    // group as filler.
    if (group_bytes < group_width) return result;
    p = group_start + group_width;
  }
}

}  // namespace vossel::lzw
