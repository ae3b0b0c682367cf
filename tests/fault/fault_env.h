// What the fault tests share: running the command with the fault shim
// preloaded and configured, the check that the shim really fired, a run
// with chosen calls logged in their order, the tally of distinct fault
// cases, and data large enough for a fault to land in the middle of a file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "file_env.h"

namespace vossel::test {

using Names = std::vector<std::string>;

// One injected fault: the shim's call:ERRNO[:after=BYTES|:nth=N] and the
// last components of the path it targets. An empty setting injects nothing.
struct Fault {
  std::string setting;
  std::string path;
  bool any() const { return !setting.empty(); }
  std::string shown() const { return any() ? setting + " on " + path : "no injected fault"; }
};

// Every distinct fault case run by this process, by kind ("shim" for the
// injected ones, else the real thing that failed); printed at its end.
inline std::set<std::pair<std::string, std::string>>& fault_cases() {
  static std::set<std::pair<std::string, std::string>> cases;
  return cases;
}
inline void count_fault_case(const std::string& kind, const std::string& what) {
  fault_cases().insert({kind, what});
}

// Runs vossel with `args` in `dir` under `fault`. The shim's record (kept
// outside `dir`, so the folder's contents stay the command's alone) must
// show the fault injected: a fault that never happened would make any
// outcome look right.
inline Result run_faulted(const std::filesystem::path& dir, const Names& args, const Fault& fault,
                          Command cmd = {}) {
  if (!fault.any()) return run_in(dir, args, std::move(cmd));
  TempDir record_dir;
  const std::filesystem::path record = record_dir / "fired";
  Result r;
  {
    ScopedEnv preload("LD_PRELOAD", fault_shim().string());
    ScopedEnv setting("VOSSEL_FAULT", fault.setting);
    ScopedEnv path("VOSSEL_FAULT_PATH", fault.path);
    ScopedEnv log("VOSSEL_FAULT_LOG", record.string());
    r = run_in(dir, args, std::move(cmd));
  }
  const std::string fired = std::filesystem::exists(record) ? read_file(record) : "";
  const std::string call = fault.setting.substr(0, fault.setting.find(':'));
  EXPECT_EQ(fired.substr(0, call.size() + 1), call + " ")
      << "the shim did not inject " << fault.shown() << " (not preloaded, or the call never came)";
  count_fault_case("shim", fault.shown() + " | " + vossel::test::shown(args));
  return r;
}

// A run with the shim logging `calls` (VOSSEL_TRACE, such as
// "fsync,unlink") without failing any: its result, and the calls in the
// order they came, one "call PATH" line each with PATH absolute.
struct Traced {
  Result result;
  std::string calls;
};
inline Traced run_traced(const std::filesystem::path& dir, const Names& args,
                         const std::string& calls) {
  TempDir record_dir;
  const std::filesystem::path record = record_dir / "traced";
  Traced t;
  {
    ScopedEnv preload("LD_PRELOAD", fault_shim().string());
    ScopedEnv trace("VOSSEL_TRACE", calls);
    ScopedEnv log("VOSSEL_FAULT_LOG", record.string());
    t.result = run_in(dir, args);
  }
  if (std::filesystem::exists(record)) t.calls = read_file(record);
  return t;
}

// Words drawn at random from a small vocabulary: real-looking text that
// compresses to about a quarter, so that results of a few hundred KiB
// span many output buffers.
inline std::string prose(std::size_t n, std::uint32_t seed = 7) {
  static const char* const words[] = {
      "the",    "file",   "disk",  "is",      "full",    "of",     "data",   "and",
      "a",      "write",  "fails", "when",    "nothing", "more",   "fits",   "on",
      "it",     "while",  "read",  "errors",  "come",    "from",   "worn",   "sectors",
      "every",  "byte",   "must",  "survive", "input",   "output", "close",  "report",
      "quietly", "again", "never", "lost",    "stream",  "codes",  "table",  "block"};
  constexpr std::uint32_t count = sizeof words / sizeof words[0];
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    seed = seed * 1103515245U + 12345U;
    s += words[(seed >> 16) % count];
    s += ((seed >> 8) & 15U) == 0 ? ".\n" : " ";
  }
  s.resize(n);
  return s;
}

inline bool is_prefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

}  // namespace vossel::test
