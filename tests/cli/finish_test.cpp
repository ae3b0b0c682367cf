// The outcome of a converted file: what it leaves behind when the result
// grows, when the input has other links, is a named pipe, a device or a
// folder, the permission bits and owner the output takes, and a file
// system that runs full.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(Finishing, ResultThatGrowsIsWithdrawnUnlessForced) {
  const std::string random = noise(2000);
  struct Case {
    Names args;
    std::string input;
    std::string err;
    int code;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {{"x"}, "x", "\n", 9, false},
      {{"-v", "x"}, "x", "x: Compression: -400.00% -- no savings -- file unchanged\n", 9, false},
      {{"x"}, random, "\n", 9, false},
      {{"-v", "x"}, random,
       compress_line("x", 2000, static_cast<std::int64_t>(packed(random).size()),
                     " -- no savings -- file unchanged"),
       9, false},
      {{"-f", "x"}, "x", "", 0, true},
      {{"-f", "-v", "x"}, "x", "x: Compression: -400.00% -- replaced with x.Z\n", 0, true},
      {{"-f", "x"}, random, "", 0, true},
      // An empty input gives the header alone, without ratio or savings test.
      {{"-v", "x"}, "", "x:  -- replaced with x.Z\n", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args) + " on " + std::to_string(c.input.size()) + " bytes");
    TempDir dir;
    make_file(dir / "x", c.input, 0640);
    set_times(dir / "x", future_atime(), past_mtime);
    const FileInfo before = info(dir / "x");
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
    EXPECT_EQ(r.err, c.err);
    if (c.replaced) {
      ASSERT_EQ(dir.entries(), Names{"x.Z"});
      EXPECT_TRUE(read_file(dir / "x.Z") == packed(c.input));
      EXPECT_EQ(octal(info(dir / "x.Z").perm), octal(made_perm(0640)));
    } else {
      ASSERT_EQ(dir.entries(), Names{"x"});
      const FileInfo after = info(dir / "x");
      EXPECT_TRUE(read_file(dir / "x") == c.input);
      EXPECT_EQ(after.inode, before.inode);
      EXPECT_EQ(octal(after.perm), "0640");
      EXPECT_TRUE(same_time(after.mtime, past_mtime));
    }
  }
}

TEST(Finishing, InputWithOtherLinksStaysAsItWas) {
  const std::string text = sample_text(60);
  const std::string stream = packed(text);
  struct Case {
    Names args;
    std::string content;
    int other_links;
    std::string err;
  };
  const std::string ratio = ratio_text(static_cast<std::int64_t>(text.size()),
                                       static_cast<std::int64_t>(stream.size()));
  // Quiet, the fragment brings the name along, and its line is ended
  // although the status is 0 again.
  const std::vector<Case> cases = {
      {{"a"}, text, 1, "a:  -- has 1 other links: unchanged\n"},
      {{"a"}, text, 2, "a:  -- has 2 other links: unchanged\n"},
      {{"-v", "a"}, text, 1, "a: Compression: " + ratio + " -- has 1 other links: unchanged\n"},
      {{"-d", "a.Z"}, stream, 1, "a.Z:  -- has 1 other links: unchanged\n"},
      {{"-dv", "a.Z"}, stream, 1, "a.Z:  -- has 1 other links: unchanged\n"},
      // The link test comes before the no-savings one and resets the status.
      {{"a"}, "x", 1, "a:  -- has 1 other links: unchanged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args) + " with " + std::to_string(c.other_links) + " other links");
    TempDir dir;
    const std::string name = c.args.back();
    make_file(dir / name, c.content);
    Names expected = {name};
    for (int i = 1; i <= c.other_links; ++i) {
      const std::string link = "link" + std::to_string(i);
      fs::create_hard_link(dir / name, dir / link);
      expected.push_back(link);
    }
    std::sort(expected.begin(), expected.end());
    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.entries(), expected);
    for (const auto& e : expected) {
      EXPECT_TRUE(read_file(dir / e) == c.content) << e;
      EXPECT_EQ(info(dir / e).links, static_cast<nlink_t>(c.other_links + 1)) << e;
    }
  }
}

// A writer blocked in its open of a named pipe until some reader opens the
// other end: whether anyone did shows afterwards.
class WaitingWriter {
 public:
  explicit WaitingWriter(fs::path pipe) : pipe_(std::move(pipe)) {
    thread_ = std::thread([this] {
      const int fd = open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0 && !released_) {
        opened_ = true;
        const std::string sent = "data no one must take";
        (void)!write(fd, sent.data(), sent.size());
      }
      if (fd >= 0) close(fd);
    });
  }
  ~WaitingWriter() {
    released_ = true;
    // A reader of our own lets the open return.
    const int fd = open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (fd >= 0) close(fd);
  }
  WaitingWriter(const WaitingWriter&) = delete;
  WaitingWriter& operator=(const WaitingWriter&) = delete;
  bool opened() const { return opened_; }

 private:
  fs::path pipe_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

// The files of a folder in which one input is not a regular file, and a
// plain file a (or a.Z) named after it, which must be converted all the
// same. What is left must be all there was, unchanged, with a converted.
struct NotRegular {
  explicit NotRegular(const Names& args)
      : decompress(args.front() == "-d"), to_stdout(args.front() == "-c") {
    make_fifo(dir / "f");
    make_fifo(dir / "p.Z");
    fs::create_symlink("f", dir / "l");
    fs::create_directories(dir / "d");
    fs::create_directories(dir / "x.Z");
    write_file(dir / "d" / "inside", "inside");
    write_file(dir / (decompress ? "a.Z" : "a"), decompress ? stream : text);
  }
  void expect_the_rest(const Result& r, const Names& others) const {
    Names left = others;
    left.push_back(to_stdout || decompress ? "a" : "a.Z");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(dir.entries(), left);
    if (to_stdout) {
      EXPECT_TRUE(r.out == stream);
      EXPECT_TRUE(read_file(dir / "a") == text);
    } else {
      EXPECT_TRUE(read_file(dir / (decompress ? "a" : "a.Z")) == (decompress ? text : stream));
    }
    EXPECT_EQ(info(dir / "f").type, static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(fs::directory_iterator(dir / "d")->path().filename(), "inside");
    EXPECT_TRUE(fs::is_empty(dir / "x.Z"));
  }
  static std::string replaced_line() {
    return compress_line("a", static_cast<std::int64_t>(text.size()),
                         static_cast<std::int64_t>(packed(text).size()), " -- replaced with a.Z");
  }

  inline static const std::string text = sample_text(40);
  // Made by the command once a test runs (not while the program starts,
  // when the harness may not know yet which command it tests).
  const std::string stream = packed(text);
  bool decompress;
  bool to_stdout;
  TempDir dir;
};

// A named pipe, a link to one, or a device is refused before a byte of it
// is read, as not a regular file: a named pipe is not even opened (what its
// writer sends stays for a reader of its own), and a device that never
// ends does not hold the run. The run goes on with the next name.
TEST(Finishing, InputThatIsNotARegularFileIsNeverRead) {
  struct Case {
    Names args;
    std::string err;
    std::string pipe;  // a named pipe that must stay unopened
  };
  const std::vector<Case> cases = {
      {{"f", "a"}, "f:  -- not a regular file: unchanged\n", "f"},
      {{"-v", "f", "a"}, "f:  -- not a regular file: unchanged\n" + NotRegular::replaced_line(), "f"},
      {{"-f", "l", "a"}, "l:  -- not a regular file: unchanged\n", "f"},
      {{"-d", "p", "a"}, "p.Z:  -- not a regular file: unchanged\n", "p.Z"},
      {{"/dev/zero", "a"}, "/dev/zero:  -- not a regular file: unchanged\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    NotRegular folder(c.args);
    std::optional<WaitingWriter> writer;
    if (!c.pipe.empty()) writer.emplace(folder.dir / c.pipe);
    Result r = run_in(folder.dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, c.err);
    if (writer) {
      EXPECT_FALSE(writer->opened()) << "the named pipe was opened";
    }
    folder.expect_the_rest(r, {"d", "f", "l", "p.Z", "x.Z"});
  }
}

// A folder is named as one, before anything is read or made, and the run
// goes on; as an input that cannot be opened as asked, it counts as refused.
TEST(Finishing, FolderAmongTheInputsIsRefused) {
  struct Case {
    Names args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"d", "a"}, "d: Is a directory\n"},
      {{"-v", "d/", "a"}, "d/: Is a directory\n" + NotRegular::replaced_line()},
      {{"-K", "d", "a"}, "d: Is a directory\n"},
      {{"-d", "x.Z", "a"}, "x.Z: Is a directory\n"},
      {{"-d", "x", "a"}, "x.Z: Is a directory\n"},
      {{"-c", "d", "a"}, "d: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    NotRegular folder(c.args);
    Result r = run_in(folder.dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, c.err);
    folder.expect_the_rest(r, {"d", "f", "l", "p.Z", "x.Z"});
  }
}

// With -c a named pipe is a stream like standard input: it is read to its
// end and converted.
TEST(Finishing, NamedPipeIsReadWithC) {
  const std::string text = sample_text(80);
  TempDir dir;
  make_fifo(dir / "f");
  Child child(in_dir(dir.path(), {"-c", "f"}));
  {
    FifoWriter writer(dir / "f");
    EXPECT_TRUE(writer.write_all(text));
  }
  Result r = child.finish(std::chrono::seconds(10));
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == packed(text));
  EXPECT_EQ(dir.entries(), Names{"f"});
}

TEST(Finishing, OutputTakesAllTwelvePermissionBits) {
  const std::string text = sample_text(20);
  // The output is made with the owner's bits only; what the umask would
  // take away from a new file must still arrive.
  for (unsigned perm : {0444U, 0666U, 0604U, 04755U, 02710U, 01777U, 07777U}) {
    SCOPED_TRACE(octal(perm));
    TempDir dir;
    make_file(dir / "x", text, perm);
    Result packing = run_in(dir.path(), {"x"});
    EXPECT_EQ(packing.how_ended(), "exit 0");
    EXPECT_EQ(packing.err, "");
    ASSERT_EQ(dir.entries(), Names{"x.Z"});
    EXPECT_EQ(octal(info(dir / "x.Z").perm), octal(perm));
    Result unpacking = run_in(dir.path(), {"-d", "x"});
    EXPECT_EQ(unpacking.how_ended(), "exit 0");
    EXPECT_EQ(unpacking.err, "");
    ASSERT_EQ(dir.entries(), Names{"x"});
    EXPECT_EQ(octal(info(dir / "x").perm), octal(perm));
    EXPECT_TRUE(read_file(dir / "x") == text);
  }
}

// Run as root, an output takes its input's owner and group, as cp -p does:
// a user's program stays the user's. The set-user-ID and set-group-ID bits
// go only to an output of the input's owner and group: a user's copy of
// root's set-user-ID program is a plain program of the user's.
TEST(Finishing, SetIdBitsOnlyWithTheSameOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make files of other owners and run as another user";
  const std::string text = sample_text(30);
  const std::string stream = packed(text);
  constexpr uid_t user = 65534;
  struct Case {
    std::string what;
    bool decompress;
    uid_t owner;
    gid_t group;
    unsigned perm;
    bool as_user;  // run as `user`, else as root
    uid_t out_owner;
    gid_t out_group;
    unsigned out_perm;
  };
  const std::vector<Case> cases = {
      {"root, a user's program", true, 1234, 1234, 04755, false, 1234, 1234, 04755},
      {"root, a user's group program", true, 1234, 5678, 02750, false, 1234, 5678, 02750},
      {"root, a user's file", false, 1234, 5678, 06640, false, 1234, 5678, 06640},
      {"a user, root's program", true, 0, 0, 04755, true, user, user, 0755},
      {"a user, root's group program", true, 0, 0, 06755, true, user, user, 0755},
      {"a user, root's sticky file", true, 0, 0, 01644, true, user, user, 01644},
      {"a user, the user's own program", true, user, user, 04755, true, user, user, 04755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    set_mode(dir.path(), 0777);
    const std::string in = c.decompress ? "x.Z" : "x";
    const std::string out = c.decompress ? "x" : "x.Z";
    make_file(dir / in, c.decompress ? stream : text, c.perm);
    ASSERT_EQ(lchown((dir / in).c_str(), c.owner, c.group), 0) << std::strerror(errno);
    set_mode(dir / in, c.perm);  // chown clears the set-ID bits
    Command cmd = in_dir(dir.path(), {c.decompress ? "-d" : "-q", in});
    if (c.as_user) {
      cmd.program = "/usr/bin/setpriv";
      cmd.argv = {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                  "--clear-groups", vossel_bin().string(), cmd.argv[1], cmd.argv[2]};
    }
    Result r = run(cmd);
    EXPECT_EQ(r.how_ended(), "exit 0") << r.err;
    ASSERT_EQ(dir.entries(), Names{out});
    struct stat st {};
    ASSERT_EQ(lstat((dir / out).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.out_owner);
    EXPECT_EQ(st.st_gid, c.out_group);
    EXPECT_EQ(octal(st.st_mode & 07777), octal(c.out_perm));
  }
}

// A tmpfs of the given size, mounted for the test's lifetime. Mounting
// needs privileges; without them the test is skipped.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& size) {
    if (mount("vossel-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              ("size=" + size).c_str()) == 0) {
      mounted_ = true;
    } else {
      why_not_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;  // outlives the mount
  bool mounted_ = false;
  std::string why_not_;
};

TEST(Finishing, FullFileSystemIsAWriteError) {
  struct Case {
    std::string what;
    std::string fs_size;
    std::string data;  // the uncompressed bytes
    bool decompress;
  };
  // A large compressed result fails while it is written. A decompressed
  // result smaller than its output buffer (12,288 bytes) reaches the file
  // only when the finished output is flushed.
  const std::vector<Case> cases = {
      {"compressing", "64k", noise(100000), false},
      {"decompressing", "8k", noise(10000), true},
  };
  for (const auto& c : cases) {
    const std::string stream = packed(c.data);
    const std::string& input = c.decompress ? stream : c.data;
    const std::string& output = c.decompress ? c.data : stream;
    for (bool keep : {false, true}) {
      SCOPED_TRACE(c.what + (keep ? " with -K" : ""));
      SmallFileSystem small(c.fs_size);
      if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << small.why_not() << ")";
      TempDir dir;
      const std::string in = c.decompress ? "x.Z" : "x";
      make_file(dir / in, input, 0640);
      const std::string out_file = c.decompress ? "x" : "x.Z";
      const fs::path out = small.path() / out_file;
      // DOS names keep the dot that a removed .Z leaves; the file system
      // drops it.
      const std::string out_name = small.path().string() + separator() + out_file +
                                   (c.decompress && !windows_runner().empty() ? "." : "");
      Names args = {"-O", small.path().string(), in};
      if (keep) args.insert(args.begin(), "-K");
      if (c.decompress) args.insert(args.begin(), "-d");
      Result r = run_in(dir.path(), args);
      EXPECT_EQ(r.how_ended(), "exit 5");
      EXPECT_EQ(r.err, "vossel: write error on output '" + out_name + "'.\n");
      EXPECT_EQ(dir.entries(), Names{in});
      EXPECT_TRUE(read_file(dir / in) == input) << "the input changed";
      EXPECT_EQ(octal(info(dir / in).perm), "0640");
      if (!keep) {
        EXPECT_TRUE(fs::is_empty(small.path())) << "the partial output stayed";
      } else {
        const FileInfo partial = info(out);
        ASSERT_TRUE(partial.exists) << "-K must keep the partial output";
        // Not yet the input's: a partial output shows nothing to others.
        EXPECT_EQ(octal(partial.perm), octal(made_perm(0600)));
        const std::string held = read_file(out);
        EXPECT_GT(held.size(), 0U);
        EXPECT_LT(held.size(), output.size());
        EXPECT_TRUE(held == output.substr(0, held.size()))
            << "the partial output is not the start of the result";
      }
    }
  }
}

}  // namespace
}  // namespace vossel::test
