// --synchronous: a finished output, and the entry of its name in its
// folder, are synced before the input is deleted, and a sync that fails is
// a write error. The shim logs the calls in their order (VOSSEL_TRACE) or
// makes one fail.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;

std::string write_error(const std::string& out) {
  return "vossel: write error on output '" + out + "'.\n";
}

// The inputs a case names: NAME.Z holds the stream of the text, "noise"
// random bytes (which grow when compressed), any other name the text.
void make_inputs(const fs::path& dir, const Names& names, const std::string& text) {
  for (const auto& name : names) {
    const std::string content = name == "noise"                ? noise(3000)
                                : name.ends_with(".Z") ? packed(text)
                                                       : text;
    make_file(dir / name, content, 0640);
  }
}

TEST(Synchronous, OutputThenItsFolderSyncedBeforeTheInputGoes) {
  const std::string text = prose(50000, 5);
  struct Case {
    Names inputs;
    Names args;
    // "call PATH" with PATH relative to the folder of the run ("." for it).
    Names calls;
    int code;
    std::string err;
    Names left;
  };
  const std::vector<Case> cases = {
      {{"data"}, {"--synchronous", "data"},
       {"fsync data.Z", "fsync .", "unlink data"}, 0, "", {"data.Z"}},
      {{"data.Z"}, {"--synchronous", "-d", "data.Z"},
       {"fsync data", "fsync .", "unlink data.Z"}, 0, "", {"data"}},
      // Without the option nothing is synced.
      {{"data"}, {"data"}, {"unlink data"}, 0, "", {"data.Z"}},
      {{"data.Z"}, {"-d", "data.Z"}, {"unlink data.Z"}, 0, "", {"data"}},
      // The folder synced is the output's, not the input's.
      {{"data"}, {"--synchronous", "-O", "out", "data"},
       {"fsync out/data.Z", "fsync out", "unlink data"}, 0, "", {"out"}},
      {{"data.Z"}, {"--synchronous", "-d", "-O", "out/", "data.Z"},
       {"fsync out/data", "fsync out", "unlink data.Z"}, 0, "", {"out"}},
      // Each file is synced before its own input goes (one at a time, so
      // that the calls of the two do not mix).
      {{"a", "b"}, {"--synchronous", "--jobs=1", "a", "b"},
       {"fsync a.Z", "fsync .", "unlink a", "fsync b.Z", "fsync .", "unlink b"}, 0, "",
       {"a.Z", "b.Z"}},
      // A kept input: its output is synced all the same.
      {{"data"}, {"--synchronous", "-k", "data"}, {"fsync data.Z", "fsync ."}, 0, "",
       {"data", "data.Z"}},
      // No output file made, or none kept: nothing to sync.
      {{"data"}, {"--synchronous", "-c", "data"}, {}, 0, "", {"data"}},
      {{"noise"}, {"--synchronous", "noise"}, {"unlink noise.Z"}, 9, "\n", {"noise"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    make_inputs(dir.path(), c.inputs, text);
    fs::create_directory(dir / "out");
    const fs::path real = fs::canonical(dir.path());
    const Traced t = run_traced(dir.path(), c.args, "fsync,fdatasync,unlink");
    EXPECT_EQ(t.result.how_ended(), "exit " + std::to_string(c.code));
    EXPECT_EQ(t.result.err, c.err);
    std::string expected;
    for (const auto& line : c.calls) {
      const std::size_t space = line.find(' ');
      const std::string where = line.substr(space + 1);
      expected += line.substr(0, space + 1) + (where == "." ? real : real / where).string() + "\n";
    }
    EXPECT_EQ(t.calls, expected);
    Names left = c.left;
    if (std::find(left.begin(), left.end(), "out") == left.end()) {
      ASSERT_TRUE(fs::is_empty(dir / "out"));
      fs::remove(dir / "out");
    }
    ASSERT_EQ(dir.entries(), left);
    for (const auto& name : {"data", "data.Z", "out/data", "out/data.Z"}) {
      if (!info(dir / name).exists) continue;
      const std::string held = read_file(dir / name);
      EXPECT_TRUE((fs::path(name).extension() == ".Z" ? unpacked(held) : held) == text)
          << name << " does not hold the text";
    }
  }
}

// The output is complete, with its input's mode, when its sync or its
// folder's fails: a write error all the same, as a failing close is. The
// input stays; the output goes, or stays with -K.
TEST(Synchronous, FailingSyncIsAWriteError) {
  const std::string data = prose(120000, 9);
  const std::string stream = packed(data);
  const std::string ratio = ratio_text(static_cast<std::int64_t>(data.size()),
                                       static_cast<std::int64_t>(stream.size()));
  struct Case {
    std::string in;
    std::string out;  // where the output is made
    Names options;
    Fault fault;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"data", "data.Z", {}, {"fsync:EIO", "data.Z"}, write_error("data.Z")},
      {"data", "data.Z", {"-v"}, {"fsync:EIO", "data.Z"},
       "data: Compression: " + ratio + write_error("data.Z")},
      {"data", "data.Z", {}, {"fsync:ENOSPC", "data.Z"}, write_error("data.Z")},
      {"data.Z", "data", {"-d"}, {"fsync:EIO", "data"}, write_error("data")},
      // The folder's sync.
      {"data", "data.Z", {}, {"fsync:EIO", "."}, write_error("data.Z")},
      {"data.Z", "out/data", {"-d", "-O", "out"}, {"fsync:EIO", "out"}, write_error("out/data")},
      // The folder cannot be opened to be synced.
      {"data", "out/data.Z", {"-O", "out"}, {"open:EACCES", "out"}, write_error("out/data.Z")},
  };
  for (const auto& c : cases) {
    const bool decompress = c.in.ends_with(".Z");
    const std::string& input = decompress ? stream : data;
    const std::string& result = decompress ? data : stream;
    for (const bool keep : {false, true}) {
      Names args = c.options;
      args.push_back("--synchronous");
      if (keep) args.push_back("-K");
      args.push_back(c.in);
      SCOPED_TRACE(c.fault.shown() + " | " + shown(args));
      TempDir dir;
      make_file(dir / c.in, input, 0640);
      fs::create_directory(dir / "out");
      const Result r = run_faulted(dir.path(), args, c.fault);
      EXPECT_EQ(r.how_ended(), "exit 5");
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(read_file(dir / c.in) == input) << "the input changed";
      EXPECT_EQ(octal(info(dir / c.in).perm), "0640");
      if (!keep) {
        EXPECT_FALSE(info(dir / c.out).exists) << "the output stayed";
        continue;
      }
      ASSERT_TRUE(info(dir / c.out).exists) << "-K must keep the output";
      EXPECT_TRUE(read_file(dir / c.out) == result) << "the kept output is not the whole result";
      EXPECT_EQ(octal(info(dir / c.out).perm), "0640");
    }
  }
}

}  // namespace
}  // namespace vossel::test
