// --recursive over real folders: the order of the walk, which files of a
// tree are taken, where their outputs go, -c, and what is left alone in a
// tree (links, named pipes, folders that cannot be read).
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;
// Paths under the test's folder with their bytes; a path ending in "/" is
// a folder.
using Files = std::vector<std::pair<std::string, std::string>>;

void make_tree(const fs::path& dir, const Files& files) {
  for (const auto& [name, content] : files) {
    if (name.back() == '/') {
      fs::create_directories(dir / name);
      continue;
    }
    fs::create_directories((dir / name).parent_path());
    write_file(dir / name, content);
  }
}

// Every path under `dir`, written with "/", folders with a "/" after them,
// links not followed; sorted.
Names tree_of(const fs::path& dir) {
  Names names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().lexically_relative(dir).generic_string();
    if (e.is_directory() && !e.is_symlink()) name += "/";
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A path as the command prints it: "/" is the platform's separator.
std::string p(std::string path) {
  std::replace(path.begin(), path.end(), '/', separator().front());
  return path;
}

const std::string text_a = sample_text(20);
const std::string text_b = sample_text(45);
const std::string text_c = sample_text(70);

// The verbose line of compressing `in` (holding `text`) into `out`.
std::string packed_line(const std::string& in, const std::string& text, const std::string& out) {
  return compress_line(p(in), static_cast<std::int64_t>(text.size()),
                       static_cast<std::int64_t>(packed(text).size()), " -- replaced with " + p(out));
}

std::string unpacked_line(const std::string& in, const std::string& out) {
  return p(in) + ":  -- replaced with " + p(out) + "\n";
}

// Runs over a tree: the messages in walk order (entries sorted by their
// own names, so a folder's files come before those of a sibling whose name
// it begins, and capitals before small letters), the files taken and left
// alone, where the outputs land, and the exit code.
TEST(Recursive, WalkOrderNamesAndOutputs) {
  struct Case {
    std::string what;
    Files files;
    Names args;
    std::string err;
    int code;
    Names after;
  };
  const std::vector<Case> cases = {
      {"depth first, entries by name",
       {{"t/b/deep/y", text_a}, {"t/a.c", text_b}, {"t/a/x", text_c}, {"t/C", text_a},
        {"t/empty/", ""}},
       {"--recursive", "-v", "t"},
       packed_line("t/C", text_a, "t/C.Z") + packed_line("t/a/x", text_c, "t/a/x.Z") +
           packed_line("t/a.c", text_b, "t/a.cZ") + packed_line("t/b/deep/y", text_a, "t/b/deep/y.Z"),
       0,
       {"t/", "t/C.Z", "t/a/", "t/a/x.Z", "t/a.cZ", "t/b/", "t/b/deep/", "t/b/deep/y.Z",
        "t/empty/"}},
      {"files with the suffix are skipped silently",
       {{"t/a", text_a}, {"t/FIZZ", text_b}, {"t/s/old.Z", packed(text_c)}},
       {"--recursive", "t"},
       "",
       0,
       {"t/", "t/FIZZ", "t/a.Z", "t/s/", "t/s/old.Z"}},
      {"and with -v, each with its line",
       {{"t/a", text_a}, {"t/FIZZ", text_b}, {"t/s/old.Z", packed(text_c)}},
       {"--recursive", "-v", "t"},
       p("t/FIZZ") + ": already has Z suffix -- no change\n" + packed_line("t/a", text_a, "t/a.Z") +
           p("t/s/old.Z") + ": already has Z suffix -- no change\n",
       0,
       {"t/", "t/FIZZ", "t/a.Z", "t/s/", "t/s/old.Z"}},
      // (Names with an extension, whose output names are the same with DOS
      // names.)
      {"decompressing takes only the files with the suffix",
       {{"t/a.txZ", packed(text_a)},
        {"t/notes", text_b},
        {"t/s/b.txZ", packed(text_b)},
        {"t/s/c", text_c}},
       {"-d", "--recursive", "-v", "t"},
       unpacked_line("t/a.txZ", "t/a.tx") + unpacked_line("t/s/b.txZ", "t/s/b.tx"),
       0,
       {"t/", "t/a.tx", "t/notes", "t/s/", "t/s/b.tx", "t/s/c"}},
      {"decompressing looks for the folder before adding the suffix",
       {{"t.Z", packed(text_a)}, {"t/b.txZ", packed(text_b)}},
       {"-d", "--recursive", "t"},
       "",
       0,
       {"t/", "t.Z", "t/b.tx"}},
      {"-I applies to the name given, once, and the outputs stay beside their inputs",
       {{"in/t/a", text_a}, {"in/t/s/b", text_b}},
       {"-I", "in", "--recursive", "-v", "elsewhere/t"},
       packed_line("in/t/a", text_a, "in/t/a.Z") + packed_line("in/t/s/b", text_b, "in/t/s/b.Z"),
       0,
       {"in/", "in/t/", "in/t/a.Z", "in/t/s/", "in/t/s/b.Z"}},
      {"a file named on the command line keeps its output in the current folder",
       {{"t/a", text_a}, {"s/f", text_b}},
       {"--recursive", "-v", "t", "s/f"},
       packed_line("t/a", text_a, "t/a.Z") +
           compress_line("s/f", static_cast<std::int64_t>(text_b.size()),
                         static_cast<std::int64_t>(packed(text_b).size()), " -- replaced with f.Z"),
       0,
       {"f.Z", "s/", "t/", "t/a.Z"}},
      {"-O gathers every output, and a second one of the same name is refused",
       {{"t/a/x", text_a}, {"t/b/x", text_b}, {"out/", ""}},
       {"--recursive", "-O", "out", "-v", "t"},
       packed_line("t/a/x", text_a, "out/x.Z") + p("t/b/x") + ": " + p("out/x.Z") +
           " was just made from " + p("t/a/x") + " -- not overwritten\n",
       1,
       {"out/", "out/x.Z", "t/", "t/a/", "t/b/", "t/b/x"}},
      {"without --recursive a folder is refused as ever",
       {{"t/a", text_a}, {"b", text_b}},
       {"t", "b"},
       "t: Is a directory\n",
       1,
       {"b.Z", "t/", "t/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + ": " + shown(c.args));
    TempDir dir;
    make_tree(dir.path(), c.files);
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(tree_of(dir.path()), sorted(c.after));
  }
}

// A tree compressed and decompressed again: each output beside its input,
// with its bytes and permission bits, and in the end the tree as it was.
TEST(Recursive, TreeRoundTripGivesTheFilesBack) {
  const Files files = {{"t/a", text_a}, {"t/empty", ""}, {"t/s/b", text_b}, {"t/s/u/c", text_c}};
  const std::vector<unsigned> perms = {0640, 0600, 0751, 0644};
  TempDir dir;
  make_tree(dir.path(), files);
  for (std::size_t i = 0; i < files.size(); ++i) set_mode(dir / files[i].first, perms[i]);

  Result packing = run_in(dir.path(), {"--recursive", "t"});
  EXPECT_EQ(packing.how_ended(), "exit 0");
  EXPECT_EQ(packing.err, "");
  EXPECT_EQ(tree_of(dir.path()),
            sorted({"t/", "t/a.Z", "t/empty.Z", "t/s/", "t/s/b.Z", "t/s/u/", "t/s/u/c.Z"}));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path z = dir / (files[i].first + ".Z");
    SCOPED_TRACE(z.string());
    EXPECT_TRUE(read_file(z) == packed(files[i].second)) << "the file holds another stream";
    EXPECT_EQ(octal(info(z).perm), octal(made_perm(perms[i])));
  }

  Result unpacking = run_in(dir.path(), {"-d", "--recursive", "t"});
  EXPECT_EQ(unpacking.how_ended(), "exit 0");
  EXPECT_EQ(unpacking.err, "");
  EXPECT_EQ(tree_of(dir.path()), sorted({"t/", "t/a", "t/empty", "t/s/", "t/s/b", "t/s/u/", "t/s/u/c"}));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    EXPECT_TRUE(read_file(dir / files[i].first) == files[i].second) << "decompressed bytes differ";
    EXPECT_EQ(octal(info(dir / files[i].first).perm), octal(made_perm(made_perm(perms[i]))));
  }
}

// With -c the streams go to standard output in the walk's order, and no
// file is touched.
TEST(Recursive, ToStdoutWritesTheStreamsInWalkOrder) {
  struct Case {
    Files files;
    Names args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{{"t/b", text_b}, {"t/a/x", text_a}, {"t/a.c", text_c}, {"t/s.Z", packed(text_b)}},
       {"-c", "--recursive", "t"},
       packed(text_a) + packed(text_c) + packed(text_b)},
      {{{"t/b.Z", packed(text_b)}, {"t/a/x.Z", packed(text_a)}, {"t/plain", text_c}},
       {"-dc", "--recursive", "t"},
       text_a + text_b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    make_tree(dir.path(), c.files);
    const Names before = tree_of(dir.path());
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == c.out) << "standard output holds " << r.out.size() << " bytes, not "
                                << c.out.size();
    EXPECT_EQ(tree_of(dir.path()), before);
    for (const auto& [name, content] : c.files) EXPECT_TRUE(read_file(dir / name) == content) << name;
  }
}

// Symbolic links met in a tree are not followed, neither to a file nor to
// a folder outside it: their targets stay as they were. A link named on
// the command line is followed, into the folder it leads to.
TEST(Recursive, SymbolicLinksInATreeAreNotFollowed) {
  TempDir dir;
  make_tree(dir.path(), {{"t/a", text_a}, {"outside/f", text_b}, {"lone", text_c}});
  fs::create_symlink("../lone", dir / "t" / "file_link");
  fs::create_symlink("../outside", dir / "t" / "folder_link");
  for (const Names& args : {Names{"--recursive", "-v", "t"}, Names{"-d", "--recursive", "-v", "t"}}) {
    SCOPED_TRACE(shown(args));
    Result r = run_in(dir.path(), args);
    EXPECT_EQ(r.how_ended(), "exit 0");
    const bool decompress = args.front() == "-d";
    EXPECT_EQ(r.err, decompress ? unpacked_line("t/a.Z", "t/a") : packed_line("t/a", text_a, "t/a.Z"));
    EXPECT_EQ(tree_of(dir.path()),
              sorted({"lone", "outside/", "outside/f", decompress ? "t/a" : "t/a.Z", "t/",
                      "t/file_link", "t/folder_link"}));
    EXPECT_TRUE(read_file(dir / "lone") == text_c);
    EXPECT_TRUE(read_file(dir / "outside" / "f") == text_b);
    EXPECT_TRUE(fs::is_symlink(dir / "t" / "file_link") && fs::is_symlink(dir / "t" / "folder_link"));
  }

  fs::create_symlink("outside", dir / "named_link");
  Result r = run_in(dir.path(), {"--recursive", "-v", "named_link"});
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err, packed_line("named_link/f", text_b, "named_link/f.Z"));
  EXPECT_TRUE(read_file(dir / "outside" / "f.Z") == packed(text_b));
}

// A named pipe met in a tree is refused with its message, as a named one
// is, but never read, also with -c; the walk goes on.
TEST(Recursive, NamedPipeInATreeIsSkippedWithItsMessage) {
  struct Case {
    Names args;
    std::string input;  // t/a, or t/a.Z when decompressing
    std::string pipe;
    std::string err;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--recursive", "t"}, "t/a", "t/p", "t/p:  -- not a regular file: unchanged\n", ""},
      {{"-c", "--recursive", "t"}, "t/a", "t/p", "t/p:  -- not a regular file: unchanged\n",
       packed(text_a)},
      {{"-d", "--recursive", "t"}, "t/a.Z", "t/p.Z", "t/p.Z:  -- not a regular file: unchanged\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    const bool decompress = c.args.front() == "-d";
    const bool to_stdout = c.args.front() == "-c";
    TempDir dir;
    make_tree(dir.path(), {{c.input, decompress ? packed(text_a) : text_a}});
    make_fifo(dir / c.pipe);
    // A pipe that was opened would hold the run, which then times out.
    Child child(in_dir(dir.path(), c.args));
    Result r = child.finish(std::chrono::seconds(10));
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out == c.out);
    EXPECT_EQ(info(dir / c.pipe).type, static_cast<mode_t>(S_IFIFO));
    const std::string converted = to_stdout ? c.input : decompress ? "t/a" : "t/a.Z";
    EXPECT_EQ(tree_of(dir.path()), sorted({"t/", converted, c.pipe}));
  }
}

// A folder that cannot be read is reported as the system error for its
// name, and the walk goes on; it counts as a refused input, so a run whose
// last file went well exits 1.
TEST(Recursive, UnreadableFolderIsReportedAndTheRestConverted) {
  if (geteuid() == 0) GTEST_SKIP() << "run as root, where permission bits do not stop reading";
  struct Case {
    Names args;
    std::string err;
    Names after;
  };
  const std::vector<Case> cases = {
      {{"--recursive", "-v", "t"},
       packed_line("t/a", text_a, "t/a.Z") + "t/locked: Permission denied\n" +
           packed_line("t/w", text_b, "t/w.Z"),
       {"t/", "t/a.Z", "t/locked/", "t/w.Z"}},
      {{"--recursive", "t/locked", "t/a"}, "t/locked: Permission denied\n",
       {"a.Z", "t/", "t/locked/", "t/w"}},
      {{"--recursive", "t/a", "t/locked"}, "t/locked: Permission denied\n",
       {"a.Z", "t/", "t/locked/", "t/w"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    make_tree(dir.path(), {{"t/a", text_a}, {"t/locked/x", text_c}, {"t/w", text_b}});
    set_mode(dir / "t" / "locked", 0);
    Result r = run_in(dir.path(), c.args);
    set_mode(dir / "t" / "locked", 0755);
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, c.err);
    Names after = c.after;
    after.push_back("t/locked/x");
    EXPECT_EQ(tree_of(dir.path()), sorted(after));
    EXPECT_TRUE(read_file(dir / "t" / "locked" / "x") == text_c);
  }
}

}  // namespace
}  // namespace vossel::test
