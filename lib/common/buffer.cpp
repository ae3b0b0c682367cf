// Whole conversions between memory buffers.
#include "common/engine.h"

namespace vossel::lzw {

BufferResult compress_buffer(Workspace& ws, std::span<const std::uint8_t> input,
                             const StreamSettings& settings) {
  BufferResult r;
  InputStream in(input);
  VectorSink sink(r.bytes);
  std::uint8_t buffer[24576];
  OutputStream out(buffer, &sink);
  r.status = compress_stream(ws, settings, in, out).status;
  // Moves what is still in the local buffer into r.bytes, which would otherwise lack its tail.
  // VectorSink reports no failure, so the status taken above still holds.
  out.flush();
  return r;
}

BufferResult decompress_buffer(Workspace& ws, std::span<const std::uint8_t> input,
                               const StreamSettings& settings) {
  BufferResult r;
  InputStream in(input);
  StreamSettings s = settings;
  if (!s.no_header) {
    r.header = read_header(in);
    if (r.header.result != HeaderCheck::ok) {
      r.status = STATUS_BAD_TOKEN;
      // Nothing has been decoded at this point, so bytes stays empty.
      return r;
    }
    // The header's values replace the caller's in the copy; reading the header has already moved
    // `in` on to the codes.
    s.maxbits = r.header.maxbits;
    s.block_mode = r.header.block_mode;
  }
  VectorSink sink(r.bytes);
  std::uint8_t buffer[12288];
  OutputStream out(buffer, &sink);
  const Result result = decompress_stream(ws, s, in, out);
  r.status = result.status;
  r.truncated = result.truncated;
  out.flush();
  return r;
}

}  // namespace vossel::lzw
