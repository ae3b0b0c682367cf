#include <algorithm>

#include "lzw/engine.h"

namespace vossel::lzw {

Result decompress_stream(Workspace& ws, const StreamSettings& settings, InputStream& in,
                         OutputStream& out, OutputOpener* opener) {
  Result result;
  const auto code_limit = static_cast<std::uint16_t>((1u << settings.maxbits) - 1);
  // Decoding starts with 9-bit codes and assigns up to code 511 before a
  // narrower table could freeze, so the tables always reach that far.
  const std::uint16_t table_limit = std::max<std::uint16_t>(code_limit, 511);
  result.status = ws.tables.alloc_tables(table_limit, 0);
  if (result.status != STATUS_OK) return result;
  if (opener != nullptr && !opener->open_output()) {
    result.status = STATUS_CANNOT_OPEN_OUTPUT;
    return result;
  }

  CodeTables& t = ws.tables;
  CodeReader& reader = ws.reader;
  reader.start_run();
  std::uint8_t* const stack_begin = ws.decode_stack;
  std::uint8_t* const stack_end = ws.decode_stack + sizeof ws.decode_stack;

  const std::uint16_t first_free = first_free_code(settings.block_mode);
  bool new_block = true;  // code 256 starts a block: always for the first, later in block mode
  std::uint16_t current = clear_code;
  unsigned code_width = INIT_BITS;
  std::uint16_t max_code = 511;
  std::uint16_t next_code = first_free;
  std::uint16_t old_code = 0;
  std::uint8_t first_char = 0;
  bool table_frozen = false;

  for (;;) {
    if (current == clear_code && new_block) {
      code_width = INIT_BITS;
      max_code = 511;
      table_frozen = false;
      new_block = settings.block_mode != 0;
      next_code = first_free;
      if (!reader.read_code(in, code_width, max_code, old_code)) break;
      // A block must open with a byte code: anything else would refer to
      // entries this block never made.
      if (old_code > 255) {
        result.status = STATUS_BAD_TOKEN;
        return result;
      }
      first_char = static_cast<std::uint8_t>(old_code);
      out.put(first_char);
    } else {
      // The string is built backwards from its last byte at the top of the
      // stack, then written in one piece.
      std::uint8_t* sp = stack_end;
      std::uint16_t cur = current;
      if (!table_frozen && current >= next_code) {
        if (current > next_code) {
          result.status = STATUS_BAD_TOKEN;
          return result;
        }
        // The code being defined right now: old string plus its own first byte.
        *--sp = first_char;
        cur = old_code;
      }
      // Every entry of a block points to a smaller code, so the walk ends
      // within the stack; the bound only guards that reasoning.
      while (cur > 255 && sp != stack_begin) {
        *--sp = t.suffix(cur);
        cur = t.prefix(cur);
      }
      if (cur > 255) {
        result.status = STATUS_BAD_TOKEN;
        return result;
      }
      first_char = static_cast<std::uint8_t>(cur);
      *--sp = first_char;
      out.write(sp, static_cast<std::size_t>(stack_end - sp));
      if (out.error()) {
        result.status = STATUS_WRITE_ERROR;
        return result;
      }
      if (!table_frozen) {
        t.set_prefix(next_code, old_code);
        t.set_suffix(next_code, first_char);
        old_code = current;
        if (next_code == max_code) {
          if (max_code < code_limit) {
            ++code_width;
            max_code = static_cast<std::uint16_t>(2 * max_code + 1);
            ++next_code;
          } else {
            table_frozen = true;
          }
        } else {
          ++next_code;
        }
      }
    }
    if (!reader.read_code(in, code_width, max_code, current)) break;
  }
  result.status = in.error() ? STATUS_READ_ERROR : STATUS_OK;
  return result;
}

}  // namespace vossel::lzw
