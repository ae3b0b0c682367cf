// Resource limits that a run meets: a file size limit that its writes
// reach (ulimit -f), and an address space too small for what it allocates
// (ulimit -v). Either ends the file's conversion with one of the command's
// own codes and messages, its input intact and no partial output left,
// never with a signal. The limits are set by /bin/sh, which then becomes the command.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// vossel with `args` in `dir`, started by sh after `ulimit <limit>`.
Command limited(const fs::path& dir, const std::string& limit, const Names& args) {
  return through_shell(dir, "ulimit " + limit + " &&", args);
}

// The shell's ulimit -f counts in blocks of 512 bytes (dash) or 1024
// (bash); either way this limit is far below every result here.
constexpr const char* file_size_limit = "-f 16";

TEST(FileSizeLimit, WriteBeyondItIsAWriteError) {
  if (!windows_runner().empty()) GTEST_SKIP() << "Windows has no file size limit";
  const std::string plain = sample_text(4000);
  const std::string stream = packed(plain);
  struct Case {
    Names args;
    std::string input, input_bytes, output, output_bytes;
    bool keep_partial;
  };
  const std::vector<Case> cases = {
      {{"x"}, "x", plain, "x.Z", stream, false},
      {{"-d", "x.Z"}, "x.Z", stream, "x", plain, false},
      {{"-K", "x"}, "x", plain, "x.Z", stream, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    make_file(dir / c.input, c.input_bytes, 0640);
    const Result r = run(limited(dir.path(), file_size_limit, c.args));
    EXPECT_EQ(r.how_ended(), "exit 5");
    EXPECT_EQ(r.err, "vossel: write error on output '" + c.output + "'.\n");
    EXPECT_TRUE(read_file(dir / c.input) == c.input_bytes) << "the input changed";
    if (!c.keep_partial) {
      EXPECT_EQ(dir.entries(), Names{c.input});
      continue;
    }
    ASSERT_EQ(dir.entries(), (Names{c.input, c.output}));
    const std::string held = read_file(dir / c.output);
    EXPECT_GT(held.size(), 0U);
    EXPECT_LT(held.size(), c.output_bytes.size());
    EXPECT_TRUE(held == c.output_bytes.substr(0, held.size()))
        << "the kept output is not the start of the result";
  }
  // Standard output on a file under the limit.
  TempDir dir;
  TempDir elsewhere;
  Command cmd = limited(dir.path(), file_size_limit, {});
  cmd.input = plain;
  cmd.output_path = elsewhere / "out";
  const Result r = run(cmd);
  EXPECT_EQ(r.how_ended(), "exit 5");
  EXPECT_EQ(r.err, "vossel: write error on output 'stdout'.\n");
  EXPECT_TRUE(dir.entries().empty());
}

// The report of a run that could not have the memory to start: before the
// options are read its direction is not yet known.
bool could_not_start(const std::string& err) {
  return err == "vossel: not enough memory to compress 'stdin'.\n" ||
         err == "vossel: not enough memory to decompress 'stdin'.\n";
}

// How a run under an address space limit ended, once the command is
// loaded: the loader's refusal to start it (exit 127, with its message), a
// no-memory report with its code for some file or for the run, or every
// file converted; killed only below the loader's refusal; wrong when
// anything else happened (a failure is then recorded).
enum class End { killed, loader, no_memory, converted, wrong };

// The limits go from some too small for the loader to map the command's
// libraries up to one that lets `at` (a run under a limit in KiB) convert
// everything, a page at a time across the part where it starts but may not
// get all its memory. The ends of that part are found by doubling the
// limit, then by halving the distance. Below the loader's own refusal the
// kernel ends the new process before any of its code runs: a signal is
// allowed only there. Returns the lowest limit that converted everything.
template <class At>
std::uint64_t sweep_limits(const std::string& what, At at) {
  const std::uint64_t page_kib = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
  std::optional<std::uint64_t> refused;  // the highest limit the loader refused
  std::uint64_t enough = 64;
  for (;; enough *= 2) {
    if (enough >= std::uint64_t{1} << 24) {
      ADD_FAILURE() << "no limit up to 16 GiB let the run succeed";
      return enough;
    }
    const End end = at(enough);
    if (end == End::wrong) return enough;
    if (end == End::killed) {
      if (refused) {
        ADD_FAILURE() << "ended by a signal under ulimit -v " << enough
                      << ", above the loader's refusal at " << *refused;
        return enough;
      }
      continue;
    }
    if (end == End::loader) refused = enough;
    if (end == End::converted) break;
  }
  if (!refused) {
    ADD_FAILURE() << "no limit below " << enough << " KiB stopped the loader";
    return enough;
  }
  // The lowest limit of the range [lo, hi] (the former fails `holds`, the
  // latter meets it) that meets it, to the page.
  auto lowest = [&](std::uint64_t lo, std::uint64_t hi, auto holds) {
    while (hi - lo > page_kib && !::testing::Test::HasFailure()) {
      const std::uint64_t mid = (lo + hi) / 2 / page_kib * page_kib;
      if (mid <= lo) break;
      const End end = at(mid);
      EXPECT_NE(end, End::killed) << "ended by a signal under ulimit -v " << mid;
      (holds(end) ? hi : lo) = mid;
    }
    return hi;
  };
  const std::uint64_t loads = lowest(*refused, enough, [](End e) { return e != End::loader; });
  const std::uint64_t converts = lowest(loads, enough, [](End e) { return e == End::converted; });
  std::map<End, int> ends;
  const std::uint64_t first = std::max(*refused, loads - std::min(loads, 8 * page_kib));
  for (std::uint64_t kib = first; kib <= converts && !::testing::Test::HasFailure(); kib += page_kib) {
    const End end = at(kib);
    EXPECT_NE(end, End::killed) << "ended by a signal under ulimit -v " << kib;
    ++ends[end];
  }
  EXPECT_GT(ends[End::no_memory], 0) << "no limit from " << loads << " to " << converts
                                     << " KiB gave the no-memory report";
  std::cout << "vossel " << what << " under ulimit -v " << first << " to " << converts
            << " KiB: loader's refusal " << ends[End::loader] << ", no-memory report "
            << ends[End::no_memory] << ", converted " << ends[End::converted] << std::endl;
  return converts;
}

// Runs of `vossel args` in a fresh folder holding the input, checked
// against what every run may end with: the loader's refusal, the no-memory
// report with its code (from the engines' tables, or from any other
// allocation), or the converted file. Whatever the end, the input is
// intact or converted, and there is no partial output.
struct MemoryRuns {
  std::string input_name, input_bytes;
  std::string output_name, output_bytes;
  Names args;
  // When the engines' tables are refused: the exit code, and what follows
  // the report (the end of the file's line).
  int engine_code;
  std::string engine_tail;

  End at(std::uint64_t kib) const {
    TempDir dir;
    make_file(dir / input_name, input_bytes);
    const Result r = run(limited(dir.path(), "-v " + std::to_string(kib), args));
    if (r.term_signal != 0) return End::killed;
    const std::string trace = "under ulimit -v " + std::to_string(kib) + ": " + r.how_ended() +
                              ", standard error: " + r.err;
    const std::string report_start = std::string("vossel: not enough memory to ") +
                                     (args.front() == "-d" ? "decompress '" : "compress '");
    End end = End::wrong;
    if (r.exit_code == 127 && !r.err.empty()) {
      end = End::loader;
    } else if (r.exit_code == 0 && r.err.empty()) {
      end = End::converted;
    } else if ((r.exit_code == 2 && could_not_start(r.err)) ||
               (r.exit_code == engine_code &&
                r.err == report_start + input_name + "'.\n" + engine_tail)) {
      // Any allocation before the input is named; the engines' memory, or
      // any other allocation for the file.
      end = End::no_memory;
    } else {
      ADD_FAILURE() << "neither the loader's refusal, the no-memory report nor success " << trace;
      return end;
    }
    const Names left = dir.entries();
    if (end == End::converted) {
      EXPECT_EQ(left, Names{output_name}) << trace;
      EXPECT_TRUE(read_file(dir / output_name) == output_bytes) << "wrong result " << trace;
    } else {
      EXPECT_EQ(left, Names{input_name}) << trace;
      EXPECT_TRUE(read_file(dir / input_name) == input_bytes) << "the input changed " << trace;
    }
    return end;
  }
};

// Memory limits make no sense under a sanitizer, whose runtime reserves
// more address space than any limit here, nor under wine.
#ifdef VOSSEL_SANITIZED
#define VOSSEL_MEMORY_LIMITS_OR_SKIP() \
  GTEST_SKIP() << "sanitizer build: its runtime reserves more address space than any limit here"
#else
#define VOSSEL_MEMORY_LIMITS_OR_SKIP()    \
  if (!windows_runner().empty()) GTEST_SKIP() << "wine needs far more address space of its own"
#endif

TEST(MemoryLimit, EveryRunEndsWithTheCommandsCodeAndMessage) {
  VOSSEL_MEMORY_LIMITS_OR_SKIP();
  const std::string plain = sample_text(3000);
  const std::string stream = packed(plain);
  const std::vector<MemoryRuns> cases = {
      // A named file whose compression memory is refused stays as it is,
      // and the run ends at once with exit code 1; one to be decompressed
      // ends its line and the run goes on, to exit 2.
      {"data", plain, "data.Z", stream, {"data"}, 1, ""},
      {"data.Z", stream, "data", plain, {"-d", "data.Z"}, 2, "\n"},
  };
  for (const MemoryRuns& m : cases) {
    SCOPED_TRACE(shown(m.args));
    sweep_limits(shown(m.args), [&m](std::uint64_t kib) { return m.at(kib); });
  }
}

// The same on several threads, for an input large enough for the parallel
// layout: memory that runs out on the way, for the workers or the chunks
// in flight, ends the run as the refusal of the first memory does.
TEST(MemoryLimit, CompressionOnSeveralThreadsEndsTheRunAsOnOne) {
  VOSSEL_MEMORY_LIMITS_OR_SKIP();
  const std::string large = sample_text(40000);
  Command pack = in_dir(fs::temp_directory_path(), {"--threads=4"});
  pack.input = large;
  const Result packed_large = run(pack);
  ASSERT_EQ(packed_large.how_ended(), "exit 0") << packed_large.err;
  const MemoryRuns m{"data", large, "data.Z", packed_large.out, {"--threads=4", "data"}, 1, ""};
  sweep_limits(shown(m.args), [&m](std::uint64_t kib) { return m.at(kib); });
}

// Decompression of two named files under every limit: each file is either
// converted or reported ("not enough memory to decompress 'NAME'.", the end
// of its line, " -- file unchanged" with -v) and left as it was, whatever
// the memory was refused for (the engine's, the workers', the command's
// own), and the run always goes on with the second file. Only a run that
// could not start at all ends otherwise: the loader's refusal, or the
// report for standard input before any file is named. The exit code is that
// of the last file: the same whether the two files are converted one
// after the other or at the same time (as by default), when each may find
// its memory refused while the other holds its own. The first file's
// report on a worker thread, where another file may have taken all the
// memory there is, needs none. Above the lowest limit that converts both
// one after the other, the threads that can be had decode: every run
// converts.
struct TwoFiles {
  Names options;
  bool large;  // the first file's stream is large enough for the workers
};

void PrintTo(const TwoFiles& c, std::ostream* os) { *os << shown(c.options); }

class MemoryLimitTwoFiles : public ::testing::TestWithParam<TwoFiles> {};

TEST_P(MemoryLimitTwoFiles, DecompressionGoesOnWithTheNextFile) {
  VOSSEL_MEMORY_LIMITS_OR_SKIP();
  struct File {
    std::string name, plain, stream;
  };
  const std::string small = sample_text(3000);
  // Streams of more than a mebibyte, which the workers decode.
  const std::string first = GetParam().large ? noise(std::size_t{3} << 19) + sample_text(20000) : small;
  const std::string second = small.substr(0, 9000);
  const std::vector<File> files = {{"g", first, packed(first)}, {"h", second, packed(second)}};
  const TwoFiles& c = GetParam();
  Names args = c.options;
  for (const File& f : files) args.push_back(f.name + ".Z");
  SCOPED_TRACE(shown(args));
  const bool verbose = std::find(args.begin(), args.end(), "-v") != args.end();
  const auto at = [&](std::uint64_t kib) {
    TempDir dir;
    for (const File& f : files) make_file(dir / (f.name + ".Z"), f.stream);
    const Result r = run(limited(dir.path(), "-v " + std::to_string(kib), args));
    if (r.term_signal != 0) return End::killed;
    const std::string trace = "under ulimit -v " + std::to_string(kib) + ": " + r.how_ended() +
                              ", standard error: " + r.err;
    if (r.exit_code == 127 && !r.err.empty()) return End::loader;
    const auto intact = [&] {
      for (const File& f : files) {
        EXPECT_FALSE(fs::exists(dir / f.name)) << trace;
        EXPECT_TRUE(read_file(dir / (f.name + ".Z")) == f.stream) << "input changed " << trace;
      }
    };
    if (r.exit_code == 2 && could_not_start(r.err)) {
      intact();
      return End::no_memory;
    }
    // File by file: the text it adds to standard error and the files it
    // leaves.
    std::size_t at_text = 0;
    bool last_failed = false, any_failed = false;
    for (const File& f : files) {
      const std::string in = f.name + ".Z";
      const std::string report = "vossel: not enough memory to decompress '" + in + "'.\n" +
                                 (verbose ? " -- file unchanged" : "") + "\n";
      const std::string done = verbose ? in + ":  -- replaced with " + f.name + "\n" : "";
      const std::string rest = r.err.substr(at_text);
      std::optional<bool> failed;
      for (const std::string& text : {report, in + ": " + report}) {
        if (rest.compare(0, text.size(), text) == 0 && (verbose || text == report)) {
          failed = true;
          at_text += text.size();
          break;
        }
      }
      if (!failed && rest.compare(0, done.size(), done) == 0) {
        failed = false;
        at_text += done.size();
      }
      if (!failed) {
        ADD_FAILURE() << "neither the report nor the conversion of " << in << " " << trace;
        return End::wrong;
      }
      if (*failed) {
        EXPECT_FALSE(fs::exists(dir / f.name)) << trace;
        EXPECT_TRUE(read_file(dir / in) == f.stream) << "input changed " << trace;
      } else {
        EXPECT_FALSE(fs::exists(dir / in)) << trace;
        EXPECT_TRUE(read_file(dir / f.name) == f.plain) << "wrong result " << trace;
      }
      last_failed = *failed;
      any_failed = any_failed || *failed;
    }
    EXPECT_EQ(at_text, r.err.size()) << "more than the files' lines " << trace;
    EXPECT_EQ(r.exit_code, last_failed ? 2 : 0) << trace;
    EXPECT_EQ(dir.entries().size(), files.size()) << trace;
    return any_failed ? End::no_memory : End::converted;
  };
  const std::uint64_t converts = sweep_limits(shown(args), at);
  // Files at once may each find memory refused that the other holds, at
  // any limit.
  if (!c.large || std::find(args.begin(), args.end(), "--jobs=1") == args.end()) return;
  for (std::uint64_t kib = converts; kib < converts + (std::uint64_t{64} << 10) && !HasFailure();
       kib += 1024) {
    EXPECT_EQ(at(kib), End::converted) << "under ulimit -v " << kib;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, MemoryLimitTwoFiles,
                         ::testing::Values(TwoFiles{{"-d"}, false}, TwoFiles{{"-d", "-v"}, false},
                                           TwoFiles{{"-d", "--threads=1"}, false},
                                           TwoFiles{{"-d", "--jobs=1"}, false},
                                           TwoFiles{{"-d", "-v", "--threads=4", "--jobs=1"}, true},
                                           TwoFiles{{"-d", "-v"}, true}, TwoFiles{{"-d"}, true}),
                         [](const auto& run_info) {
                           std::string name;
                           for (const std::string& o : run_info.param.options)
                             for (const char ch : o)
                               if (std::isalnum(static_cast<unsigned char>(ch)) != 0) name += ch;
                           return run_info.param.large ? name + "large" : name;
                         });

}  // namespace
}  // namespace vossel::test
