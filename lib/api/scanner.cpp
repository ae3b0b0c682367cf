// Scanner: the header as a Decompressor reads it, then the codes followed
// by decompress/scan.h.
#include <memory>

#include "common/format.h"
#include "decompress/scan.h"
#include "vossel/vossel.h"

namespace vossel {

// Checks a compressed stream and counts what it would decode to, without giving out decoded bytes.
// restart() validates the settings; begin() starts the code scanner once the stream's settings are
// known, at once for a stream without header, otherwise when header_read() accepts one. Then
// update() scans and finish() decides whether the end was cut short. Any status but ok is final
// until the next restart(). Checkpoints gather in one vector, which the code scanner fills and
// take_checkpoints() empties.
struct Scanner::Impl {
  Settings settings;
  lzw::HeaderReader header;
  std::optional<Settings> stream;
  lzw::CodeScanner codes;
  std::vector<Checkpoint> checkpoints;
  Status status = Status::ok;
  bool finished = false;
  std::uint64_t bytes_in = 0;

  // The code scanner is given this address once. Moving a Scanner moves only the pointer to Impl,
  // so the address stays good.
  Impl() { codes.keep_checkpoints(&checkpoints); }

  void restart(const Settings& s) {
    settings = s;
    header.reset();
    stream.reset();
    checkpoints.clear();
    finished = false;
    bytes_in = 0;
    status = lzw::valid_for_decompression(s) ? Status::ok : Status::bad_settings;
    // A stream that never gets its settings has no codes to follow.
    codes.start(lzw::MAXBITS, true, 0);
    if (status == Status::ok && !s.header) begin(s);
  }

  void begin(const Settings& s) {
    stream = s;
    stream->threads = settings.threads;
    codes.start(s.maxbits, s.block_mode, settings.header ? lzw::HEADER_SIZE : 0);
  }

  // As Decompressor's: true once the stream's settings are known.
  bool header_read(lzw::HeaderReader::Result r) {
    switch (r) {
      case lzw::HeaderReader::more: return false;
      case lzw::HeaderReader::ok: begin(header.settings()); return true;
      case lzw::HeaderReader::not_compressed: status = Status::not_compressed; return false;
      case lzw::HeaderReader::too_many_bits:
        // The refused settings are kept for stream_settings() to show, but begin() is not called.
        stream = header.settings();
        stream->threads = settings.threads;
        status = Status::too_many_bits;
        return false;
    }
    return false;
  }

  Status update(std::span<const std::uint8_t> input) {
    if (status != Status::ok || finished) return status;
    // Counts the whole piece, even when a bad code is met partway through it.
    bytes_in += input.size();
    const std::uint8_t* p = input.data();
    const std::uint8_t* const end = p + input.size();
    if (!stream) {
      lzw::HeaderReader::Result r;
      p = header.take(p, end, r);
      // A header may arrive in several pieces: until it is complete this returns with the status
      // still ok, and the next update() goes on from there.
      if (!header_read(r)) return status;
    }
    codes.scan(p, end);
    if (codes.failed()) status = Status::bad_token;
    return status;
  }

  Status finish() {
    if (status != Status::ok || finished) return status;
    finished = true;
    if (!stream && !header_read(header.at_end())) return status;
    if (codes.cut_short()) status = Status::truncated;
    return status;
  }
};

Scanner::Scanner(const Settings& settings) : impl_(std::make_unique<Impl>()) { impl_->restart(settings); }
Scanner::~Scanner() = default;
Scanner::Scanner(Scanner&&) noexcept = default;
Scanner& Scanner::operator=(Scanner&&) noexcept = default;
void Scanner::reset() { impl_->restart(impl_->settings); }
void Scanner::reset(const Settings& settings) { impl_->restart(settings); }
Status Scanner::update(std::span<const std::uint8_t> input) { return impl_->update(input); }
Status Scanner::finish() { return impl_->finish(); }
Status Scanner::status() const noexcept { return impl_->status; }
std::optional<Settings> Scanner::stream_settings() const noexcept { return impl_->stream; }
std::uint64_t Scanner::bytes_in() const noexcept { return impl_->bytes_in; }
std::uint64_t Scanner::bytes_out() const noexcept { return impl_->codes.bytes_out(); }
void Scanner::take_checkpoints(std::vector<Checkpoint>& out) {
  // Cleared only after the copy has succeeded, so each checkpoint is handed out once and none is
  // lost if insert() throws.
  out.insert(out.end(), impl_->checkpoints.begin(), impl_->checkpoints.end());
  impl_->checkpoints.clear();
}

}  // namespace vossel
