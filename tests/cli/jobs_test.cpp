// Several named files converted at once (--jobs) against the same run one
// file at a time: a fixture laid in fresh folders and run with --jobs=1 and
// with more must leave the same standard error byte for byte, the same exit
// code, the same standard output and the same folder behind (names, bytes,
// permission bits, links, modification times). Each table row names what
// its runs must show besides, so that a row proves the path it is there for.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data_env.h"
#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The --jobs a row is compared in: --jobs=1 first, the reference.
const Names at_once = {"--jobs=4"};
const Names automatic = {"--jobs=4", "--jobs=0", ""};

std::string sample_bytes(const std::string& name) {
  return lzw::test::text_of(lzw::test::sample("generated/" + name));
}

// The stream of `data` made by a filter run with `options`.
std::string packed_as(const std::string& data, Names options = {}) {
  options.push_back("-f");
  const Result r = vossel(options, data);
  EXPECT_EQ(r.how_ended(), "exit 0") << r.err;
  return r.out;
}

// The compressed name of a plain one without folders (README: File names).
std::string z_name(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return name + ".Z";
  if (name.size() - dot - 1 < 3) return name + "Z";
  std::string z = name;
  z[dot + 3] = 'Z';
  return z;
}

struct Item {
  std::string name;
  std::string bytes;
};

// Files of every kind: text and structured binary data, noise that gets
// no savings, empty and one-byte files, several of a few hundred KiB, and
// names of each suffix rule; one name already ends in Z.
const std::vector<Item>& mixed() {
  static const std::vector<Item> items = [] {
    std::vector<Item> v;
    for (const char* s : {"words", "prose_small", "records", "records_small", "counter", "noise", "dna",
                          "runs", "patterns", "empty", "one_byte"})
      v.push_back({s, sample_bytes(s)});
    v.push_back({"notes.txt", sample_text(9000)});
    v.push_back({"a.c", sample_text(30)});
    v.push_back({"log.tx", sample_text(2000)});
    v.push_back({"report.text", sample_text(5000)});
    v.push_back({"noise.bin", noise(200000, 3)});
    v.push_back({"tiny_noise", noise(40, 5)});
    v.push_back({"zero", std::string(70000, '\0')});
    v.push_back({"empty2", ""});
    v.push_back({"old.Z", "a name that is not compressed again"});
    for (int i = 0; i < 12; ++i) {
      v.push_back({"part" + std::to_string(i),
                   sample_text(40 * (i + 1) * (i + 1)) + noise(static_cast<std::size_t>(i) * 700, static_cast<std::uint32_t>(i))});
    }
    return v;
  }();
  return items;
}

// Five files large enough to be in flight together.
const std::vector<Item>& five() {
  static const std::vector<Item> items = [] {
    std::vector<Item> v;
    for (int i = 0; i < 5; ++i) {
      v.push_back({std::string(1, static_cast<char>('a' + i)),
                   sample_text(6000 + 1500 * i) + noise(20000, static_cast<std::uint32_t>(40 + i))});
    }
    return v;
  }();
  return items;
}

unsigned perm_of(std::size_t i) {
  static const unsigned perms[] = {0644, 0600, 0640, 0604, 0755, 0444};
  return perms[i % (sizeof perms / sizeof perms[0])];
}

// A file with fixed permission bits and times, so that two copies of a
// fixture are alike in all the command hands on.
void lay(const fs::path& p, const std::string& bytes, unsigned perm = 0644) {
  fs::create_directories(p.parent_path());
  make_file(p, bytes, perm);
  set_times(p, past_atime, past_mtime);
}

struct Fixture {
  std::function<void(const fs::path&)> make;
  Names names;  // what the runs are given after the options, in order
};

// Plain files as they are, or each as its stream (with `stream_options`)
// under its compressed name, the runs naming them by their plain names.
Fixture files_of(const std::vector<Item>& items, bool as_streams = false, const Names& stream_options = {}) {
  Fixture fx;
  std::vector<Item> laid;
  for (const Item& it : items) {
    // A name ending in Z stands for itself when decompressing.
    if (as_streams && (it.name.back() == 'Z' || it.name.back() == 'z')) continue;
    fx.names.push_back(it.name);
    laid.push_back(as_streams ? Item{z_name(it.name), packed_as(it.bytes, stream_options)} : it);
  }
  fx.make = [laid](const fs::path& dir) {
    for (std::size_t i = 0; i < laid.size(); ++i) lay(dir / laid[i].name, laid[i].bytes, perm_of(i));
    fs::create_directory(dir / "out");
  };
  return fx;
}

// The five as streams, the second replaced by `second` (a damaged stream).
Fixture five_streams_with(const std::string& second) {
  Fixture fx = files_of(five(), true);
  fx.make = [previous = fx.make, second](const fs::path& dir) {
    previous(dir);
    lay(dir / "b.Z", second, 0640);
  };
  return fx;
}

// The fixture with files of the user's under `names`: outputs there.
Fixture with_files_at(Fixture fx, const Names& names) {
  fx.make = [previous = fx.make, names](const fs::path& dir) {
    previous(dir);
    for (const std::string& name : names) lay(dir / name, "the user's own " + name + "\n");
  };
  return fx;
}

// A stream of a few hundred KiB whose middle holds a run of all-one codes,
// beyond any table entry there.
std::string invalid_stream() {
  std::string s = packed_as(sample_text(9000));
  s.replace(s.size() / 2, 64, std::string(64, '\xFF'));
  return s;
}

// What the command leaves in a folder, by path below it.
struct Node {
  std::string what;  // type, permission bits, links, modification time
  std::string bytes;  // a file's or the target of a symbolic link
};
std::map<std::string, Node> contents(const fs::path& dir) {
  std::map<std::string, Node> nodes;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const FileInfo fi = info(e.path());
    Node n;
    n.what = std::to_string(fi.type) + " " + octal(fi.perm);
    if (fi.type == S_IFREG) {
      // A finished output takes its input's time; a partial one kept has
      // its own.
      n.what += " links " + std::to_string(fi.links) +
                (same_time(fi.mtime, past_mtime) ? " input's mtime" : " mtime of its own");
      n.bytes = read_file(e.path());
    } else if (fi.type == S_IFLNK) {
      n.bytes = fs::read_symlink(e.path()).string();
    }
    nodes[fs::relative(e.path(), dir).string()] = n;
  }
  return nodes;
}

// One injected fault of the preloaded test library (tests/fault).
struct Fault {
  std::string setting;  // VOSSEL_FAULT
  std::string path;     // VOSSEL_FAULT_PATH
};

struct Outcome {
  Result result;
  std::map<std::string, Node> left;
};

Outcome run_fixture(const Fixture& fx, Names args, const std::string& jobs, const Fault& fault) {
  TempDir dir;
  fx.make(dir.path());
  if (!jobs.empty()) args.insert(args.begin(), jobs);
  Outcome o;
  if (fault.setting.empty()) {
    o.result = run_in(dir.path(), args);
  } else {
    TempDir record_dir;
    const fs::path record = record_dir / "fired";
    {
      ScopedEnv preload("LD_PRELOAD", fault_shim().string());
      ScopedEnv setting("VOSSEL_FAULT", fault.setting);
      ScopedEnv path("VOSSEL_FAULT_PATH", fault.path);
      ScopedEnv log("VOSSEL_FAULT_LOG", record.string());
      o.result = run_in(dir.path(), args);
    }
    EXPECT_TRUE(fs::exists(record)) << "the fault " << fault.setting << " on " << fault.path
                                    << " was not injected";
  }
  o.left = contents(dir.path());
  return o;
}

void expect_same(const Outcome& one, const Outcome& other) {
  EXPECT_EQ(other.result.how_ended(), one.result.how_ended());
  EXPECT_EQ(other.result.err, one.result.err);
  EXPECT_TRUE(other.result.out == one.result.out)
      << "standard output differs: " << other.result.out.size() << " bytes instead of "
      << one.result.out.size();
  Names names_one, names_other;
  for (const auto& [name, node] : one.left) names_one.push_back(name);
  for (const auto& [name, node] : other.left) names_other.push_back(name);
  ASSERT_EQ(names_other, names_one);
  for (const auto& [name, node] : one.left) {
    const Node& there = other.left.at(name);
    EXPECT_EQ(there.what, node.what) << name;
    EXPECT_TRUE(there.bytes == node.bytes) << name << " holds other bytes";
  }
}

struct Row {
  std::string what;
  const Fixture& fixture;
  Names options;
  int code;           // of every run
  std::string shows;  // a part of standard error that every run writes
  Names jobs = at_once;
  Names names = {};  // instead of the fixture's
  Fault fault = {};
};

void compare_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    Names args = row.options;
    const Names& names = row.names.empty() ? row.fixture.names : row.names;
    args.insert(args.end(), names.begin(), names.end());
    SCOPED_TRACE(row.what + ": " + shown(row.options));
    const Outcome one = run_fixture(row.fixture, args, "--jobs=1", row.fault);
    EXPECT_EQ(one.result.how_ended(), "exit " + std::to_string(row.code)) << one.result.err;
    EXPECT_NE(one.result.err.find(row.shows), std::string::npos) << one.result.err;
    for (const std::string& jobs : row.jobs) {
      SCOPED_TRACE(jobs.empty() ? "no --jobs" : jobs);
      expect_same(one, run_fixture(row.fixture, args, jobs, row.fault));
    }
  }
}

TEST(JobsAsOneAtATime, ManyFilesOfEveryKind) {
  const Fixture plain = files_of(mixed());
  const Fixture streams = files_of(mixed(), true);
  const Fixture bare_streams = files_of(mixed(), true, {"-n"});
  const Fixture small_streams = files_of(mixed(), true, {"-b12", "-C"});
  const std::string no_savings = "-- no savings -- file unchanged";
  compare_rows({
      {"compress", plain, {}, 0, "old.Z: already has Z suffix -- no change\n", automatic},
      {"compress", plain, {"-v"}, 0, no_savings, automatic},
      {"compress", plain, {"-v", "-k"}, 0, no_savings},
      {"compress", plain, {"-v", "-f"}, 0, "-- replaced with"},
      {"compress", plain, {"-c"}, 0, "old.Z: already has Z suffix"},
      {"compress", plain, {"-v", "-O", "out"}, 0, "-- replaced with out" + separator()},
      {"compress", plain, {"-v", "-b12"}, 0, no_savings},
      {"compress", plain, {"-C", "-f"}, 0, "old.Z"},
      {"compress", plain, {"-v", "-n"}, 0, no_savings},
      {"decompress", streams, {"-d"}, 0, ""},
      {"decompress", streams, {"-d", "-v"}, 0, "notes.txZ: ", automatic},
      {"decompress", streams, {"-d", "-c"}, 0, ""},
      {"decompress", streams, {"-d", "-k", "-v", "-O", "out"}, 0, "-- compressed to out" + separator()},
      {"decompress", bare_streams, {"-d", "-n", "-v"}, 0, "-- replaced with"},
      {"decompress", small_streams, {"-d", "-v"}, 0, "-- replaced with"},
      {"test", streams, {"--test", "-v"}, 0, "notes.txZ:\tOK\n"},
  });
}

// Names that meet: an output that exists, two inputs with one output, a
// name given twice or with and without its suffix, inputs that are
// missing, and what is not a plain file with one link.
TEST(JobsAsOneAtATime, NamesThatMeet) {
  std::vector<Item> eight;
  for (int i = 0; i < 8; ++i) eight.push_back({"x" + std::to_string(i), sample_text(3000 * (i % 3 + 1))});
  Fixture taken = files_of(eight);
  taken.make = [previous = taken.make](const fs::path& dir) {
    previous(dir);
    lay(dir / "x2.Z", "the user's own file\n");
    lay(dir / "x5.Z", "another file of the user's\n");
  };
  Fixture taken_streams = files_of(eight, true);
  taken_streams.make = [previous = taken_streams.make](const fs::path& dir) {
    previous(dir);
    lay(dir / "x2", "the user's own file\n");
    lay(dir / "x5", "another file of the user's\n");
  };

  // dir1/a and dir2/a both become a.Z here (or in out/ with -O).
  Fixture twins;
  for (const char* d : {"dir1", "dir2"}) {
    for (const char* n : {"a", "b", "c"}) twins.names.push_back(std::string(d) + "/" + n);
  }
  std::sort(twins.names.begin(), twins.names.end(), [](const std::string& l, const std::string& r) {
    return l.substr(5) + l.substr(0, 4) < r.substr(5) + r.substr(0, 4);
  });
  twins.make = [names = twins.names](const fs::path& dir) {
    fs::create_directory(dir / "out");
    for (std::size_t i = 0; i < names.size(); ++i)
      lay(dir / names[i], sample_text(4000 + 2000 * static_cast<int>(i)), perm_of(i));
  };
  Fixture twin_streams = twins;
  twin_streams.names.clear();
  twin_streams.make = [names = twins.names](const fs::path& dir) {
    for (std::size_t i = 0; i < names.size(); ++i)
      lay(dir / (names[i] + ".Z"), packed_as(sample_text(4000 + 2000 * static_cast<int>(i))), perm_of(i));
  };
  for (const std::string& n : twins.names) twin_streams.names.push_back(n + ".Z");

  const Fixture letters = files_of(five());
  const Fixture letter_streams = files_of(five(), true);

  // a.Z.Z holds the stream of a.Z: one file's output is another's input.
  Fixture nested;
  nested.make = [](const fs::path& dir) {
    const std::string inner = packed_as(sample_text(9000));
    lay(dir / "a.Z", inner);
    lay(dir / "a.Z.Z", packed_as(inner), 0640);
    lay(dir / "c.Z", packed_as(sample_text(7000)), 0600);
  };

  // Hard links, a symbolic link named, a folder and a missing name.
  Fixture odd = files_of(five());
  odd.make = [previous = odd.make](const fs::path& dir) {
    previous(dir);
    fs::create_hard_link(dir / "b", dir / "b-link");
    fs::create_symlink("d", dir / "to-d");
    fs::create_directory(dir / "folder");
    lay(dir / "folder" / "inside", sample_text(100));
  };

  compare_rows({
      {"outputs there", taken, {"-v"}, 1, "x2.Z already exists;\tnot overwritten\n", automatic},
      {"outputs there", taken, {"-v", "-f"}, 0, "x5: Compression: "},
      {"outputs there", taken_streams, {"-d", "-v"}, 1, "x5 already exists;\tnot overwritten\n"},
      {"one output for two", twins, {"-v"}, 1, "dir2/a: a.Z was just made from dir1/a -- not overwritten\n"},
      {"one output for two", twins, {"-v", "-f"}, 1, "was just made from dir1/b"},
      {"one output for two", twins, {"-k", "-O", "out"}, 1, "dir2/c: out/c.Z was just made from dir1/c"},
      {"one output for two", twin_streams, {"-d", "-v"}, 1, "dir2/a.Z: a was just made from dir1/a.Z"},
      {"named twice", letters, {"-v"}, 1, "a: No such file or directory\n", at_once,
       {"a", "b", "a", "c", "d", "b", "e"}},
      {"named twice", letters, {"-v", "-k"}, 1, "a: a.Z was just made from a -- not overwritten\n", at_once,
       {"a", "b", "a", "c", "d", "b", "e"}},
      {"with and without the suffix", letter_streams, {"-d", "-v"}, 1, "a.Z: No such file or directory\n",
       at_once, {"a", "a.Z", "b.Z", "b", "c", "d.Z", "e"}},
      {"an output that is a later input", nested, {"-d", "-f", "-v"}, 0, "a.Z.Z:  -- replaced with a.Z\n",
       at_once, {"a.Z.Z", "a.Z", "c.Z"}},
      {"an input that is a later output", nested, {"-d", "-v"}, 0, "a.Z.Z:  -- replaced with a.Z\n", at_once,
       {"a.Z", "a.Z.Z", "c.Z"}},
      {"an input that is a later output", nested, {"-d", "-k", "-v"}, 1, "a.Z already exists;\tnot overwritten\n",
       at_once, {"a.Z", "a.Z.Z", "c.Z"}},
      {"missing", letters, {"-v"}, 1, "nothing: No such file or directory\n", automatic,
       {"a", "nothing", "b", "c", "nothing/x", "d", "e"}},
      {"missing last", letters, {}, 1, "", at_once, {"a", "b", "c", "d", "e", "nothing"}},
      {"links and folders", odd, {"-v"}, 1, "b: Compression: 76.61% -- has 1 other links: unchanged\n", at_once,
       {"a", "b", "folder", "c", "to-d", "e"}},
      {"links and folders", odd, {"-v", "-f"}, 1, "folder: Is a directory\n", at_once,
       {"b-link", "a", "folder", "c", "e"}},
  });
}

TEST(JobsAsOneAtATime, UnreadableInput) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
  Fixture fx = files_of(five());
  fx.make = [previous = fx.make](const fs::path& dir) {
    previous(dir);
    set_mode(dir / "b", 0);
    set_mode(dir / "d", 0200);
  };
  compare_rows({{"unreadable", fx, {"-v"}, 0, "b: Permission denied\n"}});
}

TEST(JobsAsOneAtATime, FoldersWithAndWithoutRecursive) {
  Fixture tree;
  tree.names = {"top", "t", "big", "empty-folder"};
  tree.make = [](const fs::path& dir) {
    lay(dir / "top", sample_text(8000), 0600);
    lay(dir / "big", sample_text(12000) + noise(30000, 9), 0640);
    lay(dir / "t" / "a", sample_text(6000));
    lay(dir / "t" / "a.c", sample_text(300), 0604);
    lay(dir / "t" / "C", noise(5000, 2));
    lay(dir / "t" / "done.Z", packed_as(sample_text(50)));
    lay(dir / "t" / "sub" / "a", sample_text(7000), 0640);
    lay(dir / "t" / "sub" / "deeper" / "x", sample_text(9000));
    lay(dir / "t" / "sub" / "deeper" / "y", "");
    fs::create_directories(dir / "empty-folder");
    fs::create_directories(dir / "out");
  };
  compare_rows({
      {"folders", tree, {"-v"}, 1, "t: Is a directory\n"},
      {"tree", tree, {"--recursive", "-v"}, 0, "t/sub/deeper/x: Compression: ", automatic},
      {"tree", tree, {"--recursive", "-v", "-O", "out"}, 1, "out/a.Z was just made from t/a"},
      {"tree", tree, {"--recursive", "-d", "-v"}, 1, "t/done.Z:  -- replaced with t/done\n"},
  });
}

// Streams that end the run, and those that only fail their own file: the
// run one at a time ends at the damaged stream, the files before it
// converted and those after it untouched, and so it must with others in
// flight.
TEST(JobsAsOneAtATime, DamagedStreams) {
  const std::string good = packed_as(sample_text(9000));
  const Fixture invalid = five_streams_with(invalid_stream());
  const Fixture cut = five_streams_with(good.substr(0, good.size() / 2));
  const Fixture not_compressed = five_streams_with(sample_text(9000));
  const Fixture too_wide = five_streams_with(bytes({0x1F, 0x9D, 0x91}) + good.substr(3));
  compare_rows({
      {"invalid code", invalid, {"-d", "-v"}, 7, "file token bad"},
      // The outputs there under the names of the files after it stay the
      // user's, also with -f.
      {"invalid code", with_files_at(invalid, {"d", "e"}), {"-d", "-f"}, 7, "file token bad"},
      {"invalid code", invalid, {"-d", "-c"}, 7, "file token bad"},
      {"invalid code", invalid, {"--test", "-v"}, 7, "file token bad"},
      {"cut short", cut, {"-d", "-v"}, 1, "b.Z:  -- unexpected end of file -- not removed\n"},
      {"cut short", cut, {"--test"}, 1, "b.Z: unexpected end of file"},
      {"not compressed", not_compressed, {"-d", "-v"}, 1, "b.Z: not in compressed format\n"},
      {"too many bits", too_wide, {"-d"}, 1, "b.Z: compressed with 17 bits, can only handle 16 bits\n"},
  });
}

// A write error in the middle file ends the run: the files before it stay
// converted, those after it (in flight or not) as they were, and so do the
// outputs there under their names, also with -f.
TEST(JobsAsOneAtATime, WriteErrorInTheMiddle) {
  const Fixture plain = files_of(five());
  const Fixture streams = files_of(five(), true);
  compare_rows({
      {"write error", with_files_at(plain, {"b.Z", "d.Z", "e.Z"}), {"-v", "-f"}, 5,
       "vossel: write error on output 'c.Z'.\n", at_once, {}, {"write:ENOSPC", "c.Z"}},
      {"write error", with_files_at(streams, {"d", "e"}), {"-d", "-f"}, 5,
       "vossel: write error on output 'c'.\n", at_once, {}, {"write:ENOSPC:after=100000", "c"}},
      {"write error", plain, {"-v"}, 5, "vossel: write error on output 'c.Z'.\n", at_once, {},
       {"write:ENOSPC", "c.Z"}},
      {"write error", plain, {"-v"}, 5, "vossel: write error on output 'c.Z'.\n", at_once, {},
       {"write:ENOSPC:after=40000", "c.Z"}},
      {"write error", streams, {"-d", "-K"}, 5, "vossel: write error on output 'c'.\n", at_once, {},
       {"write:ENOSPC:after=100000", "c"}},
  });
}

// The outputs of varied inputs, with each code width and table rule: the
// same bytes whichever converter of the run made them.
TEST(JobsAsOneAtATime, SameStreamsForEveryInput) {
  Fixture fx;
  std::vector<Item> items;
  for (const std::string& name : lzw::test::data_inputs()) {
    std::string flat = name;
    std::replace(flat.begin(), flat.end(), '/', '_');
    if (flat.back() == 'z' || flat.back() == 'Z') continue;
    items.push_back({flat, lzw::test::text_of(lzw::test::data_input(name))});
  }
  fx = files_of(items);
  compare_rows({
      {"streams", fx, {"-f", "-k"}, 0, "", automatic},
      {"streams", fx, {"-f", "-k", "-b12"}, 0, ""},
      {"streams", fx, {"-f", "-k", "-C"}, 0, ""},
      {"streams", fx, {"-f", "-k", "-b13", "-C"}, 0, ""},
  });
}

// On a terminal, the questions come in the files' order, each once every
// file before it is done and its messages are written: the transcript at
// each question is the same as one file at a time.
TEST(JobsAsOneAtATime, QuestionsInTheFilesOrder) {
  VOSSEL_PTY_OR_SKIP();
  std::vector<Item> six;
  for (int i = 0; i < 6; ++i) six.push_back({"p" + std::to_string(i), sample_text(4000 + 3000 * (i % 3))});
  const Fixture fx = files_of(six);
  const auto question = [](const std::string& out) {
    return out + " already exists;\ndo you wish to overwrite " + out + " (y or n)? ";
  };
  struct Seen {
    std::string at_first, at_second;
    Result result;
    std::map<std::string, Node> left;
  };
  const auto session = [&](const std::string& jobs) {
    Seen seen;
    TempDir dir;
    fx.make(dir.path());
    lay(dir / "p2.Z", "the user's own file\n");
    lay(dir / "p4.Z", "another file of the user's\n");
    Names args = {jobs, "-v"};
    args.insert(args.end(), fx.names.begin(), fx.names.end());
    PtyChild child(in_dir(dir.path(), args));
    EXPECT_TRUE(child.wait_for_output(question("p2.Z"))) << child.transcript();
    seen.at_first = child.transcript();
    child.type("y\n");
    EXPECT_TRUE(child.wait_for_output(question("p4.Z"))) << child.transcript();
    seen.at_second = child.transcript();
    child.type("n\n");
    seen.result = child.finish();
    seen.left = contents(dir.path());
    return seen;
  };
  const Seen one = session("--jobs=1");
  EXPECT_EQ(one.result.how_ended(), "exit 1");
  const Seen four = session("--jobs=4");
  EXPECT_EQ(four.at_first, one.at_first);
  EXPECT_EQ(four.at_second, one.at_second);
  expect_same({one.result, one.left}, {four.result, four.left});
}

}  // namespace
}  // namespace vossel::test
