// The name the command is started under: program_name in every message, and
// the direction of work that "unvoss..." and "vout..." choose.
#include <filesystem>
#include <string>
#include <vector>

#include "cli_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;

// What a name selects. vout is decompression that also writes to standard output and keeps its
// input, so the tests below treat whatever is not compress as decompressing.
enum class Way { compress, decompress, vout };

struct Name {
  std::string link;   // a link to the command made under this name; empty: none
  std::string argv0;  // argument 0 when the command runs through no link of ours
  // The name expected in messages: argument 0 after the cuts and in lower case, so UNVOSS.EXE
  // becomes unvoss.
  std::string program_name;
  Way way;
};

// The table is built on the first call, so bin_dir() does not run during static initialization.
// The direction follows from how the shortened name begins: unvossel2 and voutput still match,
// while unvo and vou are too short. In /opt/my tools/unvossel the blank cuts first and leaves
// /opt/my, then my, which compresses.
const std::vector<Name>& names() {
  static const std::vector<Name> all = {
      // The build folder's own names.
      {"", bin_dir() / "vossel", "vossel", Way::compress},
      {"", bin_dir() / "unvossel", "unvossel", Way::decompress},
      {"", bin_dir() / "vout", "vout", Way::vout},
      // Links made here.
      {"UNVOSS.EXE", "", "unvoss", Way::decompress},
      {"unvossel2", "", "unvossel2", Way::decompress},
      {"VOUT.COM", "", "vout", Way::vout},
      {"voutput", "", "voutput", Way::vout},
      {"Vossel.old.exe", "", "vossel", Way::compress},
      {"unvo", "", "unvo", Way::compress},
      {"vou", "", "vou", Way::compress},
      {"unvoSs", "", "unvoss", Way::decompress},
      // Argument 0 alone: cut at the first blank, then after the last
      // slash, then at the first dot.
      {"", "unvossel --from-a-shell", "unvossel", Way::decompress},
      {"", "/usr/local/bin/UnVossel.exe", "unvossel", Way::decompress},
      {"", "./tools.d/vout", "vout", Way::vout},
      {"", "/opt/my tools/unvossel", "my", Way::compress},
      {"", "/opt/unvoss.d/vossel", "vossel", Way::compress},
      // Only the slash separates directories here.
      {"", "C:\\TOOLS\\VOUT.COM", "c:\\tools\\vout", Way::compress},
  };
  return all;
}

Result run_as(const Name& n, const std::vector<std::string>& args, const std::string& input) {
  Command cmd;
  cmd.input = input;
  // Declared outside the if so that it outlives the run: filter_run returns before links is
  // destroyed, and the link must still exist when the command starts.
  TempDir links;
  if (!n.link.empty()) {
    fs::path link = links / n.link;
    fs::create_symlink(vossel_bin(), link);
    cmd.program = link;
    cmd.argv = {link.string()};
  } else {
    // The same binary is started whatever argument 0 says, so the names in the table need not
    // exist on disk.
    cmd.program = vossel_bin();
    cmd.argv = {n.argv0};
  }
  return filter_run(cmd, args);
}

std::string label(const Name& n) { return n.link.empty() ? "argv[0] " + n.argv0 : "link " + n.link; }

TEST(InvocationName, HelpShowsTheNameAndTheSettingsItChose) {
  for (const Name& n : names()) {
    SCOPED_TRACE(label(n));
    HelpSettings s;
    s.program = n.program_name;
    s.do_decomp = n.way != Way::compress;
    s.to_stdout = s.keep_input = n.way == Way::vout;
    Result r = run_as(n, {"-h"}, "");
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, help_text(s));
  }
}

// Each name gets the same compressed stream, and the result shows the direction: decompressing
// names give back the text, the others compress the stream a second time.
TEST(InvocationName, ChoosesTheDirectionOfWork) {
  const std::string text = "to be or not to be, that is the question; to be or not to be\n";
  Result packed = vossel({}, text);
  ASSERT_EQ(packed.how_ended(), "exit 0");
  Result packed_twice = vossel({}, packed.out);
  for (const Name& n : names()) {
    SCOPED_TRACE(label(n));
    Result r = run_as(n, {}, packed.out);
    if (n.way == Way::compress) {
      // Compared with the reference run, not with a fixed exit 0, since compressing packed data
      // can make it larger and a grown result ends with exit 9.
      EXPECT_EQ(r.how_ended(), packed_twice.how_ended());
      EXPECT_EQ(hex(r.out), hex(packed_twice.out));
    } else {
      EXPECT_EQ(r.how_ended(), "exit 0");
      EXPECT_EQ(r.out, text);
    }
    EXPECT_EQ(r.err, "");
  }
}

TEST(InvocationName, IsThePrefixOfMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    // Builds the expected text for one program name. A lambda without captures converts to this
    // pointer only if it returns exactly std::string, which is why the last row wraps its literal.
    std::string (*message)(const std::string& program);
    int code;
  };
  // In the bad token row 97 is the letter a and 300 has no table entry yet, so decoding ends with
  // exit 7. The -d rows also run under names that already decompress and expect the same message
  // there, so -d must set the direction and not flip it.
  const std::vector<Case> cases = {
      {{"-x"}, "", [](const std::string& p) { return p + " : Unknown flag: 'x'\n" + usage_line(p); }, 1},
      {{"-b"}, "", [](const std::string& p) { return "Missing maxbits\n" + usage_line(p); }, 1},
      {{"--threads=x"}, "",
       [](const std::string& p) { return p + " : Bad number of threads: 'x'\n" + usage_line(p); }, 1},
      {{"--threads"}, "", [](const std::string& p) { return "Missing number of threads\n" + usage_line(p); }, 1},
      {{"-b11"}, "", [](const std::string& p) { return range_error(p); }, 1},
      {{"-d"}, default_header + pack_codes({97, 300}),
       [](const std::string& p) { return p + ": file token bad in 'stdin'.\n"; }, 7},
      // The header messages name the input only.
      {{"-d"}, "plain", [](const std::string&) { return std::string("stdin: not in compressed format\n"); }, 1},
  };
  for (const Name& n : names()) {
    SCOPED_TRACE(label(n));
    for (const auto& c : cases) {
      SCOPED_TRACE(shown(c.args));
      Result r = run_as(n, c.args, c.input);
      EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
      EXPECT_EQ(r.err, c.message(n.program_name));
    }
  }
}

}  // namespace
}  // namespace vossel::test
