// An output name that is already taken: the question on the terminal and
// its replies, the one-line refusal where no question may be asked, and
// how -f or a yes replaces what is there (a new file, never written
// through a link).
#include <filesystem>
#include <string>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Input bytes that begin like a yes: a command that took its reply from
// standard input instead of the terminal would overwrite.
const std::string text = "yes\n" + sample_text(40);
const std::string old_output = "the user's own file\n";

std::string question(const std::string& out) {
  return out + " already exists;\ndo you wish to overwrite " + out + " (y or n)? ";
}

// A folder with x and a file already called x.Z (or x and x.Z the other
// way round when decompressing).
struct Taken {
  explicit Taken(bool decompressing = false) : decompress(decompressing) {
    write_file(dir / in(), decompress ? packed(text) : text);
    write_file(dir / out(), old_output);
    old_inode = info(dir / out()).inode;
    // Held open, the old file keeps its inode even once its name is gone.
    old_fd = open((dir / out()).c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~Taken() {
    if (old_fd >= 0) close(old_fd);
  }
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;
  std::string in() const { return decompress ? "x.Z" : "x"; }
  std::string out() const { return decompress ? "x" : "x.Z"; }
  Command command(const Names& args) const {
    Command cmd = in_dir(dir.path(), args);
    cmd.input_path = dir / in();
    return cmd;
  }
  void expect_untouched() const {
    EXPECT_EQ(dir.entries(), (Names{"x", "x.Z"}));
    EXPECT_TRUE(read_file(dir / in()) == (decompress ? packed(text) : text)) << "input changed";
    EXPECT_EQ(read_file(dir / out()), old_output);
    EXPECT_EQ(info(dir / out()).inode, old_inode);
  }
  void expect_replaced() const {
    EXPECT_EQ(dir.entries(), Names{out()});
    EXPECT_TRUE(read_file(dir / out()) == (decompress ? text : packed(text)))
        << "the output holds other bytes";
    EXPECT_NE(info(dir / out()).inode, old_inode) << "written through the old file";
    std::string held(old_output.size() + 1, '\0');
    const ssize_t n = pread(old_fd, held.data(), held.size(), 0);
    EXPECT_EQ(held.substr(0, n < 0 ? 0 : static_cast<std::size_t>(n)), old_output)
        << "the old file was written through";
  }

  bool decompress;
  TempDir dir;
  ino_t old_inode = 0;
  int old_fd = -1;
};

TEST(Overwrite, WithoutATerminalTheOutputIsKept) {
  for (bool decompress : {false, true}) {
    SCOPED_TRACE(decompress ? "-d" : "compressing");
    Taken t(decompress);
    Result r = run(t.command(decompress ? Names{"-d", "x"} : Names{"x"}));
    // Skipped is not done: a script must be able to tell.
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, t.out() + " already exists;\tnot overwritten\n");
    t.expect_untouched();
  }
  // A dangling symbolic link counts as taken too.
  TempDir dir;
  write_file(dir / "x", text);
  fs::create_symlink("missing", dir / "x.Z");
  Result r = run_in(dir.path(), {"x"});
  EXPECT_EQ(r.how_ended(), "exit 1");
  EXPECT_EQ(r.err, "x.Z already exists;\tnot overwritten\n");
  EXPECT_EQ(dir.entries(), (Names{"x", "x.Z"}));
  EXPECT_TRUE(fs::is_symlink(dir / "x.Z"));
}

TEST(Overwrite, ForceReplacesTheNameNotTheFileBehindIt) {
  struct Case {
    std::string what;
    bool hard_link;  // else a symbolic link
    std::string target;
  };
  const std::vector<Case> cases = {
      {"hard link", true, "other"},
      {"symbolic link", false, "other"},
      {"dangling symbolic link", false, "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_file(dir / "x", text, 0640);
    if (c.target != "missing") write_file(dir / c.target, old_output);
    if (c.hard_link) {
      fs::create_hard_link(dir / c.target, dir / "x.Z");
    } else {
      fs::create_symlink(c.target, dir / "x.Z");
    }
    Result r = run_in(dir.path(), {"-f", "x"});
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    const FileInfo out = info(dir / "x.Z");
    EXPECT_EQ(out.type, static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(out.links, 1U);
    EXPECT_EQ(octal(out.perm), "0640");
    EXPECT_TRUE(read_file(dir / "x.Z") == packed(text));
    if (c.target == "missing") {
      EXPECT_EQ(dir.entries(), Names{"x.Z"});
    } else {
      EXPECT_EQ(dir.entries(), (Names{"other", "x.Z"}));
      EXPECT_EQ(read_file(dir / "other"), old_output);
      EXPECT_EQ(info(dir / "other").links, 1U);
    }
  }
}

// An output name that leads to the input itself is refused before any
// question, -f or not: replacing it would unlink the very data being read,
// and an interrupt or a failure halfway would then leave nothing at all.
TEST(Overwrite, OutputNameLeadingToTheInputIsRefused) {
  struct Case {
    std::string what;
    bool decompress;
    std::string link, target;  // `link` names the same file as `target`
    bool hard_link;
  };
  const std::vector<Case> cases = {
      {"compressing, x.Z a hard link to x", false, "x.Z", "x", true},
      {"compressing, x.Z a symbolic link to x", false, "x.Z", "x", false},
      {"decompressing, x.Z a symbolic link to x", true, "x.Z", "x", false},
      {"decompressing, x a symbolic link to x.Z", true, "x", "x.Z", false},
  };
  for (const auto& c : cases) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(c.what + (force ? ", -f" : ""));
      TempDir dir;
      const std::string data = c.decompress ? packed(text) : text;
      write_file(dir / c.target, data);
      if (c.hard_link) {
        fs::create_hard_link(dir / c.target, dir / c.link);
      } else {
        fs::create_symlink(c.target, dir / c.link);
      }
      Names args;
      if (c.decompress) args.push_back("-d");
      if (force) args.push_back("-f");
      args.push_back("x");
      const std::string in = c.decompress ? "x.Z" : "x";
      const std::string out = c.decompress ? "x" : "x.Z";
      Result r = run_in(dir.path(), args);
      EXPECT_EQ(r.how_ended(), "exit 1");
      EXPECT_EQ(r.err, in + ": same file as " + out + " -- no change\n");
      EXPECT_EQ(dir.entries(), (Names{"x", "x.Z"}));
      EXPECT_TRUE(read_file(dir / c.target) == data) << "the input changed";
      EXPECT_EQ(fs::is_symlink(dir / c.link), !c.hard_link);
    }
  }
}

TEST(Overwrite, FolderInTheWayCannotBeReplaced) {
  TempDir dir;
  write_file(dir / "x", text);
  fs::create_directory(dir / "x.Z");
  write_file(dir / "x.Z" / "inside", "inside");
  Result r = run_in(dir.path(), {"-f", "x"});
  EXPECT_EQ(r.how_ended(), "exit 1");
  EXPECT_EQ(r.err, "vossel: could not open output file x.Z\n");
  EXPECT_EQ(dir.entries(), (Names{"x", "x.Z"}));
  EXPECT_TRUE(read_file(dir / "x") == text);
  EXPECT_EQ(read_file(dir / "x.Z" / "inside"), "inside");
}

// Two inputs of one run that lead to one output name: the later one never
// replaces what the earlier one has just become, -f or not, and is kept
// with a message that names both. On a terminal nothing is asked.
TEST(Overwrite, NeverReplacesAnOutputOfTheSameRun) {
  const std::string first = sample_text(30);
  const std::string second = "the second input\n" + sample_text(12);
  struct Case {
    std::string earlier, later;  // the two inputs as named
    Names options;
    std::string out;
    bool on_terminal = false;
  };
  const std::vector<Case> cases = {
      {"c1/x", "c2/x", {"-f"}, "x.Z"},
      {"c1/x", "c2/x", {}, "x.Z"},
      {"c1/x", "c2/x", {}, "x.Z", true},
      {"a.txt", "a.txx", {"-f"}, "a.txZ"},
      {"c1/x.Z", "c2/x.Z", {"-d", "-f"}, "x"},
      {"a", "a", {"-k", "-f"}, "a.Z"},
  };
  for (const auto& c : cases) {
    Names args = c.options;
    args.push_back(c.earlier);
    args.push_back(c.later);
    SCOPED_TRACE(shown(args) + (c.on_terminal ? " on a terminal" : ""));
    // wine's console on a pseudo-terminal writes control sequences of its own.
    if (c.on_terminal && !windows_runner().empty()) continue;
    std::string no_pty;
    if (c.on_terminal && !pty_available(no_pty)) {
      std::printf("not on a terminal: no pseudo-terminal can be opened here: %s\n", no_pty.c_str());
      continue;
    }
    const bool decompress = !c.options.empty() && c.options.front() == "-d";
    const bool twice = c.earlier == c.later;
    TempDir dir;
    fs::create_directories(dir / "c1");
    fs::create_directories(dir / "c2");
    write_file(dir / c.earlier, decompress ? packed(first) : first);
    if (!twice) write_file(dir / c.later, decompress ? packed(second) : second);
    Command cmd = in_dir(dir.path(), args);
    Result r;
    if (c.on_terminal) {
      cmd.input_path = dir / c.later;
      PtyChild child(cmd);
      r = child.finish();
    } else {
      r = run(cmd);
    }
    // DOS names keep the dot before a removed .Z (the file system drops it).
    const std::string shown_out = decompress && !windows_runner().empty() ? c.out + "." : c.out;
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, c.later + ": " + shown_out + " was just made from " + c.earlier +
                         " -- not overwritten\n");
    const std::string made = read_file(dir / c.out);
    EXPECT_TRUE((decompress ? made : unpacked(made)) == first) << "the earlier result is gone";
    EXPECT_EQ(info(dir / c.earlier).exists, twice) << "the earlier input's fate";
    EXPECT_TRUE(read_file(dir / c.later) == (twice ? first : decompress ? packed(second) : second))
        << "the later input changed";
  }
}

TEST(OverwriteQuestion, OnlyALowerCaseYReplaces) {
  VOSSEL_PTY_OR_SKIP();
  struct Case {
    std::string reply;
    bool replaced;
    bool decompress = false;
  };
  const std::vector<Case> cases = {
      {"y\n", true},  {"yes\n", true}, {"Y\n", false}, {"n\n", false},
      {"\n", false},  {"no\n", false}, {"y\n", true, true}, {"n\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("reply " + hex(c.reply) + (c.decompress ? " to -d" : ""));
    Taken t(c.decompress);
    PtyChild child(t.command(c.decompress ? Names{"-d", "x.Z"} : Names{"x"}));
    ASSERT_TRUE(child.wait_for_output(question(t.out()))) << hex(child.transcript());
    child.type(c.reply);
    Result r = child.finish();
    EXPECT_EQ(r.how_ended(), c.replaced ? "exit 0" : "exit 1");
    EXPECT_EQ(r.err, question(t.out()) + (c.replaced ? "" : "\tnot overwritten\n"));
    if (c.replaced) {
      t.expect_replaced();
    } else {
      t.expect_untouched();
    }
  }
}

TEST(OverwriteQuestion, RestOfALongReplyIsDropped) {
  VOSSEL_PTY_OR_SKIP();
  TempDir dir;
  write_file(dir / "a", text);
  write_file(dir / "b", text);
  write_file(dir / "a.Z", old_output);
  write_file(dir / "b.Z", old_output);
  Command cmd = in_dir(dir.path(), {"a", "b"});
  cmd.input_path = dir / "a";
  PtyChild child(cmd);
  ASSERT_TRUE(child.wait_for_output(question("a.Z"))) << hex(child.transcript());
  child.type(std::string(150, 'n') + "\n");
  // Had the rest of the line stayed, the next question would read an n.
  ASSERT_TRUE(child.wait_for_output("\tnot overwritten\n" + question("b.Z")))
      << hex(child.transcript());
  child.type("y\n");
  Result r = child.finish();
  EXPECT_EQ(r.how_ended(), "exit 1") << "a was skipped";
  EXPECT_EQ(r.err, question("a.Z") + "\tnot overwritten\n" + question("b.Z"));
  EXPECT_EQ(dir.entries(), (Names{"a", "a.Z", "b.Z"}));
  EXPECT_EQ(read_file(dir / "a.Z"), old_output);
  EXPECT_TRUE(read_file(dir / "b.Z") == packed(text));
}

TEST(OverwriteQuestion, NotAskedOnATerminalWhenItMayNotBe) {
  VOSSEL_PTY_OR_SKIP();
  {
    SCOPED_TRACE("started with the interrupt signal ignored");
    Taken t;
    Command cmd = t.command({"x"});
    cmd.ignore_sigint = true;
    PtyChild child(cmd);
    Result r = child.finish();
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, "x.Z already exists;\tnot overwritten\n");
    t.expect_untouched();
  }
  {
    SCOPED_TRACE("-f");
    Taken t;
    PtyChild child(t.command({"-f", "x"}));
    Result r = child.finish();
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    t.expect_replaced();
  }
  {
    SCOPED_TRACE("-c");
    Taken t;
    TempDir elsewhere;
    Command cmd = t.command({"-c", "x"});
    cmd.output_path = elsewhere / "stdout";
    PtyChild child(cmd);
    Result r = child.finish();
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    t.expect_untouched();
    EXPECT_TRUE(read_file(elsewhere / "stdout") == packed(text));
  }
}

}  // namespace
}  // namespace vossel::test
