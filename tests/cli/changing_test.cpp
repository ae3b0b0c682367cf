// The file system changing under a run, between the last read of an input
// and its deletion: the input replaced, appended to, cut or touched, or a
// folder on its path swapped for a link. The input goes only when its name
// still leads to all of the data that was converted; otherwise both files
// stay, the run says so and exits 1. The change is made by a shell command
// that the preloaded test library runs when the input has been read to its
// end, so it always falls in that gap.
#include <filesystem>
#include <string>
#include <vector>

#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

const std::string old_text = sample_text(3000);
const std::string new_text = "the version saved meanwhile\n";
const std::string added = "a line added meanwhile\n";

// Runs vossel with `args` in `dir`, with `command` run in `dir` once the
// file named `watched` has been read to its end.
Result run_changing(const fs::path& dir, const Names& args, const std::string& command,
                    const std::string& watched) {
  const Hooked change("end:" + command, watched);
  Result r = run_in(dir, args);
  EXPECT_TRUE(change.fired()) << "the change was never made";
  return r;
}

TEST(ChangingInput, ChangedInputIsKeptBesideItsOutput) {
  const std::string stream = packed(old_text);
  const std::string changed = "big: changed while being converted -- not removed\n";
  struct Case {
    std::string what;
    Names args;
    std::string command;
    std::string err;
    std::string input_after;  // empty: the input is gone
  };
  const std::vector<Case> cases = {
      {"saved by an editor", {"big"}, "printf '" + new_text + "' > big.new && mv big.new big",
       changed, new_text},
      {"saved by an editor, verbose", {"-v", "big"},
       "printf '" + new_text + "' > big.new && mv big.new big",
       compress_line("big", static_cast<std::int64_t>(old_text.size()),
                     static_cast<std::int64_t>(stream.size()),
                     " -- changed while being converted -- not removed"),
       new_text},
      {"appended to", {"big"}, "printf '" + added + "' >> big", changed, old_text + added},
      {"cut", {"big"}, ": > big", changed, "x"},
      {"touched", {"big"}, "touch -d 2001-02-03 big", changed, old_text},
      {"removed", {"big"}, "rm big", changed, "-"},
      {"nothing changed", {"big"}, "true", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_file(dir / "big", old_text, 0640);
    Result r = run_changing(dir.path(), c.args, c.command, "big");
    EXPECT_EQ(r.how_ended(), c.err.empty() ? "exit 0" : "exit 1");
    EXPECT_EQ(r.err, c.err);
    // The output always holds the data that was read, finished.
    EXPECT_TRUE(unpacked(read_file(dir / "big.Z")) == old_text);
    EXPECT_EQ(octal(info(dir / "big.Z").perm), "0640");
    if (c.input_after.empty() || c.input_after == "-") {
      EXPECT_EQ(dir.entries(), Names{"big.Z"});
    } else {
      EXPECT_EQ(dir.entries(), (Names{"big", "big.Z"}));
      EXPECT_TRUE(read_file(dir / "big") == (c.input_after == "x" ? "" : c.input_after));
    }
  }
}

TEST(ChangingInput, ChangedCompressedInputIsKept) {
  const std::string stream = packed(old_text);
  TempDir dir;
  make_file(dir / "big.Z", stream, 0640);
  make_file(dir / "other.Z", packed(new_text), 0640);
  Result r = run_changing(dir.path(), {"-d", "big"}, "cp other.Z big.Z", "big.Z");
  EXPECT_EQ(r.how_ended(), "exit 1");
  EXPECT_EQ(r.err, "big.Z: changed while being converted -- not removed\n");
  EXPECT_EQ(dir.entries(), (Names{"big", "big.Z", "other.Z"}));
  EXPECT_TRUE(read_file(dir / "big") == old_text);
  EXPECT_TRUE(read_file(dir / "big.Z") == packed(new_text));
}

// The folder that held the input is renamed and a link to another folder
// put in its place, as someone who owns the folder could do while root
// converts a file in it: the deletion still reaches the file that was read,
// never the other folder's file of the same name.
TEST(ChangingInput, FolderSwappedForALinkCannotRedirectTheDeletion) {
  const std::string other_text = "another folder's file of the same name\n";
  TempDir dir;
  fs::create_directories(dir / "d");
  fs::create_directories(dir / "other");
  make_file(dir / "d" / "f", old_text, 0640);
  make_file(dir / "other" / "f", other_text, 0640);
  Result r = run_changing(dir.path(), {"d/f"}, "mv d d.old && ln -s other d", "f");
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.entries(), (Names{"d", "d.old", "f.Z", "other"}));
  EXPECT_TRUE(fs::is_symlink(dir / "d"));
  EXPECT_TRUE(fs::is_empty(dir / "d.old")) << "the file that was read is still there";
  EXPECT_TRUE(read_file(dir / "other" / "f") == other_text) << "the other folder's file changed";
  EXPECT_TRUE(unpacked(read_file(dir / "f.Z")) == old_text);
}

}  // namespace
}  // namespace vossel::test
