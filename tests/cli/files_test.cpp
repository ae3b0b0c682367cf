// Named files end to end: real files in temporary folders converted there
// and back, the names the outputs get, -c, the directory prefixes, and the
// exit code of a run over several names.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "data_env.h"
#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(NamedFiles, RoundTripGivesTheBytesModeAndTimesBack) {
  VOSSEL_CORPUS_OR_SAMPLE(paper, "calgary/paper1", "generated/prose_small");
  const std::string stream = packed(paper);
  for (unsigned perm : {0640U, 04751U}) {
    SCOPED_TRACE(octal(perm));
    TempDir dir;
    const timespec atime = past_atime;
    make_file(dir / "paper1", paper, perm);
    set_times(dir / "paper1", atime, past_mtime);

    Result packing = run_in(dir.path(), {"-v", "paper1"});
    EXPECT_EQ(packing.how_ended(), "exit 0");
    ASSERT_EQ(dir.entries(), Names{"paper1.Z"});
    const FileInfo z = info(dir / "paper1.Z");
    EXPECT_EQ(packing.err, compress_line("paper1", static_cast<std::int64_t>(paper.size()),
                                         z.size, " -- replaced with paper1.Z"));
    EXPECT_TRUE(read_file(dir / "paper1.Z") == stream) << "the file holds another stream";
    // That read moved the access time; put it back for the second step.
    set_times(dir / "paper1.Z", atime, past_mtime);
    EXPECT_EQ(octal(z.perm), octal(perm));
    EXPECT_TRUE(same_time(z.mtime, past_mtime));
    EXPECT_TRUE(same_time(z.atime, atime));

    Result unpacking = run_in(dir.path(), {"-dv", "paper1.Z"});
    EXPECT_EQ(unpacking.how_ended(), "exit 0");
    EXPECT_EQ(unpacking.err, "paper1.Z:  -- replaced with paper1\n");
    ASSERT_EQ(dir.entries(), Names{"paper1"});
    const FileInfo back = info(dir / "paper1");
    EXPECT_TRUE(read_file(dir / "paper1") == paper) << "decompressed bytes differ";
    EXPECT_EQ(octal(back.perm), octal(perm));
    EXPECT_TRUE(same_time(back.mtime, past_mtime));
    EXPECT_TRUE(same_time(back.atime, atime));
  }
}

TEST(NamedFiles, KeepOptionLeavesTheInput) {
  const std::string text = sample_text(200);
  const std::string stream = packed(text);
  TempDir dir;
  make_file(dir / "x", text, 0640);
  set_times(dir / "x", past_atime, past_mtime);

  Result packing = run_in(dir.path(), {"-kv", "x"});
  EXPECT_EQ(packing.how_ended(), "exit 0");
  EXPECT_EQ(packing.err, compress_line("x", static_cast<std::int64_t>(text.size()),
                                       static_cast<std::int64_t>(stream.size()),
                                       " -- compressed to x.Z"));
  ASSERT_EQ(dir.entries(), (Names{"x", "x.Z"}));
  // The output carries the input's times as they were before the command
  // read it, even though that read has moved the kept input's access time.
  const FileInfo out = info(dir / "x.Z");
  EXPECT_EQ(octal(out.perm), "0640");
  EXPECT_TRUE(same_time(out.mtime, past_mtime));
  EXPECT_TRUE(same_time(out.atime, past_atime));
  EXPECT_TRUE(read_file(dir / "x") == text);
  EXPECT_TRUE(read_file(dir / "x.Z") == stream);

  fs::rename(dir / "x", dir / "original");
  Result unpacking = run_in(dir.path(), {"-d", "-k", "-v", "x.Z"});
  EXPECT_EQ(unpacking.how_ended(), "exit 0");
  EXPECT_EQ(unpacking.err, "x.Z:  -- compressed to x\n");
  ASSERT_EQ(dir.entries(), (Names{"original", "x", "x.Z"}));
  EXPECT_TRUE(read_file(dir / "x") == text);
  EXPECT_TRUE(read_file(dir / "x.Z") == stream);

  // Quiet, a kept input prints nothing at all.
  fs::remove(dir / "x.Z");
  Result quiet = run_in(dir.path(), {"-k", "x"});
  EXPECT_EQ(quiet.how_ended(), "exit 0");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(dir.entries(), (Names{"original", "x", "x.Z"}));
}

// Each case converts one file; `in` may name a file in a subfolder, which
// is created. The output lands in the folder the command runs in.
TEST(NamedFiles, OutputNamesFollowTheSuffixRules) {
  struct Case {
    Names args;
    std::string in;   // the file that exists before the run
    std::string out;  // the file it becomes
  };
  const std::vector<Case> cases = {
      {{"NOTES"}, "NOTES", "NOTES.Z"},
      {{"MAKE."}, "MAKE.", "MAKE.Z"},
      {{"REPORT.TXT"}, "REPORT.TXT", "REPORT.TXZ"},
      {{"A.C"}, "A.C", "A.CZ"},
      {{"LOG.TX"}, "LOG.TX", "LOG.TXZ"},
      {{"a.text"}, "a.text", "a.teZt"},
      {{"sub.d/FILE"}, "sub.d/FILE", "FILE.Z"},
      {{"-d", "NOTES.Z"}, "NOTES.Z", "NOTES"},
      {{"-d", "NOTES"}, "NOTES.Z", "NOTES"},
      {{"-d", "MAKE.Z"}, "MAKE.Z", "MAKE"},
      {{"-d", "MAKE."}, "MAKE.Z", "MAKE"},
      {{"-d", "REPORT.TXT"}, "REPORT.TXZ", "REPORT.TXT"},
      {{"-d", "REPORT.TXZ"}, "REPORT.TXZ", "REPORT.TX"},
      {{"-d", "A.C"}, "A.CZ", "A.C"},
      {{"-d", "notes.z"}, "notes.z", "notes"},
      {{"-d", "DATA.ARZ"}, "DATA.ARZ", "DATA.AR"},
      {{"-d", "a.text"}, "a.teZt", "a.teZ"},
      {{"-d", "sub/x.Z"}, "sub/x.Z", "x"},
  };
  const std::string text = sample_text(30);
  const std::string stream = packed(text);
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    const bool decompress = c.args.front() == "-d";
    TempDir dir;
    const fs::path in = dir / c.in;
    fs::create_directories(in.parent_path());
    write_file(in, decompress ? stream : text);
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(in)) << "the input stayed";
    ASSERT_TRUE(fs::is_regular_file(dir / c.out)) << "no " << c.out << " among " << shown(dir.entries());
    EXPECT_TRUE(read_file(dir / c.out) == (decompress ? text : stream));
    const std::size_t expected_entries = c.in.find('/') == std::string::npos ? 1 : 2;
    EXPECT_EQ(dir.entries().size(), expected_entries) << shown(dir.entries());
  }
}

TEST(NamedFiles, NamesEndingInZAreNotCompressed) {
  TempDir dir;
  const Names names = {"DATA.Z", "FIZZ", "LOG.TAZ", "notes.z"};
  for (const auto& n : names) write_file(dir / n, "text " + n);
  Result r = run_in(dir.path(), {"DATA.Z", "FIZZ", "LOG.TAZ", "notes.z"});
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err,
            "DATA.Z: already has Z suffix -- no change\n"
            "FIZZ: already has Z suffix -- no change\n"
            "LOG.TAZ: already has Z suffix -- no change\n"
            "notes.z: already has Z suffix -- no change\n");
  EXPECT_EQ(dir.entries(), (Names{"DATA.Z", "FIZZ", "LOG.TAZ", "notes.z"}));
  for (const auto& n : names) EXPECT_EQ(read_file(dir / n), "text " + n);
}

TEST(NamedFiles, ToStdoutSendsEveryStreamInTurnAndTouchesNoFile) {
  const std::string a = sample_text(40);
  const std::string b = sample_text(90);
  struct Case {
    Names args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"-c", "a", "b"}, packed(a) + packed(b)},
      {{"-c", "-O", "elsewhere", "a", "b"}, packed(a) + packed(b)},
      {{"-dc", "a.Z", "b"}, a + b},
      {{"-d", "-c", "-Oelsewhere", "a", "b.Z"}, a + b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    // Both directions find all their inputs and all their outputs present.
    write_file(dir / "a", a);
    write_file(dir / "b", b);
    write_file(dir / "a.Z", packed(a));
    write_file(dir / "b.Z", packed(b));
    fs::create_directory(dir / "elsewhere");
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == c.out) << "standard output holds " << r.out.size() << " bytes, not "
                                << c.out.size();
    EXPECT_EQ(dir.entries(), (Names{"a", "a.Z", "b", "b.Z", "elsewhere"}));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_TRUE(read_file(dir / "a") == a && read_file(dir / "b") == b);
    EXPECT_TRUE(read_file(dir / "a.Z") == packed(a) && read_file(dir / "b.Z") == packed(b));
  }
}

TEST(NamedFiles, DirectoryPrefixesForInputsAndOutputs) {
  const std::string x = sample_text(50);
  const std::string y = sample_text(70);
  TempDir dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "back");
  write_file(dir / "in" / "x", x);
  write_file(dir / "in" / "y", y);

  // -I drops the argument's own folder; "/" is added to both prefixes.
  Result packing = run_in(dir.path(), {"-I", "in", "-Oout", "-v", "elsewhere/x", "y"});
  EXPECT_EQ(packing.how_ended(), "exit 0");
  EXPECT_EQ(packing.err,
            compress_line("in/x", static_cast<std::int64_t>(x.size()),
                          static_cast<std::int64_t>(packed(x).size()), " -- replaced with out/x.Z") +
                compress_line("in/y", static_cast<std::int64_t>(y.size()),
                              static_cast<std::int64_t>(packed(y).size()),
                              " -- replaced with out/y.Z"));
  EXPECT_TRUE(fs::is_empty(dir / "in"));
  EXPECT_TRUE(read_file(dir / "out" / "x.Z") == packed(x));
  EXPECT_TRUE(read_file(dir / "out" / "y.Z") == packed(y));

  // Prefixes that end in "/" are taken as they are.
  Result unpacking = run_in(dir.path(), {"-d", "-v", "-Iout/", "-O", "back/", "x", "y.Z"});
  EXPECT_EQ(unpacking.how_ended(), "exit 0");
  EXPECT_EQ(unpacking.err,
            "out/x.Z:  -- replaced with back/x\n"
            "out/y.Z:  -- replaced with back/y\n");
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_TRUE(read_file(dir / "back" / "x") == x);
  EXPECT_TRUE(read_file(dir / "back" / "y") == y);
  EXPECT_EQ(dir.entries(), (Names{"back", "in", "out"}));
}

TEST(NamedFiles, OutputFolderThatDoesNotExistEndsTheRun) {
  TempDir dir;
  write_file(dir / "a", sample_text(20));
  write_file(dir / "b", sample_text(30));
  Result r = run_in(dir.path(), {"-O", "nowhere", "a", "b"});
  EXPECT_EQ(r.how_ended(), "exit 1");
  // Only the first name is tried.
  EXPECT_EQ(r.err, "vossel: could not open output file nowhere/a.Z\n");
  EXPECT_EQ(dir.entries(), (Names{"a", "b"}));
  EXPECT_TRUE(read_file(dir / "a") == sample_text(20));
  EXPECT_TRUE(read_file(dir / "b") == sample_text(30));
}

// A named compressed file that proves it was cut short: its output holds
// all it held and is finished, but the input stays, the run says so, goes
// on with the next name and exits 1.
TEST(NamedFiles, CutStreamKeepsItsInput) {
  const std::string cut = bytes({0x1F, 0x9D, 0x90, 0x61, 0xC4, 0x8C});  // "abc", cut
  const std::string good = sample_text(20);
  struct Case {
    Names args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-d", "t.txt", "g.txt"}, "t.txZ: unexpected end of file -- not removed\n"},
      {{"-d", "-v", "t.txt", "g.txt"},
       "t.txZ:  -- unexpected end of file -- not removed\ng.txZ:  -- replaced with g.txt\n"},
      {{"-d", "-k", "t.txt", "g.txt"}, "t.txZ: unexpected end of file\n"},
      {{"-d", "-c", "t.txt", "g.txt"}, "t.txZ: unexpected end of file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    const bool keep = c.args[1] == "-k";
    const bool to_stdout = c.args[1] == "-c";
    TempDir dir;
    make_file(dir / "t.txZ", cut, 0640);
    make_file(dir / "g.txZ", packed(good), 0640);
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir / "t.txZ"), cut);
    if (to_stdout) {
      EXPECT_TRUE(r.out == "ab" + good);
      EXPECT_EQ(dir.entries(), (Names{"g.txZ", "t.txZ"}));
      continue;
    }
    EXPECT_EQ(dir.entries(), keep ? (Names{"g.txZ", "g.txt", "t.txZ", "t.txt"})
                                  : (Names{"g.txt", "t.txZ", "t.txt"}));
    EXPECT_EQ(read_file(dir / "t.txt"), "ab");
    EXPECT_EQ(octal(info(dir / "t.txt").perm), octal(made_perm(0640)))
        << "the output was not finished";
    EXPECT_TRUE(read_file(dir / "g.txt") == good);
  }
}

// A run over several names: every name gets its turn, and the exit code is
// the last file's, or 1 when that is 0 but some named input could not be
// opened, used or replaced (an output in the way counts too). Only names
// that are not for this direction at all keep 0.
TEST(NamedFiles, ExitCodeOfARunOverSeveralNames) {
  const std::string good = sample_text(25);
  const std::string good_z = packed(good);
  const std::string tiny = "x";  // grows to five bytes
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    Names args;
    std::string err;
    int code;
    Names after;
  };
  const std::vector<Case> cases = {
      {{{"a", good}, {"c", good}}, {"a", "b", "c"}, "b: No such file or directory\n", 1,
       {"a.Z", "c.Z"}},
      {{{"a", good}}, {"m", "a"}, "m: No such file or directory\n", 1, {"a.Z"}},
      {{{"a.Z", good_z}, {"p.Z", good}},
       {"-d", "a", "p"}, "p.Z: not in compressed format\n", 1, {"a", "p.Z"}},
      {{{"p.Z", good}, {"a.Z", good_z}},
       {"-d", "p.Z", "a.Z"}, "p.Z: not in compressed format\n", 1, {"a", "p.Z"}},
      {{{"a.Z", good_z}, {"e.Z", ""}}, {"-d", "a.Z", "e.Z"}, "e.Z: not in compressed format\n", 1,
       {"a", "e.Z"}},
      {{{"a.Z", good_z}, {"t.Z", bytes({0x1F, 0x9D, 0x91, 0x61, 0x00})}},
       {"-d", "a.Z", "t.Z"}, "t.Z: compressed with 17 bits, can only handle 16 bits\n", 1,
       {"a", "t.Z"}},
      {{{"a", good}, {"d.Z", good_z}}, {"a", "d.Z"}, "d.Z: already has Z suffix -- no change\n", 0,
       {"a.Z", "d.Z"}},
      {{{"a", good}, {"b", good}, {"b.Z", "mine"}},
       {"a", "b"}, "b.Z already exists;\tnot overwritten\n", 1, {"a.Z", "b", "b.Z"}},
      {{{"a", good}, {"g", tiny}}, {"a", "g"}, "\n", 9, {"a.Z", "g"}},
      {{{"g", tiny}, {"a", good}}, {"g", "a"}, "\n", 0, {"a.Z", "g"}},
      {{{"g", tiny}}, {"m", "g"}, "m: No such file or directory\n\n", 9, {"g"}},
      {{{"g", tiny}}, {"g", "m"}, "\nm: No such file or directory\n", 1, {"g"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    for (const auto& [name, content] : c.files) write_file(dir / name, content);
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.entries(), c.after);
  }
}

}  // namespace
}  // namespace vossel::test
