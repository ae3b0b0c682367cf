#include "common/engine.h"

namespace vossel::lzw {

Result compress_stream(Workspace& ws, const StreamSettings& settings, InputStream& in,
                       OutputStream& out, OutputOpener* opener) {
  Result result;
  const int maxbits = settings.maxbits;
  const std::uint32_t code_limit = table_sizes(maxbits).code_limit;

  StringIndex& index = ws.index;
  result.status = index.reserve(maxbits);
  if (result.status != STATUS_OK) return result;

  unsigned code_width = INIT_BITS;
  std::uint32_t max_code = 511;
  const std::uint32_t first_free = first_free_code(settings.block_mode);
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
  std::uint32_t pending_code = static_cast<std::uint8_t>(c);
  // False right after a clear: the next byte starts the string afresh.
  bool have_pending = true;

  // The input is scanned a buffer at a time; the pending string, the width
  // and the next code live in locals across buffers.
  while (in.fill()) {
    const std::uint8_t* p = in.cursor();
    const std::uint8_t* const end = in.limit();
    bytes_in += static_cast<std::uint64_t>(end - p);
    if (!have_pending) {
      pending_code = *p++;
      have_pending = true;
    }
    while (p != end) {
      const std::uint8_t byte = *p++;
      const std::uint32_t key = StringIndex::key_of(pending_code, byte);
      // Should this string be new, the next one starts with this byte.
      if (p != end) index.prefetch(StringIndex::key_of(byte, *p));
      StringIndex::Place place{};
      const std::uint32_t found = index.find(key, place);
      if (found != 0) {
        pending_code = found;
        continue;
      }

      w.write_code(out, static_cast<std::uint16_t>(pending_code), code_width);
      if (next_code <= code_limit) {
        index.insert(place, key, next_code);
        if (next_code > max_code) {
          max_code = 2 * max_code + 1;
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
        index.clear();
        code_width = INIT_BITS;
        max_code = 511;
        next_code = first_free;
        if (p == end) {
          have_pending = false;
          break;
        }
        pending_code = *p++;
      }
    }
    in.advance(end);
  }

  if (have_pending) w.write_code(out, static_cast<std::uint16_t>(pending_code), code_width);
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
