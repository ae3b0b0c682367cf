// The LZW compressor and decompressor.
//
// A Workspace holds what outlives a single conversion: the decompressor's
// string table and history and the compressor's index (grown on demand,
// kept for the next conversion), and the code writer, whose group buffer
// carries over as the stream format requires. The command keeps one for
// the whole process; any other user makes its own, and separate
// workspaces may be used from separate threads.
//
// Each engine first gets its memory, so that a refusal leaves no output
// behind, and only then calls the OutputOpener (when given) to create the
// output; returning false from it ends the run with
// STATUS_CANNOT_OPEN_OUTPUT before anything is written.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/code_io.h"
#include "common/format.h"
#include "decompress/history.h"
#include "common/stream.h"
#include "compress/string_index.h"
#include "decompress/tables.h"
#include "common/status.h"

namespace vossel::lzw {

struct Workspace {
  explicit Workspace(BlockAllocator& allocator = heap_allocator())
      : tables(allocator), index(allocator), history(allocator) {}

  CodeTables tables;      // the decompressor's string table
  StringIndex index;      // the compressor's
  DecodeHistory history;  // the decompressor's recent output
  CodeWriter writer;
  // The longest string a table can hold: codes 256..65535, plus one byte
  // for a code that refers to itself.
  std::uint8_t decode_stack[65536 - 256 + 2] = {};
};

class OutputOpener {
 public:
  virtual ~OutputOpener() = default;
  virtual bool open_output() = 0;
};

struct Result {
  ExitStatus status = STATUS_OK;
  std::uint64_t bytes_in = 0;   // compression: plain bytes read
  std::uint64_t bytes_out = 0;  // compression: bytes written, header included
  // Compression reached its end-of-data steps: the counts are final and a
  // statistics line may be shown. False for empty input and errors.
  bool counted = false;
  // Decompression: the data ended where no complete stream ends (see
  // LastGroup), so it was cut short. The status stays STATUS_OK and the
  // output holds everything decoded; never set with another status.
  bool truncated = false;
};

// Compression. `settings.maxbits` must be MINBITS..MAXBITS.
Result compress_stream(Workspace& ws, const StreamSettings& settings, InputStream& in,
                       OutputStream& out, OutputOpener* opener = nullptr);

// Decompression of the codes after the header (the caller reads and checks
// the header, or there is none). `settings.maxbits` may be 0..MAXBITS.
Result decompress_stream(Workspace& ws, const StreamSettings& settings, InputStream& in,
                         OutputStream& out, OutputOpener* opener = nullptr);

// Whole conversions between memory buffers. Decompression reads and checks
// the header unless settings.no_header; a refused header gives
// STATUS_BAD_TOKEN with `header` saying why (the command reports refused
// headers in its own words).
struct BufferResult {
  ExitStatus status = STATUS_OK;
  std::vector<std::uint8_t> bytes;
  HeaderCheck header{};
  bool truncated = false;  // decompression, as in Result
};
BufferResult compress_buffer(Workspace& ws, std::span<const std::uint8_t> input,
                             const StreamSettings& settings);
BufferResult decompress_buffer(Workspace& ws, std::span<const std::uint8_t> input,
                               const StreamSettings& settings);

}  // namespace vossel::lzw
