#include <array>

#include "lzw/engine.h"

namespace vossel::lzw {

Result compress_stream(Workspace& ws, const StreamSettings& settings, InputStream& in,
                       OutputStream& out, OutputOpener* opener) {
  Result result;
  const int maxbits = settings.maxbits;
  const std::uint16_t code_limit = table_sizes(maxbits).code_limit;
  const std::uint16_t hash_size = table_sizes(maxbits).hash_size;
  const unsigned hash_shift = static_cast<unsigned>(maxbits - 10);

  // Spreads the byte over the high bits of the slot index; the prefix code
  // fills the low bits. The inner value has at most 10 bits, so each entry
  // stays below 2^maxbits.
  std::array<std::uint16_t, 256> byte_hash{};
  for (unsigned b = 0; b < 256; ++b)
    byte_hash[b] = static_cast<std::uint16_t>((b ^ ((b & 7) << 7)) << hash_shift);

  result.status = ws.tables.alloc_tables(code_limit, hash_size);
  if (result.status != STATUS_OK) return result;
  CodeTables& t = ws.tables;
  t.clear_hash_table(hash_size);

  unsigned code_width = INIT_BITS;
  std::uint16_t max_code = 511;
  const std::uint16_t first_free = first_free_code(settings.block_mode);
  std::uint32_t next_code = first_free;  // may pass code_limit by one

  if (opener != nullptr && !opener->open_output()) {
    result.status = STATUS_CANNOT_OPEN_OUTPUT;
    return result;
  }

  std::uint64_t bytes_out = 0;
  if (!settings.no_header) {
    bytes_out = static_cast<std::uint64_t>(write_header(out, settings));
    if (out.error()) {
      result.status = STATUS_WRITE_ERROR;
      return result;
    }
  }
  CodeWriter& w = ws.writer;
  w.start_run(bytes_out);

  int c = in.get();
  if (c < 0) {
    // Empty input: the header alone, no statistics, no savings test.
    result.status = in.error() ? STATUS_READ_ERROR : STATUS_OK;
    result.bytes_out = bytes_out;
    return result;
  }
  std::uint64_t bytes_in = 1;
  std::uint16_t pending_code = static_cast<std::uint16_t>(c);
  bool have_pending = true;

  for (;;) {
    c = in.get();
    if (c < 0) break;
    ++bytes_in;
    const auto byte = static_cast<std::uint8_t>(c);

    unsigned slot = byte_hash[byte] ^ pending_code;
    if (slot >= hash_size) slot -= hash_size;
    std::uint16_t entry = t.slot(static_cast<std::uint16_t>(slot));
    if (entry != 0 && !(t.suffix(entry) == byte && t.prefix(entry) == pending_code)) {
      // Step back by a displacement that depends only on the byte; with a
      // prime table size every slot is reached, and the table always keeps
      // empty slots, so the search ends.
      const unsigned displacement = ((288u - byte) << hash_shift) & 0xFFFFu;
      do {
        slot = displacement > slot ? slot + hash_size - displacement : slot - displacement;
        entry = t.slot(static_cast<std::uint16_t>(slot));
      } while (entry != 0 && !(t.suffix(entry) == byte && t.prefix(entry) == pending_code));
    }
    if (entry != 0) {
      pending_code = entry;
      continue;
    }

    w.write_code(out, pending_code, code_width);
    if (next_code <= code_limit) {
      const auto code = static_cast<std::uint16_t>(next_code);
      t.set_slot(static_cast<std::uint16_t>(slot), code);
      t.set_prefix(code, pending_code);
      t.set_suffix(code, byte);
      if (next_code > max_code) {
        max_code = static_cast<std::uint16_t>(2 * max_code + 1);
        ++code_width;
      }
      ++next_code;
      pending_code = byte;
    } else if (!settings.block_mode) {
      // Full table without clear codes: keep using it as it stands.
      pending_code = byte;
    } else {
      // Full table: the byte goes out as a literal at full width, then the
      // clear code, and a new block starts with the byte after it.
      w.write_code(out, byte, code_width);
      w.write_code(out, clear_code, code_width);
      t.clear_hash_table(hash_size);
      code_width = INIT_BITS;
      max_code = 511;
      next_code = first_free;
      c = in.get();
      if (c < 0) {
        have_pending = false;
        break;
      }
      ++bytes_in;
      pending_code = static_cast<std::uint8_t>(c);
    }
  }

  if (have_pending) w.write_code(out, pending_code, code_width);
  w.flush(out);
  result.bytes_in = bytes_in;
  result.bytes_out = w.bytes_out();
  if (in.error()) {
    // The data ended at a failed read: what was read is compressed and
    // flushed, but the result must never count as a success.
    result.status = STATUS_READ_ERROR;
    return result;
  }
  if (out.error()) {
    result.status = STATUS_WRITE_ERROR;
    return result;
  }
  result.counted = true;
  if (result.bytes_out > result.bytes_in) result.status = STATUS_NO_SAVINGS;
  return result;
}

}  // namespace vossel::lzw
