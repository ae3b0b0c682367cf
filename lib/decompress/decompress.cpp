#include <algorithm>
#include <cstring>

#include "common/engine.h"

namespace vossel::lzw {

namespace {

// Copies a string forward from earlier output. `src` is before `dst`; when
// they are closer than the string is long, the copy reads bytes it has just
// written, which is what a code defined by itself needs. Whole 16-byte
// pieces may write up to 15 bytes past the end, into room the buffer keeps.
inline void copy_string(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
  const auto distance = static_cast<std::size_t>(dst - src);
  if (distance >= 16) {
    for (std::size_t i = 0; i < len; i += 16) std::memcpy(dst + i, src + i, 16);
  } else if (len <= distance) {
    std::memcpy(dst, src, len);
  } else {
    for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
  }
}

// Rebuilds the string of `code` from the string table into `dst` by
// walking its prefix chain onto `stack`. Returns its length, or 0 when the
// chain does not end in a byte within the stack (entries from another
// block), which no stream from the compressor can cause.
std::size_t rebuild_string(const CodeTables::CodeView& t, std::uint32_t code, std::uint8_t* stack_begin,
                           std::uint8_t* stack_end, std::uint8_t* dst) {
  std::uint8_t* sp = stack_end;
  std::uint32_t cur = code;
  while (cur > 255 && sp != stack_begin) {
    *--sp = t.suffix(cur);
    cur = t.prefix(cur);
  }
  if (cur > 255) return 0;
  *--sp = static_cast<std::uint8_t>(cur);
  const auto len = static_cast<std::size_t>(stack_end - sp);
  std::memcpy(dst, sp, len);
  return len;
}

// A hint that `p` will be read soon; it never changes what is read.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace

Result decompress_stream(Workspace& ws, const StreamSettings& settings, InputStream& in,
                         OutputStream& out, OutputOpener* opener) {
  Result result;
  const std::uint32_t code_limit = (1u << settings.maxbits) - 1;
  // Decoding starts with 9-bit codes and assigns up to code 511 before a
  // narrower table could freeze, so the tables always reach that far.
  const auto table_limit = static_cast<std::uint16_t>(std::max<std::uint32_t>(code_limit, 511));
  result.status = ws.tables.alloc_tables(table_limit, 0);
  if (result.status != STATUS_OK) return result;
  result.status = ws.history.reserve();
  if (result.status != STATUS_OK) return result;
  if (opener != nullptr && !opener->open_output()) {
    result.status = STATUS_CANNOT_OPEN_OUTPUT;
    return result;
  }

  const CodeTables::CodeView t = ws.tables.code_view();
  DecodeHistory& history = ws.history;
  std::uint8_t* const buf = history.buffer();
  DecodeHistory::Entry* const entries = history.entries();
  std::uint16_t* const lengths = history.lengths();
  std::uint8_t* const stack_begin = ws.decode_stack;
  std::uint8_t* const stack_end = ws.decode_stack + sizeof ws.decode_stack;

  // Output: buf[kBase, cur) is written, of which buf[kBase, handed) has
  // gone to the output stream.
  std::size_t cur = DecodeHistory::kBase;
  std::size_t handed = cur;

  const bool block_mode = settings.block_mode != 0;
  const std::uint32_t first_free = first_free_code(settings.block_mode);
  unsigned code_width = INIT_BITS;
  std::uint32_t max_code = 511;
  std::uint32_t next_code = first_free;
  std::uint32_t old_code = 0;
  std::size_t old_start = 0;  // where the previous code's string begins
  std::uint32_t old_len = 0;
  bool table_frozen = false;
  bool block_start = true;  // the first code, and the code after each clear

  // Codes come a group at a time. A change of width drops the rest of the
  // group, which is filler, and the next group is read at the new width.
  // The last group read and how many of its codes were decoded tell, at
  // the end of the data, whether the stream was cut short.
  ExitStatus status = STATUS_OK;
  std::uint16_t codes[8];
  LastGroup last;
  unsigned used = 0;
  while (status == STATUS_OK) {
    const unsigned count = CodeReader::read_group(in, code_width, codes, last);
    if (count == 0) break;
    // The entries of the group's codes are fetched while earlier codes are
    // being copied, and each string's source one code ahead.
    for (unsigned k = 0; k < count; ++k) prefetch(entries + codes[k]);
    const unsigned width = code_width;
    unsigned k = 0;
    for (; k < count && code_width == width; ++k) {
      if (cur - handed >= DecodeHistory::kHandOn || cur >= DecodeHistory::kFlushAt) {
        // Handed on in pieces small enough to still be in the cache when
        // the system copies them. Sliding whenever the output has reached
        // kFlushAt, before each code, is what keeps the longest string
        // within the buffer.
        out.write(buf + handed, cur - handed);
        handed = cur;
        if (out.error()) {
          status = STATUS_WRITE_ERROR;
          break;
        }
        if (cur >= DecodeHistory::kFlushAt) {
          const std::size_t shift = history.slide(cur);
          cur -= shift;
          old_start -= shift;
          handed = cur;
        }
      }
      const std::uint32_t code = codes[k];
      if (k + 1 < count) {
        const DecodeHistory::Entry ahead = entries[codes[k + 1]];
        if (ahead != DecodeHistory::kGone) prefetch(buf + DecodeHistory::position(ahead));
      }

      if (block_start) {
        // A block must open with a byte code: anything else would refer
        // to entries this block never made.
        if (code > 255) {
          status = STATUS_BAD_TOKEN;
          break;
        }
        old_code = code;
        old_start = cur;
        old_len = 1;
        buf[cur++] = static_cast<std::uint8_t>(code);
        block_start = false;
        continue;
      }
      if (code == clear_code && block_mode) {
        // Back to 9 bits; only a real change of width ends the group.
        code_width = INIT_BITS;
        max_code = 511;
        table_frozen = false;
        next_code = first_free;
        block_start = true;
        continue;
      }
      if (!table_frozen) {
        if (code > next_code) {
          status = STATUS_BAD_TOKEN;
          break;
        }
        // The entry this code completes: the previous string and the first
        // byte after it, which is where that string was just written. Made
        // before decoding, so that a code that names itself finds it.
        entries[next_code] = DecodeHistory::entry(old_start, old_len + 1);
        if (old_len + 1 >= DecodeHistory::kLongLength) lengths[next_code] = static_cast<std::uint16_t>(old_len + 1);
      }

      // Byte codes too are copied, from their values or an earlier copy.
      const std::size_t start = cur;
      std::uint32_t len;
      const DecodeHistory::Entry e = entries[code];
      if (e != DecodeHistory::kGone) {
        len = e & DecodeHistory::kLongLength;
        if (len == DecodeHistory::kLongLength) len = lengths[code];
        copy_string(buf + cur, buf + DecodeHistory::position(e), len);
      } else {
        len = static_cast<std::uint32_t>(rebuild_string(t, code, stack_begin, stack_end, buf + cur));
        if (len == 0) {
          status = STATUS_BAD_TOKEN;
          break;
        }
      }
      // The newest copy is the one kept longest.
      entries[code] = DecodeHistory::entry(start, len);
      cur += len;

      if (!table_frozen) {
        t.set(next_code, static_cast<std::uint16_t>(old_code), buf[start]);
        if (next_code == max_code) {
          if (max_code < code_limit) {
            ++code_width;
            max_code = 2 * max_code + 1;
            ++next_code;
          } else {
            table_frozen = true;
          }
        } else {
          ++next_code;
        }
      }
      old_code = code;
      old_start = start;
      old_len = len;
    }
    used = k;
  }

  // Everything decoded before the end or the error goes out.
  out.write(buf + handed, cur - handed);
  if (out.error()) {
    status = STATUS_WRITE_ERROR;
  } else if (status == STATUS_OK && in.error()) {
    status = STATUS_READ_ERROR;
  } else if (status == STATUS_OK) {
    result.truncated = last.cut_short(used);
  }
  result.status = status;
  return result;
}

}  // namespace vossel::lzw
