// --test and --list: the verdict on each stream is decompression's (the
// same messages and exit codes as -d -c of the same input), nothing is made
// or deleted, and --list prints its table on standard output.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data_env.h"
#include "file_env.h"

namespace vossel::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Every file of a folder and below, with its bytes.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    files[name] = e.is_regular_file() ? read_file(e.path()) : "(folder)";
  }
  return files;
}

Names with(Names args, const Names& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A stream of 9-bit codes behind `flag` as the header's third byte.
std::string stream(unsigned flag, const std::vector<unsigned>& codes) {
  return bytes({0x1F, 0x9D, flag}) + pack_codes(codes);
}

// The stream of "abc": header, three codes.
const std::string abc = stream(0x90, {97, 98, 99});

// 97 then 257, 258, ... up to `last`: each code the one about to be made,
// "a" then "aa", "aaa" and so on.
std::vector<unsigned> runs_of_a(unsigned last) {
  std::vector<unsigned> codes = {97};
  for (unsigned c = 257; c <= last; ++c) codes.push_back(c);
  return codes;
}

// --test of `input` as the file f.Z (named f), with and without -v, and
// on standard input, against -d -c of the same file and -d of the same
// standard input. Returns how the named run ended.
std::string expect_verdict_of_decompression(const std::string& input, const Names& options) {
  TempDir dir;
  make_file(dir / "f.Z", input);
  const auto before = contents(dir.path());
  const Result want = run_in(dir.path(), with(options, {"-d", "-c", "f.Z"}));
  const Result got = run_in(dir.path(), with(options, {"--test", "f"}));
  EXPECT_EQ(got.how_ended(), want.how_ended());
  EXPECT_EQ(got.err, want.err);
  EXPECT_EQ(got.out, "");
  const bool good = want.how_ended() == "exit 0" && want.err.empty();
  const Result verbose = run_in(dir.path(), with(options, {"-v", "--test", "f"}));
  EXPECT_EQ(verbose.how_ended(), want.how_ended());
  EXPECT_EQ(verbose.err, good ? "f.Z:\tOK\n" : want.err);
  EXPECT_EQ(contents(dir.path()), before) << "--test changed the folder";

  const Result want_in = vossel(with(options, {"-d"}), input);
  const Result got_in = vossel(with(options, {"--test"}), input);
  EXPECT_EQ(got_in.how_ended(), want_in.how_ended());
  EXPECT_EQ(got_in.err, want_in.err);
  EXPECT_EQ(got_in.out, "");
  const Result verbose_in = vossel(with(options, {"--test", "-v"}), input);
  EXPECT_EQ(verbose_in.err, good ? "stdin:\tOK\n" : want_in.err);
  return got.how_ended();
}

TEST(TestOption, VerdictIsThatOfDecompression) {
  const std::string text = sample_text(3000);
  const std::string good = packed(text);
  const std::string blocks = lzw::test::text_of(lzw::test::many_block_stream(7));
  const std::string raw = vossel({"-n", "-f"}, text).out;
  const std::string raw12 = vossel({"-n", "-b12", "-C", "-f"}, text).out;
  struct Case {
    std::string label;
    std::string input;
    Names options;
    std::string ended;
  };
  const std::vector<Case> cases = {
      {"good", good, {}, "exit 0"},
      {"many blocks at 12 bits", blocks, {}, "exit 0"},
      {"header alone", default_header, {}, "exit 0"},
      {"9-bit codes", stream(0x89, runs_of_a(300)), {}, "exit 0"},
      {"no block mode", stream(0x10, {97, 256, 98}), {}, "exit 0"},
      {"reserved flag bits", stream(0xF0, {97, 98}), {}, "exit 0"},
      {"maxbits 0 in the header", stream(0x80, {97, 98}), {}, "exit 0"},
      {"cut in the middle", good.substr(0, good.size() / 2 + 1), {}, "exit 1"},
      {"blocks cut", blocks.substr(0, blocks.size() - 3), {}, "exit 1"},
      {"cut in the header", bytes({0x1F, 0x9D}), {}, "exit 1"},
      {"cut after a code", abc.substr(0, 5), {}, "exit 1"},
      {"invalid code", stream(0x90, {97, 300}), {}, "exit 7"},
      {"clear code in no block mode", stream(0x10, {97, 256, 300}), {}, "exit 7"},
      {"invalid code after a good stream", good + bytes({0xFF, 0xFF, 0xFF, 0xFF}), {}, "exit 7"},
      {"not compressed", "plain text\n", {}, "exit 1"},
      {"empty", "", {}, "exit 1"},
      {"one magic byte", bytes({0x1F}), {}, "exit 1"},
      {"17 bits", stream(0x91, {97}), {}, "exit 1"},
      {"-n", raw, {"-n"}, "exit 0"},
      {"-n -b12 -C", raw12, {"-n", "-b12", "-C"}, "exit 0"},
      {"-n read at 12 bits", raw, {"-n", "-b12"}, "exit 1"},
      {"-n empty", "", {"-n"}, "exit 0"},
      {"-n cut", raw.substr(0, raw.size() / 3), {"-n"}, "exit 1"},
      {"-n invalid code", pack_codes({97, 300}), {"-n"}, "exit 7"},
      {"-n of a stream with header", good, {"-n"}, "exit 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + shown(c.options));
    EXPECT_EQ(expect_verdict_of_decompression(c.input, c.options), c.ended)
        << "the case does not show what it is meant to";
  }
}

// Streams changed at one byte decode, or fail, in ways no table foresees:
// --test must agree with decompression on each of them.
TEST(TestOption, DamagedStreamsGetTheVerdictOfDecompression) {
  const std::vector<std::string> streams = {
      lzw::test::text_of(lzw::test::many_block_stream(3)), packed(sample_text(4000))};
  std::set<std::string> seen;
  for (std::size_t k = 1; k <= 16; ++k) {
    const std::string& whole = streams[k % 2];
    std::string damaged = whole;
    const std::size_t at = 3 + (whole.size() - 3) * k / 17;
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (k % 8)));
    SCOPED_TRACE("byte " + std::to_string(at) + " of stream " + std::to_string(k % 2) +
                 " changed");
    TempDir dir;
    make_file(dir / "f.Z", damaged);
    const Result want = run_in(dir.path(), {"-d", "-c", "f.Z"});
    const Result got = run_in(dir.path(), {"--test", "f.Z"});
    EXPECT_EQ(got.how_ended(), want.how_ended());
    EXPECT_EQ(got.err, want.err);
    seen.insert(want.how_ended());
  }
  EXPECT_GE(seen.size(), 2U) << "the damage never changed the verdict";
}

// A large file, which a machine of many cores decodes on its threads
// rather than follow with the Scanner: the same verdicts, and --list the
// sizes of the file and of what -d -c writes.
TEST(TestOption, LargeFilesGetTheVerdictOfDecompression) {
  const std::string plain = noise(std::size_t{14} << 20) + sample_text(20000);
  const std::string good = packed(plain);
  ASSERT_GT(good.size(), std::size_t{16} << 20);
  std::string damaged = good;
  damaged[good.size() - 70000] = static_cast<char>(damaged[good.size() - 70000] ^ 0x5A);
  const std::vector<std::string> inputs = {good, good.substr(0, good.size() / 2 + 7),
                                           good + bytes({0xFF, 0xFF, 0xFF, 0xFF}), damaged};
  std::set<std::string> seen;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    TempDir dir;
    make_file(dir / "f.Z", inputs[i]);
    const Result want = run_in(dir.path(), {"-d", "-c", "f.Z"});
    const Result got = run_in(dir.path(), {"--test", "f.Z"});
    EXPECT_EQ(got.how_ended(), want.how_ended());
    EXPECT_EQ(got.err, want.err);
    seen.insert(want.how_ended());
    if (want.how_ended() != "exit 0") continue;
    const Result listed = run_in(dir.path(), {"--list", "f.Z"});
    char row[128];
    std::snprintf(row, sizeof row, "%12zu  %12zu", inputs[i].size(), want.out.size());
    EXPECT_EQ(listed.out.substr(listed.out.find('\n') + 1, std::string(row).size()), row);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"exit 0", "exit 1", "exit 7"}));
}

// Over several names the run goes on and ends as decompression's does:
// refused and cut inputs make it end with 1, an invalid code ends it at
// once with 7.
TEST(TestOption, RunOverSeveralNamesEndsAsDecompression) {
  const std::string good = packed(sample_text(500));
  const std::map<std::string, std::string> files = {
      {"a.Z", good},
      {"b.Z", good},
      {"plain.Z", "plain text\n"},
      {"cut.Z", good.substr(0, good.size() / 2 + 1)},
      {"token.Z", stream(0x90, {97, 300})},
      {"wide.Z", stream(0x91, {97})},
  };
  struct Case {
    Names names;
    std::string ended;
  };
  const std::vector<Case> cases = {
      {{"a", "b"}, "exit 0"},
      {{"a", "plain", "b"}, "exit 1"},
      {{"a", "cut", "b"}, "exit 1"},
      {{"wide", "a"}, "exit 1"},
      {{"missing", "a"}, "exit 1"},
      {{"a", "token", "b"}, "exit 7"},
      {{"plain", "token", "a"}, "exit 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.names));
    TempDir dir;
    for (const auto& [name, bytes] : files) make_file(dir / name, bytes);
    Names suffixed;
    for (const auto& n : c.names) suffixed.push_back(n + ".Z");
    const Result want = run_in(dir.path(), with({"-d", "-c"}, suffixed));
    const Result got = run_in(dir.path(), with({"--test"}, c.names));
    EXPECT_EQ(got.how_ended(), c.ended);
    EXPECT_EQ(got.how_ended(), want.how_ended());
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(contents(dir.path()), files);
  }
}

// The options about files change nothing: no output is made, not even
// where -O points, no input goes, and an existing output is neither
// replaced nor asked about, also with standard error on a terminal.
TEST(TestOption, FileOptionsChangeNothing) {
  const std::string good = packed(sample_text(200));
  const std::vector<Names> option_sets = {
      {}, {"-c"}, {"-f"}, {"-k"}, {"-K"}, {"-O", "out"}, {"-c", "-f", "-k", "-K", "-O", "out"}};
  for (const char* action : {"--test", "--list"}) {
    for (const auto& options : option_sets) {
      for (const bool on_terminal : {false, true}) {
        SCOPED_TRACE(std::string(action) + " " + shown(options) +
                     (on_terminal ? " on a terminal" : ""));
        std::string no_pty;
        if (on_terminal && !pty_available(no_pty)) continue;
        TempDir dir;
        make_file(dir / "a.Z", good);
        make_file(dir / "a", "already here\n");
        make_file(dir / "b.Z", good);
        fs::create_directories(dir / "out");
        make_file(dir / "out" / "b", "already here too\n");
        const auto before = contents(dir.path());
        TempDir elsewhere;
        Command cmd = in_dir(dir.path(), with(with({action, "-v"}, options), {"a", "b.Z"}));
        cmd.output_path = elsewhere / "listing";
        Result r;
        if (on_terminal) {
          PtyChild child(cmd);
          r = child.finish();
        } else {
          r = run(cmd);
        }
        EXPECT_EQ(r.how_ended(), "exit 0");
        EXPECT_EQ(r.err, action == std::string("--test") ? "a.Z:\tOK\nb.Z:\tOK\n" : "");
        EXPECT_EQ(contents(dir.path()), before);
      }
    }
  }
}

TEST(ListOption, TableOfSizesRatiosAndNames) {
  const std::string header = "  compressed  uncompressed     ratio  uncompressed_name\n";
  // 21 codes of 9 bits in 24 bytes after the header, for 1 + 2 + ... + 21
  // bytes of "a"; 2 codes in 3 bytes for "ab"; the header alone for
  // nothing.
  const std::string aaa_row = "          27           231    88.31%  aaa\n";
  const std::string ab_row = "           6             2  -200.00%  ab\n";
  const std::string empty_row = "           3             0     0.00%  empty\n";
  const std::map<std::string, std::string> files = {
      {"aaa.Z", stream(0x90, runs_of_a(276))},
      {"ab.Z", stream(0x90, {97, 98})},
      {"empty.Z", default_header},
      {"plain.Z", "plain text\n"},
      {"cut.Z", abc.substr(0, 6)},
      {"token.Z", stream(0x90, {97, 300})},
      {"raw.Z", pack_codes({97, 98})},
  };
  struct Case {
    Names args;
    std::string out;
    std::string err;
    std::string ended;
  };
  const std::vector<Case> cases = {
      {{"aaa", "ab.Z", "empty"},
       header + aaa_row + ab_row + empty_row + "          36           233    84.54%  (totals)\n", "",
       "exit 0"},
      {{"aaa"}, header + aaa_row, "", "exit 0"},
      {{"aaa", "plain", "ab"},
       header + aaa_row + ab_row + "          33           233    85.83%  (totals)\n",
       "plain.Z: not in compressed format\n", "exit 1"},
      {{"aaa", "cut", "ab"},
       header + aaa_row + ab_row + "          33           233    85.83%  (totals)\n",
       "cut.Z: unexpected end of file\n", "exit 1"},
      {{"missing", "aaa"}, header + aaa_row, "missing.Z: No such file or directory\n", "exit 1"},
      {{"plain"}, "", "plain.Z: not in compressed format\n", "exit 1"},
      // An invalid code ends the run at once: no totals.
      {{"aaa", "token", "ab"}, header + aaa_row, "vossel: file token bad in 'token.Z'.\n",
       "exit 7"},
      {{"-O", "out", "aaa"}, header + "          27           231    88.31%  out" + separator() + "aaa\n",
       "", "exit 0"},
      {{"-n", "raw"}, header + "           3             2   -50.00%  raw\n", "", "exit 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    for (const auto& [name, bytes] : files) make_file(dir / name, bytes);
    const Result r = run_in(dir.path(), with({"--list"}, c.args));
    EXPECT_EQ(r.how_ended(), c.ended);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(contents(dir.path()), files);
  }
}

// The uncompressed size is that of the decompressed data, also for a
// stream of many blocks.
TEST(ListOption, UncompressedSizeIsThatOfTheData) {
  const std::string text = sample_text(20000);
  const std::string z = packed(text);
  const Result r = vossel({"--list"}, z);
  EXPECT_EQ(r.how_ended(), "exit 0");
  char row[128];
  std::snprintf(row, sizeof row, "%12zu  %12zu  %8s  stdout\n", z.size(), text.size(),
                ratio_text(static_cast<std::int64_t>(text.size()),
                           static_cast<std::int64_t>(z.size()))
                    .c_str());
  EXPECT_EQ(r.out, "  compressed  uncompressed     ratio  uncompressed_name\n" + std::string(row));
}

TEST(ListOption, StandardInput) {
  struct Case {
    std::string input;
    std::string out;
    std::string err;
    std::string ended;
  };
  const std::string header = "  compressed  uncompressed     ratio  uncompressed_name\n";
  const std::vector<Case> cases = {
      {abc, header + "           7             3  -133.33%  stdout\n", "", "exit 0"},
      {"plain text\n", "", "stdin: not in compressed format\n", "exit 1"},
      {abc.substr(0, 5), "", "stdin: unexpected end of file\n", "exit 1"},
      {stream(0x90, {97, 300}), "", "vossel: file token bad in 'stdin'.\n", "exit 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.input));
    const Result r = vossel({"--list", "-v"}, c.input);
    EXPECT_EQ(r.how_ended(), c.ended);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A read error ends the run with 4, as decompression's does; a listing
// that cannot be written ends it with 5.
TEST(ExamineErrors, ReadAndWriteErrors) {
  const std::string good = packed(sample_text(20000));
  for (const char* action : {"--test", "--list", "-d -c"}) {
    SCOPED_TRACE(action);
    TempDir dir;
    make_file(dir / "a.Z", good);
    make_file(dir / "b.Z", good);
    TempDir record_dir;
    Result r;
    {
      ScopedEnv preload("LD_PRELOAD", fault_shim().string());
      ScopedEnv setting("VOSSEL_FAULT", "read:EIO:after=30000");
      ScopedEnv path("VOSSEL_FAULT_PATH", "a.Z");
      ScopedEnv log("VOSSEL_FAULT_LOG", (record_dir / "fired").string());
      Names args = std::string(action) == "-d -c" ? Names{"-d", "-c"} : Names{action};
      Command cmd = in_dir(dir.path(), with(args, {"a.Z", "b.Z"}));
      cmd.output_path = record_dir / "out";
      r = run(cmd);
    }
    ASSERT_TRUE(fs::exists(record_dir / "fired")) << "no read failed";
    EXPECT_EQ(r.how_ended(), "exit 4");
    EXPECT_EQ(r.err, "vossel: read error on input 'a.Z'.\n");
    EXPECT_EQ(contents(dir.path()).size(), 2U);
  }

  TempDir dir;
  make_file(dir / "a.Z", abc);
  Command cmd = in_dir(dir.path(), {"--list", "a"});
  cmd.output_path = "/dev/full";
  const Result r = run(cmd);
  EXPECT_EQ(r.how_ended(), "exit 5");
  EXPECT_EQ(r.err, "vossel: write error on output 'stdout'.\n");
}

}  // namespace
}  // namespace vossel::test
