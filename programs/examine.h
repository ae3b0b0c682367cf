// --test and --list: each input's stream followed to its end by the
// library's Scanner, which comes to the verdict and the output size of a
// decompression without making the output; or, for a large file on a
// machine of many cores, where that is faster, decompressed on several
// threads to a sink that drops the output. Nothing is written but the
// messages of decompression, the -v line of --test and the listing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include <vossel/vossel.h>

#include "platform/platform.h"
#include "report.h"
#include "state.h"

namespace vossel::driver {

// What following one stream found.
struct ExamineResult {
  // ok or truncated for a stream read to its end; not_compressed,
  // too_many_bits or bad_token where it stopped (bad_settings for settings
  // no stream can have).
  vossel::Status status = vossel::Status::ok;
  bool read_failed = false;     // the source reported an error: status is where it stood
  std::uint64_t bytes_in = 0;   // stream bytes read, the header's included
  std::uint64_t bytes_out = 0;  // what the stream decodes to (before an invalid code)
  // As vossel::Scanner::stream_settings(): for a header asking for too
  // many bits, maxbits is what it says.
  std::optional<vossel::Settings> stream;
};

// Reads `source` to the end of its data, a read error or the first fault
// of its stream, and follows the stream as `settings` describe it (with
// header, or as a stream without header of that maxbits and block mode).
// Throws std::bad_alloc when its working memory cannot be had.
ExamineResult examine_stream(platform::FdSource& source, const vossel::Settings& settings);

// The --list table on a stream: a header line before the first row, one
// row for each input, and a totals line when more than one was listed.
// Numbers are right-aligned in columns of 12 (a longer one widens its own
// field), the ratio in one of 8:
//
//     compressed  uncompressed     ratio  uncompressed_name
//           2104          5432    61.26%  notes
//
// The ratio is the part of the uncompressed size saved, as -v compression
// shows it (outcome::ratio_text); an empty stream shows 0.00%.
class ListTable {
 public:
  explicit ListTable(std::FILE* stream) : stream_(stream) {}
  void add(std::uint64_t compressed, std::uint64_t uncompressed, const std::string& name);
  // The totals line, once, when more than one row was added.
  void finish();
  std::uint64_t rows() const { return rows_; }

 private:
  void row(std::uint64_t compressed, std::uint64_t uncompressed, const char* name);

  std::FILE* stream_;
  std::uint64_t rows_ = 0;
  std::uint64_t compressed_ = 0;
  std::uint64_t uncompressed_ = 0;
  bool finished_ = false;
};

// The current input of a --test or --list run (settings.action), attached
// to the workspace's input_source and opened as for decompression: followed to its end,
// then reported as decompression reports it (a header refused, an invalid
// code, a stream cut short, a read error, no memory), with "NAME:\tOK" for
// a good one under -v (--test) or its row (--list). Returns the exit code
// when the run ends here (an invalid code, a read error, a failed write
// of the listing).
[[nodiscard]] outcome::RunEnd examine_input(FileJob& f);

// Filter mode of --test and --list: standard input, as examine_input;
// returns the exit code of the run (1 for a refused header or a stream cut
// short).
int examine_standard_input(FileJob& f);

// The end of a --list run over named files: its totals line. Returns the
// exit code when the listing could not be written.
[[nodiscard]] outcome::RunEnd finish_examining(Run& run);

}  // namespace vossel::driver
