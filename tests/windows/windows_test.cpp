// The Windows build's command (vossel.exe) run under wine: DOS names with
// backslashes and drive letters, the separators that -I and -O get, the
// suffix refusal, invocation names with .EXE and .COM, exit codes next to
// the native build's, CR LF on standard error, the read-only attribute, the
// overwrite refusal without a console, and streams that the Windows and the
// native build exchange byte for byte.
//
// Access times are compared nowhere: wine reads the first bytes of a file
// when it opens it, which moves its access time. Modification times are
// compared to 100 ns, the resolution of Windows file times.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "data_env.h"
#include "file_env.h"

namespace vossel::test {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

fs::path wine_prefix() {
  const char* p = std::getenv("WINEPREFIX");
  return p != nullptr ? fs::path(p) : fs::path();
}

#define VOSSEL_WINE_OR_SKIP()                                                            \
  do {                                                                                   \
    if (::vossel::test::windows_runner().empty() || ::vossel::test::wine_prefix().empty()) \
      GTEST_SKIP() << "not run under wine: CTest sets VOSSEL_TEST_PLATFORM=windows for "  \
                      "the windows. tests (by hand: VOSSEL_TEST_WINE, VOSSEL_TEST_BIN_DIR " \
                      "and WINEPREFIX)";                                                 \
  } while (false)

// A name no parallel test uses: the process id and a counter.
std::string unique_stem() {
  static int counter = 0;
  return "VT" + std::to_string(getpid()) + "N" + std::to_string(++counter);
}

fs::path drive_root(char letter) {
  if (letter == 'C') return wine_prefix() / "drive_c";
  return fs::canonical(wine_prefix() / "dosdevices" / "d:");
}

// A folder of the test's own on drive C: or D:, removed with its contents.
class DriveDir {
 public:
  explicit DriveDir(char letter)
      : host_(drive_root(letter) / unique_stem()),
        win_(std::string(1, letter) + ":\\" + host_.filename().string()) {
    fs::create_directories(host_);
  }
  ~DriveDir() {
    std::error_code ec;
    fs::remove_all(host_, ec);
  }
  DriveDir(const DriveDir&) = delete;
  DriveDir& operator=(const DriveDir&) = delete;

  const fs::path& host() const { return host_; }
  const std::string& win() const { return win_; }

 private:
  fs::path host_;
  std::string win_;
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos;
       pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// The folders of one naming case: the working folder (on Z:), a folder on
// C: and one on D:, each with WORK, ARC and OUT, and files in C:\ itself
// whose names begin with a stem of the test's own.
//
// Texts name them as "{C}" and "{D}" (C:\VT...\ and D:\VT...) and "{R}"
// (the stem in C:\). Host paths are written "cwd/...", "C/...", "D/..." and
// "R/..." (a file in C:\).
class Scene {
 public:
  Scene() {
    for (const DriveDir* dir : {&c_, &d_})
      for (const char* sub : {"WORK", "ARC", "OUT"}) fs::create_directories(dir->host() / sub);
    fs::create_directory(cwd() / "out");
  }
  ~Scene() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(drive_root('C'), ec))
      if (e.path().filename().string().rfind(root_stem_ + ".", 0) == 0)
        fs::remove_all(e.path(), ec);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const fs::path& cwd() const { return cwd_.path(); }

  std::string win(const std::string& text) const {
    return replace_all(replace_all(replace_all(text, "{C}", c_.win()), "{D}", d_.win()), "{R}",
                       root_stem_);
  }
  Names win(const Names& args) const {
    Names out;
    for (const auto& a : args) out.push_back(win(a));
    return out;
  }

  fs::path host(const std::string& place) const {
    const std::size_t slash = place.find('/');
    const std::string where = place.substr(0, slash);
    const std::string rest = win(place.substr(slash + 1));
    if (where == "cwd") return cwd() / rest;
    if (where == "C") return c_.host() / rest;
    if (where == "D") return d_.host() / rest;
    return drive_root('C') / rest;
  }

  void put(const std::string& place, const std::string& bytes) const {
    const fs::path p = host(place);
    fs::create_directories(p.parent_path());
    write_file(p, bytes);
  }

  // Every regular file of the scene, as places ("{R}" left unexpanded),
  // sorted.
  Names files() const {
    Names all;
    auto walk = [&all](const fs::path& root, const std::string& label) {
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
          all.push_back(label + "/" + fs::relative(e.path(), root).generic_string());
    };
    walk(cwd(), "cwd");
    walk(c_.host(), "C");
    walk(d_.host(), "D");
    for (const auto& e : fs::directory_iterator(drive_root('C'))) {
      const std::string name = e.path().filename().string();
      if (name.rfind(root_stem_ + ".", 0) == 0) all.push_back("R/" + name);
    }
    for (auto& name : all) name = replace_all(name, root_stem_, "{R}");
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  TempDir cwd_;
  DriveDir c_{'C'};
  DriveDir d_{'D'};
  std::string root_stem_ = unique_stem();
};

Command native_command(const fs::path& dir, const Names& args, std::string input = {}) {
  Command cmd;
  cmd.program = VOSSEL_NATIVE_BIN;
  cmd.argv = {"vossel"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.cwd = dir;
  cmd.input = std::move(input);
  return cmd;
}

// Filter runs of the two builds: standard input to standard output.
Result native_filter(const Names& args, std::string input) {
  TempDir dir;
  return run(native_command(dir.path(), args, std::move(input)));
}
Result windows_filter(const Names& args, std::string input) {
  return vossel(args, std::move(input));
}

// The stream the native build writes for `data` (with -f, so that data that
// does not shrink still gives exit code 0).
std::string native_stream(const std::string& data, Names args = {}) {
  args.push_back("-f");
  Result r = native_filter(args, data);
  EXPECT_EQ(r.how_ended(), "exit 0") << r.err;
  return r.out;
}

const std::string& text() {
  static const std::string t = sample_text(80);
  return t;
}

// ---------------------------------------------------------------------------
// File naming with DOS paths, in both directions.

struct NameCase {
  std::string label;
  Names args;            // texts with {C}, {D}, {R}
  std::string input;     // place of the input file the case makes
  std::string in_name;   // as the verbose line shows it
  std::string out_name;  // as the verbose line shows it
  std::string output;    // place where the output must land
  std::string decoy = {};  // place of a file that must not be read
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class WindowsCompressNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsCompressNames, OutputLandsUnderItsDosName) {
  VOSSEL_WINE_OR_SKIP();
  const NameCase& c = GetParam();
  Scene scene;
  scene.put(c.input, text());
  if (!c.decoy.empty()) scene.put(c.decoy, "decoy, not to be read\n");
  const std::string stream = native_stream(text());

  Names args = {"-v"};
  for (const auto& a : scene.win(c.args)) args.push_back(a);
  Result r = run_in(scene.cwd(), args);
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err, compress_line(scene.win(c.in_name), static_cast<std::int64_t>(text().size()),
                                 static_cast<std::int64_t>(stream.size()),
                                 " -- replaced with " + scene.win(c.out_name)));
  Names expected = {c.output};
  if (!c.decoy.empty()) expected.push_back(c.decoy);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(scene.files(), expected) << "the input must be gone and only the output made";
  EXPECT_TRUE(read_file(scene.host(c.output)) == stream) << "the output holds another stream";
  if (!c.decoy.empty()) {
    EXPECT_EQ(read_file(scene.host(c.decoy)), "decoy, not to be read\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsCompressNames,
    ::testing::Values(
        NameCase{"ThirdExtensionCharacter", {"REPORT.TXT"}, "cwd/REPORT.TXT", "REPORT.TXT",
                 "REPORT.TXZ", "cwd/REPORT.TXZ"},
        NameCase{"NoExtension", {"NOTES"}, "cwd/NOTES", "NOTES", "NOTES.Z", "cwd/NOTES.Z"},
        NameCase{"ShortExtension", {"A.C"}, "cwd/A.C", "A.C", "A.CZ", "cwd/A.CZ"},
        NameCase{"EmptyExtension", {"MAKE."}, "cwd/MAKE", "MAKE.", "MAKE.Z", "cwd/MAKE.Z"},
        NameCase{"DrivePathGoesToTheCurrentFolder", {"{C}\\WORK\\REPORT.TXT"},
                 "C/WORK/REPORT.TXT", "{C}\\WORK\\REPORT.TXT", "REPORT.TXZ",
                 "cwd/REPORT.TXZ"},
        NameCase{"InPathReplacesTheDirectoryPart", {"-I", "{C}\\WORK", "SUB\\REPORT.TXT"},
                 "C/WORK/REPORT.TXT", "{C}\\WORK\\REPORT.TXT", "REPORT.TXZ", "cwd/REPORT.TXZ",
                 "cwd/SUB/REPORT.TXT"},
        NameCase{"InPathAndOutPathOnTwoDrives",
                 {"-I", "{C}\\WORK", "-O", "{D}\\ARC", "REPORT.TXT"}, "C/WORK/REPORT.TXT",
                 "{C}\\WORK\\REPORT.TXT", "{D}\\ARC\\REPORT.TXZ", "D/ARC/REPORT.TXZ",
                 "cwd/REPORT.TXT"},
        NameCase{"PrefixesEndingInBackslash",
                 {"-I{C}\\WORK\\", "-O{D}\\ARC\\", "REPORT.TXT"}, "C/WORK/REPORT.TXT",
                 "{C}\\WORK\\REPORT.TXT", "{D}\\ARC\\REPORT.TXZ", "D/ARC/REPORT.TXZ"},
        // -I takes a final slash as a separator; -O adds a backslash after it.
        NameCase{"PrefixesEndingInSlash", {"-I", "{C}\\WORK/", "-O", "{D}\\ARC/", "REPORT.TXT"},
                 "C/WORK/REPORT.TXT", "{C}\\WORK/REPORT.TXT", "{D}\\ARC/\\REPORT.TXZ",
                 "D/ARC/REPORT.TXZ"},
        NameCase{"RelativePrefixes", {"-I", "work", "-O", "out/", "REPORT.TXT"},
                 "cwd/work/REPORT.TXT", "work\\REPORT.TXT", "out/\\REPORT.TXZ",
                 "cwd/out/REPORT.TXZ"},
        NameCase{"DotInTheDirectoryIsNoExtension", {"DIR.X\\FILE"}, "cwd/DIR.X/FILE",
                 "DIR.X\\FILE", "FILE.Z", "cwd/FILE.Z"},
        NameCase{"SlashInsideABackslashPath", {"DIR/SUB\\FILE"}, "cwd/DIR/SUB/FILE",
                 "DIR/SUB\\FILE", "FILE.Z", "cwd/FILE.Z"},
        // C:NAME is NAME in the current folder of drive C:, which is C:\ for
        // a program started on Z:.
        NameCase{"DriveLetterWithoutSeparator", {"C:{R}.TXT"}, "R/{R}.TXT", "C:{R}.TXT",
                 "{R}.TXZ", "cwd/{R}.TXZ"}),
    [](const auto& p) { return p.param.label; });

class WindowsDecompressNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsDecompressNames, OutputLandsUnderItsDosName) {
  VOSSEL_WINE_OR_SKIP();
  const NameCase& c = GetParam();
  Scene scene;
  scene.put(c.input, native_stream(text()));

  Names args = {"-dv"};
  for (const auto& a : scene.win(c.args)) args.push_back(a);
  Result r = run_in(scene.cwd(), args);
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err, scene.win(c.in_name) + ":  -- replaced with " + scene.win(c.out_name) + "\n");
  ASSERT_EQ(scene.files(), Names{c.output}) << "the input must be gone and only the output made";
  EXPECT_TRUE(read_file(scene.host(c.output)) == text()) << "decompressed bytes differ";
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsDecompressNames,
    ::testing::Values(
        NameCase{"UncompressedNameGetsItsCharacterBack", {"REPORT.TXT"}, "cwd/REPORT.TXZ",
                 "REPORT.TXZ", "REPORT.TXT", "cwd/REPORT.TXT"},
        NameCase{"CompressedNameLosesTheZ", {"REPORT.TXZ"}, "cwd/REPORT.TXZ", "REPORT.TXZ",
                 "REPORT.TX", "cwd/REPORT.TX"},
        // NOTES. is the file NOTES: Windows drops the trailing dot.
        NameCase{"NoExtension", {"NOTES"}, "cwd/NOTES.Z", "NOTES.Z", "NOTES.", "cwd/NOTES"},
        NameCase{"DotZ", {"NOTES.Z"}, "cwd/NOTES.Z", "NOTES.Z", "NOTES.", "cwd/NOTES"},
        NameCase{"LowerCaseDotZ", {"notes.z"}, "cwd/notes.z", "notes.z", "notes.", "cwd/notes"},
        NameCase{"ShortExtension", {"A.C"}, "cwd/A.CZ", "A.CZ", "A.C", "cwd/A.C"},
        NameCase{"ShortExtensionWithZ", {"A.CZ"}, "cwd/A.CZ", "A.CZ", "A.C", "cwd/A.C"},
        NameCase{"LongExtension", {"a.text"}, "cwd/a.teZt", "a.teZt", "a.teZ", "cwd/a.teZ"},
        NameCase{"DrivePathWithOutPath", {"{C}\\WORK\\REPORT.TXT", "-O", "{D}\\OUT"},
                 "C/WORK/REPORT.TXZ", "{C}\\WORK\\REPORT.TXZ", "{D}\\OUT\\REPORT.TXT",
                 "D/OUT/REPORT.TXT"},
        NameCase{"InPathOnAnotherDrive", {"-I", "{D}\\ARC\\", "X\\NOTES"}, "D/ARC/NOTES.Z",
                 "{D}\\ARC\\NOTES.Z", "NOTES.", "cwd/NOTES"},
        NameCase{"DriveLetterWithoutSeparator", {"C:{R}.TXT"}, "R/{R}.TXZ", "C:{R}.TXZ",
                 "{R}.TXT", "cwd/{R}.TXT"}),
    [](const auto& p) { return p.param.label; });

// ---------------------------------------------------------------------------
// The separators that -I and -O get, as the help text shows them.

struct PrefixCase {
  std::string label;
  Names args;
  std::string in_path;
  std::string out_path;
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.label; }

class WindowsPrefixHelp : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(WindowsPrefixHelp, ShowsTheSeparatorAppendedOrNot) {
  VOSSEL_WINE_OR_SKIP();
  const PrefixCase& c = GetParam();
  Names args = c.args;
  args.push_back("-h");
  Result r = windows_filter(args, "");
  EXPECT_EQ(r.how_ended(), "exit 0");
  HelpSettings s;
  s.in_path = c.in_path;
  s.out_path = c.out_path;
  EXPECT_EQ(r.err, help_text(s));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsPrefixHelp,
    ::testing::Values(PrefixCase{"Bare", {"-I", "work", "-O", "out"}, "work\\", "out\\"},
                      PrefixCase{"Backslash", {"-Iwork\\", "-Oout\\"}, "work\\", "out\\"},
                      PrefixCase{"Slash", {"-I", "work/", "-O", "out/"}, "work/", "out/\\"},
                      PrefixCase{"DriveOnly", {"-I", "C:", "-O", "D:"}, "C:\\", "D:\\"},
                      PrefixCase{"DriveRoot", {"-I", "C:\\", "-O", "D:/"}, "C:\\", "D:/\\"}),
    [](const auto& p) { return p.param.label; });

// ---------------------------------------------------------------------------
// Names ending in z or Z are not compressed.

TEST(WindowsSuffix, NamesEndingInZAreRefusedAndUntouched) {
  VOSSEL_WINE_OR_SKIP();
  Scene scene;
  const Names places = {"cwd/DATA.Z", "cwd/FIZZ", "cwd/LOG.TAZ", "cwd/notes.z",
                       "C/WORK/DATA.Z"};
  for (const auto& s : places) scene.put(s, "bytes of " + s + "\n");
  const Names args = {"DATA.Z", "FIZZ", "LOG.TAZ", "notes.z", "{C}\\WORK\\DATA.Z"};

  Result r = run_in(scene.cwd(), scene.win(args));
  EXPECT_EQ(r.how_ended(), "exit 0");
  std::string expected;
  for (const auto& a : args) expected += scene.win(a) + ": already has Z suffix -- no change\n";
  EXPECT_EQ(r.err, expected);
  Names sorted = places;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(scene.files(), sorted);
  for (const auto& s : places) EXPECT_EQ(read_file(scene.host(s)), "bytes of " + s + "\n") << s;

  // The same refusal for a name built with -I.
  r = run_in(scene.cwd(), scene.win(Names{"-I", "{C}\\WORK", "ANY\\DATA.Z"}));
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err, scene.win("{C}\\WORK\\DATA.Z: already has Z suffix -- no change\n"));
  EXPECT_EQ(scene.files(), sorted);
}

// ---------------------------------------------------------------------------
// Invocation names: the program name in messages and the direction of work.

enum class Way { compress, decompress, vout };

struct Invocation {
  std::string label;
  std::string build_name;  // one of the build's programs; empty: a copy
  std::string copy;        // the copy's file name, in a folder on Z:
  std::string program_name;
  Way way;
  bool on_drive_c = false;  // the copy is run by its path on C: instead
};

void PrintTo(const Invocation& c, std::ostream* os) { *os << c.label; }

class WindowsInvocation : public ::testing::TestWithParam<Invocation> {};

TEST_P(WindowsInvocation, NameChoosesTheDirectionAndTheMessages) {
  VOSSEL_WINE_OR_SKIP();
  const Invocation& c = GetParam();
  TempDir copies;
  DriveDir bin('C');
  Command cmd;
  if (!c.build_name.empty()) {
    cmd.program = bin_dir() / c.build_name;
  } else if (c.on_drive_c) {
    fs::copy_file(vossel_bin(), bin.host() / c.copy);
    cmd.program = bin.win() + "\\" + c.copy;
  } else {
    fs::copy_file(vossel_bin(), copies / c.copy);
    cmd.program = copies / c.copy;
  }

  cmd.argv = {"ignored", "-x"};
  Result bad = filter_run(cmd, {});
  EXPECT_EQ(bad.how_ended(), "exit 1");
  EXPECT_EQ(bad.err, c.program_name + " : Unknown flag: 'x'\n" + usage_line(c.program_name));

  // A folder with a plain file p and a stream s.Z; the name works on the
  // one that suits its direction.
  TempDir dir;
  const std::string stream = native_stream(text());
  write_file(dir / "p", text());
  write_file(dir / "s.Z", stream);
  cmd.cwd = dir.path();
  cmd.argv = {"ignored", c.way == Way::compress ? "p" : "s.Z"};
  Result r = run(cmd);
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err, "");
  switch (c.way) {
    case Way::compress:
      ASSERT_EQ(dir.entries(), (Names{"p.Z", "s.Z"}));
      EXPECT_TRUE(read_file(dir / "p.Z") == stream);
      EXPECT_EQ(r.out, "");
      break;
    case Way::decompress:
      ASSERT_EQ(dir.entries(), (Names{"p", "s"}));
      EXPECT_TRUE(read_file(dir / "s") == text());
      EXPECT_EQ(r.out, "");
      break;
    case Way::vout:
      ASSERT_EQ(dir.entries(), (Names{"p", "s.Z"}));
      EXPECT_TRUE(read_file(dir / "s.Z") == stream) << "vout keeps its input";
      EXPECT_TRUE(r.out == text()) << "vout writes the result to standard output";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsInvocation,
    ::testing::Values(
        Invocation{"BuildVossel", "vossel.exe", "", "vossel", Way::compress},
        Invocation{"BuildUnvossel", "unvossel.exe", "", "unvossel", Way::decompress},
        Invocation{"BuildVout", "vout.exe", "", "vout", Way::vout},
        Invocation{"UpperCaseUnvoss", "", "UNVOSS.EXE", "unvoss", Way::decompress},
        Invocation{"VoutCom", "", "VOUT.COM", "vout", Way::vout},
        Invocation{"Unvossel2", "", "unvossel2.exe", "unvossel2", Way::decompress},
        Invocation{"Voutput", "", "voutput.exe", "voutput", Way::vout},
        Invocation{"CutAtTheFirstDot", "", "Vossel.old.exe", "vossel", Way::compress},
        Invocation{"ShortUnvo", "", "unvo.exe", "unvo", Way::compress},
        Invocation{"ShortVou", "", "vou.exe", "vou", Way::compress},
        Invocation{"MixedCaseUnvoss", "", "unvoSs.exe", "unvoss", Way::decompress},
        Invocation{"DrivePathVout", "", "VOUT.EXE", "vout", Way::vout, true}),
    [](const auto& p) { return p.param.label; });

// ---------------------------------------------------------------------------
// Exit codes and messages of the main outcomes, the same as the native
// build's (whose messages differ only where a path separator shows).

struct ExitCase {
  std::string label;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  Names args;
  std::string input;  // standard input
  int code;
  std::string err;         // the Windows build's standard error
  Names left;              // the folder's entries afterwards
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.label; }

const std::string& incompressible() {
  static const std::string n = noise(600);
  return n;
}

class WindowsExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P(WindowsExitCodes, SameAsTheNativeBuild) {
  VOSSEL_WINE_OR_SKIP();
  const ExitCase& c = GetParam();
  TempDir win_dir;
  TempDir native_dir;
  for (const auto& [name, content] : c.files) {
    write_file(win_dir / name, content);
    write_file(native_dir / name, content);
  }
  Command cmd = in_dir(win_dir.path(), c.args);
  cmd.input = c.input;
  Result r = run(cmd);
  EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
  // The ratio of data that grows, from the size of its stream.
  const std::string ratio =
      c.err.find("{ratio}") == std::string::npos
          ? std::string()
          : ratio_text(600, static_cast<std::int64_t>(native_stream(incompressible()).size()));
  EXPECT_EQ(r.err, replace_all(c.err, "{ratio}", ratio));
  EXPECT_EQ(win_dir.entries(), c.left);

  Result native = run(native_command(native_dir.path(), c.args, c.input));
  EXPECT_EQ(native.how_ended(), r.how_ended()) << "native: " << native.err;
  EXPECT_EQ(native_dir.entries(), win_dir.entries());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsExitCodes,
    ::testing::Values(
        ExitCase{"UnknownFlag", {}, {"-vx"}, "", 1,
                 "vossel : Unknown flag: 'x'\n" + usage_line("vossel"), {}},
        ExitCase{"MissingMaxbits", {}, {"-b"}, "", 1, "Missing maxbits\n" + usage_line("vossel"),
                 {}},
        ExitCase{"MaxbitsBelowRange", {{"t", "abc"}}, {"-b11", "t"}, "", 1, range_error(),
                 {"t"}},
        ExitCase{"MaxbitsAboveRange", {}, {"-b", "17"}, "", 1, range_error(), {}},
        ExitCase{"FilterInputNotCompressed", {}, {"-d"}, "plain", 1,
                 "stdin: not in compressed format\n", {}},
        ExitCase{"NamedInputNotCompressed", {{"plain.Z", "plain text\n"}}, {"-d", "plain.Z"}, "",
                 1, "plain.Z: not in compressed format\n", {"plain.Z"}},
        ExitCase{"BadToken", {{"bad.Z", bytes({0x1F, 0x9D, 0x90, 0xFF, 0xFF})}}, {"-d", "bad.Z"},
                 "", 7, "vossel: file token bad in 'bad.Z'.\n", {"bad.Z"}},
        ExitCase{"NoSavings", {{"rnd", incompressible()}}, {"rnd"}, "", 9, "\n", {"rnd"}},
        ExitCase{"NoSavingsVerbose", {{"rnd", incompressible()}}, {"-v", "rnd"}, "", 9,
                 "rnd: Compression: {ratio} -- no savings -- file unchanged\n",
                 {"rnd"}},
        ExitCase{"NoSavingsForced", {{"rnd", incompressible()}}, {"-f", "rnd"}, "", 0, "",
                 {"rnd.Z"}},
        ExitCase{"MissingInput", {}, {"missing"}, "", 1, "missing: No such file or directory\n",
                 {}},
        ExitCase{"MissingThenConverted", {{"t", "abcabcabcabc\n"}}, {"missing", "-f", "t"}, "", 1,
                 "missing: No such file or directory\n", {"t.Z"}},
        ExitCase{"OutputFolderMissing", {{"t", "abcabcabcabc\n"}}, {"-O", "nodir", "t"}, "", 1,
                 "vossel: could not open output file nodir\\t.Z\n", {"t"}}),
    [](const auto& p) { return p.param.label; });

// ---------------------------------------------------------------------------
// Standard error is text: every line ends in CR LF.

TEST(WindowsLineEnds, StandardErrorEndsLinesWithCrLf) {
  VOSSEL_WINE_OR_SKIP();
  struct Case {
    Names args;
    std::string expected;  // with LF alone
  };
  const std::vector<Case> cases = {
      {{"-h"}, help_text({})},
      {{"-x"}, "vossel : Unknown flag: 'x'\n" + usage_line("vossel")},
      {{"-b11"}, range_error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    Command cmd;
    cmd.program = vossel_bin();
    cmd.raw_line_ends = true;
    Result r = filter_run(cmd, c.args);
    EXPECT_EQ(r.err, replace_all(c.expected, "\n", "\r\n"));
  }
}

// ---------------------------------------------------------------------------
// The read-only attribute and the modification time.

// Windows keeps times to 100 ns.
timespec windows_time(timespec t) {
  t.tv_nsec = t.tv_nsec / 100 * 100;
  return t;
}

TEST(WindowsFinish, ReadOnlyInputGivesReadOnlyOutputAndStays) {
  VOSSEL_WINE_OR_SKIP();
  const std::string stream = native_stream(text());
  struct Case {
    std::string flag, input, output, input_bytes, output_bytes, ratio;
  };
  const std::vector<Case> cases = {
      {"-v", "ro.txt", "ro.txZ", text(), stream,
       "Compression: " +
           ratio_text(static_cast<std::int64_t>(text().size()),
                      static_cast<std::int64_t>(stream.size()))},
      {"-dv", "ro.txZ", "ro.tx", stream, text(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    TempDir dir;
    make_file(dir / c.input, c.input_bytes, 0444);
    set_times(dir / c.input, past_atime, past_mtime);

    Result r = run_in(dir.path(), {c.flag, c.input});
    EXPECT_EQ(r.how_ended(), "exit 0");
    // The refusal to delete the input comes in the middle of the verbose
    // line, which then goes on with the outcome.
    EXPECT_EQ(r.err, c.input + ": " + c.ratio + c.input + ": Permission denied\n" +
                         " -- replaced with " + c.output + "\n");
    Names both = {c.input, c.output};
    std::sort(both.begin(), both.end());
    ASSERT_EQ(dir.entries(), both);
    EXPECT_TRUE(read_file(dir / c.input) == c.input_bytes) << "the input changed";
    EXPECT_TRUE(read_file(dir / c.output) == c.output_bytes) << "the output holds other bytes";
    const FileInfo out = info(dir / c.output);
    EXPECT_EQ(octal(out.perm & 0222U), "0000") << "the output is not read-only";
    EXPECT_TRUE(same_time(out.mtime, windows_time(past_mtime)));
  }
}

TEST(WindowsFinish, WritableInputIsReplacedAndItsTimeKept) {
  VOSSEL_WINE_OR_SKIP();
  TempDir dir;
  make_file(dir / "keep.me", text(), 0644);
  const timespec mtime = at(1234567890, 987654321);
  set_times(dir / "keep.me", past_atime, mtime);
  Result r = run_in(dir.path(), {"keep.me"});
  EXPECT_EQ(r.how_ended(), "exit 0");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(dir.entries(), Names{"keep.meZ"});
  const FileInfo out = info(dir / "keep.meZ");
  EXPECT_NE(out.perm & 0200U, 0U) << "the output is read-only";
  EXPECT_TRUE(same_time(out.mtime, windows_time(mtime)));
}

// ---------------------------------------------------------------------------
// An existing output, with standard error no console: never asked about.

TEST(WindowsOverwrite, ExistingOutputIsKeptWithoutForce) {
  VOSSEL_WINE_OR_SKIP();
  const std::string stream = native_stream(text());
  struct Case {
    Names args;
    std::string input, input_bytes, output;
    std::string shown_output;  // as the message names it
    std::string result;        // the output's bytes with -f
  };
  const std::vector<Case> cases = {
      {{"REPORT.TXT"}, "REPORT.TXT", text(), "REPORT.TXZ", "REPORT.TXZ", stream},
      {{"-d", "NOTES.Z"}, "NOTES.Z", stream, "NOTES", "NOTES.", text()},
      {{"-O", "out", "A.C"}, "A.C", text(), "out/A.CZ", "out\\A.CZ", stream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempDir dir;
    fs::create_directory(dir / "out");
    write_file(dir / c.input, c.input_bytes);
    write_file(dir / c.output, "already here\n");

    Result r = run_in(dir.path(), c.args);
    EXPECT_EQ(r.how_ended(), "exit 1");
    EXPECT_EQ(r.err, c.shown_output + " already exists;\tnot overwritten\n");
    EXPECT_TRUE(read_file(dir / c.input) == c.input_bytes);
    EXPECT_EQ(read_file(dir / c.output), "already here\n");

    Names forced = {"-f"};
    forced.insert(forced.end(), c.args.begin(), c.args.end());
    r = run_in(dir.path(), forced);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir / c.input)) << "the input was not deleted";
    EXPECT_TRUE(read_file(dir / c.output) == c.result) << "the output was not replaced";
  }
}

// ---------------------------------------------------------------------------
// Round trips of real data, and streams that both builds read and write.

struct CorpusCase {
  std::string file;
  std::string sample;  // the generated data of its kind, without the corpus
  Names settings;      // compression options
};

void PrintTo(const CorpusCase& c, std::ostream* os) {
  *os << c.file << " (" << c.sample << ") " << shown(c.settings);
}

class WindowsCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(WindowsCorpus, BothBuildsWriteAndReadTheSameStreams) {
  VOSSEL_WINE_OR_SKIP();
  const CorpusCase& c = GetParam();
  VOSSEL_CORPUS_OR_SAMPLE(data, c.file, c.sample);
  Names packing = c.settings;
  packing.push_back("-f");

  Result win_packed = windows_filter(packing, data);
  ASSERT_EQ(win_packed.how_ended(), "exit 0") << win_packed.err;
  const std::string native = native_stream(data, c.settings);
  ASSERT_TRUE(win_packed.out == native) << "the two builds wrote different streams ("
                                        << win_packed.out.size() << " and " << native.size()
                                        << " bytes)";

  // The Windows build reads the native stream, and the native build the
  // Windows one (the same bytes, but read by the other side).
  Result win_unpacked = windows_filter({"-d"}, native);
  EXPECT_EQ(win_unpacked.how_ended(), "exit 0") << win_unpacked.err;
  EXPECT_TRUE(win_unpacked.out == data) << "vossel.exe -d gave other bytes";
  Result native_unpacked = native_filter({"-d"}, win_packed.out);
  EXPECT_EQ(native_unpacked.how_ended(), "exit 0") << native_unpacked.err;
  EXPECT_TRUE(native_unpacked.out == data) << "native -d gave other bytes";

  // Named files: compressed by vossel.exe, decompressed by vossel.exe.
  TempDir dir;
  write_file(dir / "DATA.BIN", data);
  Names named = packing;
  named.push_back("DATA.BIN");
  Result r = run_in(dir.path(), named);
  EXPECT_EQ(r.how_ended(), "exit 0") << r.err;
  ASSERT_EQ(dir.entries(), Names{"DATA.BIZ"});
  EXPECT_TRUE(read_file(dir / "DATA.BIZ") == native) << "the named file holds another stream";
  r = run_in(dir.path(), {"-d", "DATA.BIN"});
  EXPECT_EQ(r.how_ended(), "exit 0") << r.err;
  ASSERT_EQ(dir.entries(), Names{"DATA.BIN"});
  EXPECT_TRUE(read_file(dir / "DATA.BIN") == data) << "the named round trip gave other bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsCorpus,
    ::testing::Values(CorpusCase{"calgary/paper1", "generated/prose_small", {}},
                      CorpusCase{"calgary/paper1", "generated/prose_small", {"-b12"}},
                      CorpusCase{"calgary/paper1", "generated/prose_small", {"-C"}},
                      CorpusCase{"calgary/obj1", "generated/records_small", {}},
                      CorpusCase{"calgary/obj1", "generated/records_small", {"-b13"}},
                      CorpusCase{"calgary/geo", "generated/counter", {"-b14"}},
                      CorpusCase{"calgary/pic", "generated/runs", {"-C", "-b15"}},
                      CorpusCase{"benchmark-mix/fireworks.jpeg", "generated/noise", {}},
                      CorpusCase{"benchmark-mix/kppkn.gtb", "generated/records", {"-b12", "-C"}},
                      CorpusCase{"calgary/book1", "generated/prose", {}}));

}  // namespace
}  // namespace vossel::test
