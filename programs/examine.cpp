#include "examine.h"

#include <algorithm>
#include <cinttypes>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "entry.h"
#include "naming.h"
#include "progress.h"

namespace vossel::driver {

namespace {

// The stream is read in pieces of this size: the Scanner takes whatever it
// is given.
constexpr std::size_t kPiece = std::size_t{64} << 10;

// A large file is decoded on several threads, to a sink that keeps
// nothing, where the threads are enough to beat the Scanner, which follows
// the codes on one thread at about three and a half times the speed of
// decoding on one: from this size, and from this many threads.
constexpr std::uint64_t kDecodeFrom = std::uint64_t{16} << 20;
constexpr unsigned kDecodeThreads = 6;

bool decoding_is_faster(int fd, const vossel::Settings& settings) {
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned threads = settings.threads == 0 ? cores : std::min(settings.threads, cores);
  if (threads < kDecodeThreads) return false;
  const std::optional<std::uint64_t> size = regular_file_size(fd);
  return size && *size >= kDecodeFrom;
}

// Counts what it is given and keeps none of it.
class Discard final : public vossel::Sink {
 public:
  bool write(const std::uint8_t*, std::size_t) override { return true; }
};

class Reader final : public vossel::Source {
 public:
  explicit Reader(platform::FdSource& source) : source_(source) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t size) override {
    const std::ptrdiff_t got = source_.read_some(buffer, size);
    if (got < 0) failed = true;
    return got;
  }
  bool failed = false;

 private:
  platform::FdSource& source_;
};

// The stream decoded, its output dropped: decompression's verdict and
// sizes, by definition.
ExamineResult decode_stream(platform::FdSource& source, const vossel::Settings& settings) {
  vossel::Decompressor d(settings);
  Reader in(source);
  Discard out;
  ExamineResult r;
  const Status status = d.pump(in, out);
  if (status == Status::no_memory) throw std::bad_alloc();
  r.read_failed = in.failed || status == Status::read_error;
  r.status = r.read_failed ? Status::ok : status;
  r.bytes_in = d.bytes_in();
  r.bytes_out = d.bytes_out();
  r.stream = d.stream_settings();
  return r;
}

ListTable& listing() {
  static ListTable table(stdout);
  return table;
}

bool listing_out() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

// The listing went out, or the run ends with a write error on it.
outcome::RunEnd listing_written(FileJob& f) {
  if (listing_out()) return std::nullopt;
  f.out_name = "stdout";
  f.exit_status = STATUS_WRITE_ERROR;
  return outcome::report_status(f);
}

// Reports what following the current input found, as decompression
// reports the same stream.
outcome::RunEnd report(FileJob& f, const ExamineResult& r) {
  if (r.read_failed) {
    f.exit_status = STATUS_READ_ERROR;
    return outcome::report_status(f);
  }
  switch (r.status) {
    case Status::ok:
      break;
    case Status::not_compressed:
      f.messages.say("%s: not in compressed format\n", f.in_name.c_str());
      f.input_refused = true;
      return std::nullopt;
    case Status::too_many_bits:
      f.messages.say("%s: compressed with %d bits, can only handle %d bits\n", f.in_name.c_str(),
                     r.stream->maxbits, vossel::max_bits);
      f.input_refused = true;
      return std::nullopt;
    case Status::truncated:
      f.input_truncated = true;
      (void)reported_cut_short(f);
      f.input_refused = true;
      return std::nullopt;
    default:  // an invalid code; settings that no stream has end the same way
      f.exit_status = STATUS_BAD_TOKEN;
      return outcome::report_status(f);
  }
  if (f.settings().action == Settings::Action::test) {
    if (f.settings().verbose) f.messages.say("%s:\tOK\n", f.in_name.c_str());
    return std::nullopt;
  }
  listing().add(r.bytes_in, r.bytes_out, f.out_name);
  return listing_written(f);
}

}  // namespace

ExamineResult examine_stream(platform::FdSource& source, const vossel::Settings& settings) {
  if (decoding_is_faster(source.fd(), settings)) return decode_stream(source, settings);
  vossel::Scanner scanner(settings);
  std::vector<std::uint8_t> buffer(kPiece);
  ExamineResult r;
  for (;;) {
    const std::ptrdiff_t got = source.read_some(buffer.data(), buffer.size());
    if (got < 0) {
      r.read_failed = true;
      break;
    }
    if (got == 0) {
      scanner.finish();
      break;
    }
    if (scanner.update({buffer.data(), static_cast<std::size_t>(got)}) != Status::ok) break;
  }
  r.status = scanner.status();
  r.bytes_in = scanner.bytes_in();
  r.bytes_out = scanner.bytes_out();
  r.stream = scanner.stream_settings();
  return r;
}

void ListTable::add(std::uint64_t compressed, std::uint64_t uncompressed, const std::string& name) {
  if (rows_ == 0) {
    std::fprintf(stream_, "%12s  %12s  %8s  %s\n", "compressed", "uncompressed", "ratio",
                 "uncompressed_name");
  }
  ++rows_;
  compressed_ += compressed;
  uncompressed_ += uncompressed;
  row(compressed, uncompressed, name.c_str());
}

void ListTable::finish() {
  if (finished_ || rows_ < 2) return;
  finished_ = true;
  row(compressed_, uncompressed_, "(totals)");
}

void ListTable::row(std::uint64_t compressed, std::uint64_t uncompressed, const char* name) {
  const std::string ratio =
      uncompressed == 0 ? "0.00%"
                        : outcome::ratio_text(static_cast<std::int64_t>(uncompressed) -
                                                  static_cast<std::int64_t>(compressed),
                                              static_cast<std::int64_t>(uncompressed));
  std::fprintf(stream_, "%12" PRIu64 "  %12" PRIu64 "  %8s  %s\n", compressed, uncompressed,
               ratio.c_str(), name);
}

outcome::RunEnd examine_input(FileJob& f) {
  if (f.run.file_list_mode) f.out_name = make_out_name(f.in_name, f.settings(), f.saved_ext_char);
  ExamineResult r;
  try {
    r = examine_stream(f.space.input_source, f.stream_settings());
  } catch (const std::bad_alloc&) {
    f.exit_status = STATUS_NO_MEMORY;
    return outcome::report_status(f);
  }
  return report(f, r);
}

int examine_standard_input(FileJob& f) {
  if (const outcome::RunEnd end = examine_input(f)) return *end;
  return f.input_refused ? 1 : f.exit_status;
}

outcome::RunEnd finish_examining(Run& run) {
  if (run.settings.action != Settings::Action::list) return std::nullopt;
  listing().finish();
  if (listing_out()) return std::nullopt;
  std::fprintf(stderr, "%s: write error on output '%s'.\n", run.program_name.c_str(), "stdout");
  return 5;
}

}  // namespace vossel::driver
