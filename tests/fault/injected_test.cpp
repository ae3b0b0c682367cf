// Named-file conversions under injected faults: writes, reads, creation and
// closing of the output that fail, and the finishing calls (status, mode,
// times, deletion) that fail after the data is safe. Whatever fails, the
// input is intact or the finished output holds all of it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;

// Prints how many distinct fault cases this process ran, and how many of
// them the shim injected (and, with VOSSEL_FAULT_LIST set, which).
class FaultTally : public ::testing::Environment {
 public:
  void TearDown() override {
    std::size_t injected = 0;
    for (const auto& [kind, what] : fault_cases()) {
      if (kind == "shim") ++injected;
      if (std::getenv("VOSSEL_FAULT_LIST") != nullptr)
        std::printf("[  fault   ] %s: %s\n", kind.c_str(), what.c_str());
    }
    std::printf("[  fault   ] %zu distinct fault cases run, %zu of them injected by the shim "
                "(each confirmed by its record)\n",
                fault_cases().size(), injected);
  }
};
[[maybe_unused]] ::testing::Environment* const tally =
    ::testing::AddGlobalTestEnvironment(new FaultTally);

// What -K leaves of the output after the fault.
enum class Kept {
  nothing,            // no output was ever made
  prefix,             // the first bytes of the full result
  decodes_to_prefix,  // a stream (cut short by the input's failure) of the input's first bytes
};

std::string write_error(const std::string& out) {
  return "vossel: write error on output '" + out + "'.\n";
}
std::string read_error(const std::string& in) {
  return "vossel: read error on input '" + in + "'.\n";
}

// Faults that end the run: the input stays byte for byte with its mode, and
// the output goes, or with -K stays as far as it got.
TEST(RunEndingFault, InputIntactOutputRemovedOrKeptWithK) {
  const std::string data = prose(400000);
  const std::string stream = packed(data);
  ASSERT_GT(stream.size(), 3 * 24576U) << "the result must span several output buffers";
  const std::string z = std::to_string(stream.size() - 1);
  const std::string d = std::to_string(data.size() - 1);
  const std::string ratio = ratio_text(static_cast<std::int64_t>(data.size()),
                                       static_cast<std::int64_t>(stream.size()));
  struct Case {
    bool decompress;
    Fault fault;
    Names options;
    std::string err;
    int code;
    Kept kept;
    std::optional<std::size_t> kept_size;
  };
  const std::vector<Case> cases = {
      // Compressing data into data.Z.
      {false, {"write:EIO:nth=1", "data.Z"}, {}, write_error("data.Z"), 5, Kept::prefix, 0},
      {false, {"write:EIO:after=40000", "data.Z"}, {}, write_error("data.Z"), 5, Kept::prefix, 40000},
      {false, {"write:EIO:after=" + z, "data.Z"}, {}, write_error("data.Z"), 5, Kept::prefix,
       stream.size() - 1},
      {false, {"write:ENOSPC:after=40000", "data.Z"}, {}, write_error("data.Z"), 5, Kept::prefix,
       40000},
      {false, {"write:ENOSPC:nth=3", "data.Z"}, {"-v"}, "data: " + write_error("data.Z"), 5,
       Kept::prefix, 2 * 24576},
      {false, {"close:EIO", "data.Z"}, {}, write_error("data.Z"), 5, Kept::prefix, stream.size()},
      {false, {"close:EIO", "data.Z"}, {"-v"}, "data: Compression: " + ratio + write_error("data.Z"),
       5, Kept::prefix, stream.size()},
      {false, {"read:EIO:nth=1", "data"}, {}, read_error("data"), 4, Kept::prefix, 3},
      {false, {"read:EIO:after=100000", "data"}, {}, read_error("data"), 4, Kept::decodes_to_prefix,
       std::nullopt},
      {false, {"open:EACCES", "data.Z"}, {}, "vossel: could not open output file data.Z\n", 1,
       Kept::nothing, std::nullopt},
      {false, {"open:ENOSPC", "data.Z"}, {"-v"}, "vossel: could not open output file data.Z\n", 1,
       Kept::nothing, std::nullopt},
      // Decompressing data.Z into data.
      {true, {"write:EIO:nth=1", "data"}, {}, write_error("data"), 5, Kept::prefix, 0},
      {true, {"write:EIO:after=100000", "data"}, {}, write_error("data"), 5, Kept::prefix, 100000},
      {true, {"write:ENOSPC:after=" + d, "data"}, {}, write_error("data"), 5, Kept::prefix,
       data.size() - 1},
      {true, {"write:ENOSPC:after=100000", "data"}, {"-v"}, "data.Z: " + write_error("data"), 5,
       Kept::prefix, 100000},
      {true, {"close:EIO", "data"}, {}, write_error("data"), 5, Kept::prefix, data.size()},
      // Whether the data reached the file is unknown after an interrupted close.
      {true, {"close:EINTR", "data"}, {}, write_error("data"), 5, Kept::prefix, data.size()},
      // The header is read before any output exists.
      {true, {"read:EIO:nth=1", "data.Z"}, {}, read_error("data.Z"), 4, Kept::nothing, std::nullopt},
      {true, {"read:EIO:after=50000", "data.Z"}, {}, read_error("data.Z"), 4, Kept::prefix,
       std::nullopt},
      {true, {"open:EROFS", "data"}, {}, "vossel: could not open output file data\n", 1,
       Kept::nothing, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string in = c.decompress ? "data.Z" : "data";
    const std::string out = c.decompress ? "data" : "data.Z";
    const std::string& input = c.decompress ? stream : data;
    const std::string& result = c.decompress ? data : stream;
    for (const bool keep : {false, true}) {
      Names args = c.options;
      if (keep) args.push_back("-K");
      if (c.decompress) args.push_back("-d");
      args.push_back(in);
      SCOPED_TRACE(c.fault.shown() + " | " + shown(args));
      TempDir dir;
      make_file(dir / in, input, 0640);
      const Result r = run_faulted(dir.path(), args, c.fault);
      EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(read_file(dir / in) == input) << "the input changed";
      EXPECT_EQ(octal(info(dir / in).perm), "0640");
      if (!keep || c.kept == Kept::nothing) {
        EXPECT_EQ(dir.entries(), Names{in}) << "an unfinished output stayed";
        continue;
      }
      ASSERT_EQ(dir.entries(), (c.decompress ? Names{out, in} : Names{in, out}))
          << "-K must keep the partial output";
      const std::string held = read_file(dir / out);
      if (c.kept_size) {
        EXPECT_EQ(held.size(), *c.kept_size);
      }
      if (c.kept == Kept::prefix) {
        EXPECT_TRUE(is_prefix(held, result)) << "the kept output is not the start of the result";
      } else {
        const std::string back = unpacked(held, Whole::or_cut);
        EXPECT_TRUE(is_prefix(back, data)) << "the kept stream does not hold the input's start";
        EXPECT_LT(back.size(), data.size());
      }
    }
  }
}

// Faults after the data is safe, while the converted file is finished: the
// command reports the failing call and goes on as far as it safely can.
// Whatever is left decodes to (or is) the input.
TEST(FinishingFault, ReportedAndTheDataSurvives) {
  const std::string data = prose(60000, 11);
  const std::string stream = packed(data);
  const std::string random = noise(3000);  // grows when compressed
  const std::string ratio = ratio_text(static_cast<std::int64_t>(data.size()),
                                       static_cast<std::int64_t>(stream.size()));
  struct Case {
    bool decompress;
    const std::string* content;  // the uncompressed data
    Fault fault;
    Names options;
    std::string err;
    int code;
    Names left;
    std::string out_perm;  // of the output left
    bool times_copied;     // to the output
  };
  const std::vector<Case> cases = {
      // The input's status cannot be read: both files stay, the output
      // complete but never given the input's mode and times.
      {false, &data, {"fstat:EIO", "data"}, {}, "data: Input/output error\n", 0,
       {"data", "data.Z"}, "0600", false},
      {true, &data, {"fstat:EIO", "data.Z"}, {}, "data.Z: Input/output error\n", 0,
       {"data", "data.Z"}, "0600", false},
      // The mode cannot be set: reported, and the conversion completes.
      {false, &data, {"fchmod:EPERM", "data.Z"}, {}, "data.Z: Operation not permitted\n", 0,
       {"data.Z"}, "0600", true},
      {false, &data, {"fchmod:EPERM", "data.Z"}, {"-v"},
       "data: Compression: " + ratio + "data.Z: Operation not permitted\n -- replaced with data.Z\n",
       0, {"data.Z"}, "0600", true},
      {true, &data, {"fchmod:EROFS", "data"}, {}, "data: Read-only file system\n", 0, {"data"},
       "0600", true},
      // The times cannot be set: silent.
      {false, &data, {"futimens:EPERM", "data.Z"}, {}, "", 0, {"data.Z"}, "0640", false},
      {false, &data, {"futimens:EPERM", "data.Z"}, {"-v"},
       "data: Compression: " + ratio + " -- replaced with data.Z\n", 0, {"data.Z"}, "0640", false},
      // The input cannot be deleted: both stay, the output finished.
      {false, &data, {"unlink:EACCES", "data"}, {}, "data: Permission denied\n", 0,
       {"data", "data.Z"}, "0640", true},
      {false, &data, {"unlink:EBUSY", "data"}, {"-v"},
       "data: Compression: " + ratio + "data: Device or resource busy\n -- replaced with data.Z\n", 0,
       {"data", "data.Z"}, "0640", true},
      {true, &data, {"unlink:EPERM", "data.Z"}, {}, "data.Z: Operation not permitted\n", 0,
       {"data", "data.Z"}, "0640", true},
      // A result that grew cannot be withdrawn: the input stays, and so does
      // the complete but unwanted output.
      {false, &random, {"unlink:EACCES", "data.Z"}, {}, "data.Z: Permission denied\n\n", 9,
       {"data", "data.Z"}, "0600", false},
  };
  for (const auto& c : cases) {
    const std::string in = c.decompress ? "data.Z" : "data";
    const std::string out = c.decompress ? "data" : "data.Z";
    const std::string& plain = *c.content;
    const std::string input = c.decompress ? packed(plain) : plain;
    Names args = c.options;
    if (c.decompress) args.push_back("-d");
    args.push_back(in);
    SCOPED_TRACE(c.fault.shown() + " | " + shown(args));
    TempDir dir;
    make_file(dir / in, input, 0640);
    set_times(dir / in, future_atime(), past_mtime);
    const Result r = run_faulted(dir.path(), args, c.fault);
    EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
    EXPECT_EQ(r.err, c.err);
    ASSERT_EQ(dir.entries(), c.left);
    if (info(dir / in).exists) {
      EXPECT_TRUE(read_file(dir / in) == input) << "the input changed";
    }
    const std::string held = read_file(dir / out);
    EXPECT_TRUE((c.decompress ? held : unpacked(held)) == plain) << "the output is not the input";
    EXPECT_EQ(octal(info(dir / out).perm), c.out_perm);
    EXPECT_EQ(same_time(info(dir / out).mtime, past_mtime), c.times_copied);
  }
}

// Three files, the second of which fails: the first is already converted
// for good, and the third is untouched when the fault ends the run, or
// converted when the run goes on. With -c the first result is on standard
// output and no file is made or removed.
TEST(FaultOnSecondOfThree, FirstStaysConvertedThirdAsTheRunGoes) {
  const std::vector<std::string> plain = {prose(150000, 1), prose(300000, 2), prose(90000, 3)};
  const Names names = {"a", "b", "c"};
  struct Case {
    Names options;  // before the names
    Fault fault;
    bool b_is_folder;
    std::string err;
    int code;
    Names left;
  };
  const std::vector<Case> cases = {
      {{}, {"write:EIO:after=30000", "b.Z"}, false, write_error("b.Z"), 5, {"a.Z", "b", "c"}},
      {{}, {"write:ENOSPC:nth=1", "b.Z"}, false, write_error("b.Z"), 5, {"a.Z", "b", "c"}},
      {{}, {"close:EIO", "b.Z"}, false, write_error("b.Z"), 5, {"a.Z", "b", "c"}},
      {{"--synchronous"}, {"fsync:EIO", "b.Z"}, false, write_error("b.Z"), 5, {"a.Z", "b", "c"}},
      {{}, {"read:EIO:after=60000", "b"}, false, read_error("b"), 4, {"a.Z", "b", "c"}},
      {{}, {"open:EACCES", "b.Z"}, false, "vossel: could not open output file b.Z\n", 1,
       {"a.Z", "b", "c"}},
      // Faults the run survives: every file is converted. A folder among
      // the names is refused before it is read, and the run goes on.
      {{}, {}, true, "b: Is a directory\n", 1, {"a.Z", "b", "c.Z"}},
      {{"-d"}, {}, true, "b.Z: Is a directory\n", 1, {"a", "b.Z", "c"}},
      {{"-c"}, {}, true, "b: Is a directory\n", 1, {"a", "b", "c"}},
      {{}, {"fchmod:EPERM", "b.Z"}, false, "b.Z: Operation not permitted\n", 0,
       {"a.Z", "b.Z", "c.Z"}},
      {{}, {"fstat:EIO", "b"}, false, "b: Input/output error\n", 0, {"a.Z", "b", "b.Z", "c.Z"}},
      {{}, {"unlink:EACCES", "b"}, false, "b: Permission denied\n", 0, {"a.Z", "b", "b.Z", "c.Z"}},
      // Decompressing a.Z b.Z c.Z.
      {{"-d"}, {"write:ENOSPC:after=200000", "b"}, false, write_error("b"), 5, {"a", "b.Z", "c.Z"}},
      {{"-d"}, {"read:EIO:nth=1", "b.Z"}, false, read_error("b.Z"), 4, {"a", "b.Z", "c.Z"}},
      {{"-d"}, {"read:EIO:after=20000", "b.Z"}, false, read_error("b.Z"), 4, {"a", "b.Z", "c.Z"}},
      {{"-d"}, {"close:EIO", "b"}, false, write_error("b"), 5, {"a", "b.Z", "c.Z"}},
      {{"--synchronous", "-d"}, {"fsync:EIO", "b"}, false, write_error("b"), 5,
       {"a", "b.Z", "c.Z"}},
      {{"-c"}, {"read:EIO:after=60000", "b"}, false, read_error("b"), 4, {"a", "b", "c"}},
      {{"-c", "-d"}, {"read:EIO:after=20000", "b.Z"}, false, read_error("b.Z"), 4,
       {"a.Z", "b.Z", "c.Z"}},
  };
  std::vector<std::string> streams;
  for (const auto& p : plain) streams.push_back(packed(p));
  for (const auto& c : cases) {
    const auto has = [&c](const char* option) {
      return std::find(c.options.begin(), c.options.end(), option) != c.options.end();
    };
    const bool decompress = has("-d");
    const bool to_stdout = has("-c");
    Names args = c.options;
    for (const auto& n : names) args.push_back(decompress ? n + ".Z" : n);
    SCOPED_TRACE(c.fault.shown() + " | " + shown(args) + (c.b_is_folder ? " | b a folder" : ""));
    TempDir dir;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string name = decompress ? names[i] + ".Z" : names[i];
      if (i == 1 && c.b_is_folder) {
        fs::create_directory(dir / name);
        write_file(dir / name / "inside", "inside");
      } else {
        make_file(dir / name, decompress ? streams[i] : plain[i], 0640);
      }
    }
    const Result r = run_faulted(dir.path(), args, c.fault);
    if (c.b_is_folder) count_fault_case("folder as input", shown(args));
    EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
    EXPECT_EQ(r.err, c.err);
    ASSERT_EQ(dir.entries(), c.left);
    if (to_stdout) {
      EXPECT_TRUE(is_prefix(decompress ? plain[0] : streams[0], r.out))
          << "the first result is not on standard output";
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (const bool compressed : {false, true}) {
        const std::string name = compressed ? names[i] + ".Z" : names[i];
        if (!info(dir / name).exists) continue;
        SCOPED_TRACE(name);
        if (i == 1 && c.b_is_folder) {
          EXPECT_EQ(fs::directory_iterator(dir / name)->path().filename(), "inside");
          continue;
        }
        // Compressed outputs are compared by what they decode to: the filler
        // bits of a stream may differ from a fresh run's after earlier files.
        const std::string held = read_file(dir / name);
        if (compressed && !decompress) {
          EXPECT_TRUE(unpacked(held) == plain[i]) << "does not decode to its input";
        } else {
          EXPECT_TRUE(held == (compressed ? streams[i] : plain[i])) << "not the data it should hold";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vossel::test
