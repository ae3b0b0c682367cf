// Resource limits that a run meets: a file size limit that its writes
// reach (ulimit -f), and an address space too small for what it allocates
// (ulimit -v). Either ends the run with one of the command's own codes and
// messages, its input intact and no partial output left, never with a
// signal. The limits are set by /bin/sh, which then becomes the command.
#include <unistd.h>

#include <algorithm>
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

// Runs of `vossel args` in a fresh folder holding the input, each under an
// address space limit, checked against what every run may end with once
// the command is loaded: the loader's refusal to start it (exit 127, with
// its message), the no-memory report with its code (from the engines'
// tables, or from any other allocation), or the converted file. Whatever
// the end, the input is intact or converted, and there is no partial
// output.
struct MemoryRuns {
  std::string input_name, input_bytes;
  std::string output_name, output_bytes;
  Names args;
  // When the engines' tables are refused: the exit code, and what follows
  // the report (the end of the file's line).
  int engine_code;
  std::string engine_tail;

  enum class End { killed, loader, no_memory, converted, wrong };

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
    } else if ((r.exit_code == 2 && (r.err == report_start + "stdin'.\n" ||
                                     r.err == report_start + input_name + "'.\n")) ||
               (r.exit_code == engine_code &&
                r.err == report_start + input_name + "'.\n" + engine_tail)) {
      // Any other allocation, before the input is named or after; the
      // engines' tables.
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

// The limits go from some too small for the loader to map the command's
// libraries up to one that lets it succeed, a page at a time across the
// part where it starts but may not get all its memory. The ends of that
// part are found by doubling the limit, then by halving the distance. Below
// the loader's own refusal the kernel ends the new process before any of
// its code runs: a signal is allowed only there.
TEST(MemoryLimit, EveryRunEndsWithTheCommandsCodeAndMessage) {
#ifdef VOSSEL_SANITIZED
  GTEST_SKIP() << "sanitizer build: its runtime reserves more address space than any limit here";
#endif
  if (!windows_runner().empty()) GTEST_SKIP() << "wine needs far more address space of its own";
  using End = MemoryRuns::End;
  const std::uint64_t page_kib = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
  const std::string plain = sample_text(3000);
  const std::string stream = packed(plain);
  const std::vector<MemoryRuns> cases = {
      // A named file whose compression tables are refused stays as it is,
      // and the run ends at once with exit code 1; one to be decompressed
      // ends its line and the run goes on, to exit 2.
      {"data", plain, "data.Z", stream, {"data"}, 1, ""},
      {"data.Z", stream, "data", plain, {"-d", "data.Z"}, 2, "\n"},
  };
  for (const MemoryRuns& m : cases) {
    SCOPED_TRACE(shown(m.args));
    std::optional<std::uint64_t> refused;  // the highest limit the loader refused
    std::uint64_t enough = 64;
    for (;; enough *= 2) {
      ASSERT_LT(enough, std::uint64_t{1} << 24) << "no limit up to 16 GiB let the run succeed";
      const End end = m.at(enough);
      ASSERT_NE(end, End::wrong);
      if (end == End::killed) {
        ASSERT_FALSE(refused) << "ended by a signal under ulimit -v " << enough
                              << ", above the loader's refusal at " << *refused;
        continue;
      }
      if (end == End::loader) refused = enough;
      if (end == End::converted) break;
    }
    ASSERT_TRUE(refused) << "no limit below " << enough << " KiB stopped the loader";
    // The lowest limit of the range [lo, hi] (the former fails `holds`,
    // the latter meets it) that meets it, to the page.
    auto lowest = [&](std::uint64_t lo, std::uint64_t hi, auto holds) {
      while (hi - lo > page_kib && !HasFailure()) {
        const std::uint64_t mid = (lo + hi) / 2 / page_kib * page_kib;
        if (mid <= lo) break;
        const End end = m.at(mid);
        EXPECT_NE(end, End::killed) << "ended by a signal under ulimit -v " << mid;
        (holds(end) ? hi : lo) = mid;
      }
      return hi;
    };
    const std::uint64_t loads = lowest(*refused, enough, [](End e) { return e != End::loader; });
    const std::uint64_t converts =
        lowest(loads, enough, [](End e) { return e == End::converted; });
    std::map<End, int> ends;
    const std::uint64_t first = std::max(*refused, loads - std::min(loads, 8 * page_kib));
    for (std::uint64_t kib = first; kib <= converts && !HasFailure(); kib += page_kib) {
      const End end = m.at(kib);
      EXPECT_NE(end, End::killed) << "ended by a signal under ulimit -v " << kib;
      ++ends[end];
    }
    EXPECT_GT(ends[End::no_memory], 0) << "no limit from " << loads << " to " << converts
                                       << " KiB gave the no-memory report";
    std::cout << "vossel " << shown(m.args) << " under ulimit -v " << first << " to " << converts
              << " KiB: loader's refusal " << ends[End::loader] << ", no-memory report "
              << ends[End::no_memory] << ", converted " << ends[End::converted] << std::endl;
  }
}

}  // namespace
}  // namespace vossel::test
