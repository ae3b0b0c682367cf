// The file-naming rules in both path styles: the DOS style, where the rules
// come from, and the POSIX style the command uses here.
#include <gtest/gtest.h>

#include <string>

#include "naming.h"

namespace vossel::driver {
namespace {

using driver::dos_paths;
using driver::PathStyle;
using driver::posix_paths;

// One row follows an argument through both steps, the name to read and then the name to write. Its
// two paths are raw values, so a row may give them with or without the final separator.
struct NameCase {
  const char* argument;
  const char* in_path;   // -I value as given
  const char* out_path;  // -O value as given
  const char* in_name;
  // Zero means that no character gave way to the Z: it was appended, or the argument already ended
  // in it.
  char saved;            // saved_ext_char after both names are built
  const char* out_name;
};

// Order matters here: both prefixes are completed before a name is built from them, and one
// `saved` runs through both calls. When decompressing, REPORT.TXT is looked for as REPORT.TXZ with
// T saved, and the second call needs that T to give REPORT.TXT back.
void expect_names(const NameCase& c, bool decompress, const PathStyle& style) {
  Settings s;
  s.do_decomp = decompress;
  s.in_path = c.in_path;
  complete_in_path(s.in_path, style);
  s.out_path = c.out_path;
  complete_out_path(s.out_path, style);
  char saved = 0;
  const std::string in = make_in_name(c.argument, s, saved, style);
  EXPECT_EQ(in, c.in_name) << c.argument;
  // Built from the computed `in`, not from the expected name, so a wrong input name can fail the
  // later checks too.
  const std::string out = make_out_name(in, s, saved, style);
  EXPECT_EQ(out, c.out_name) << c.argument;
  // Tested last because in a compressing run the character is displaced while the output name is
  // built.
  EXPECT_EQ(saved, c.saved) << c.argument;
}

// An extension of three or more characters loses its third to the Z: a.text saves x and becomes
// a.teZt. A shorter one gets the Z appended, and a name without a dot gets .Z. The argument's
// folder gives way to a given -I path, and the output name never keeps the input's folder.
TEST(NamingDos, CompressTable) {
  const NameCase cases[] = {
      {"REPORT.TXT", "", "", "REPORT.TXT", 'T', "REPORT.TXZ"},
      {"NOTES", "", "", "NOTES", 0, "NOTES.Z"},
      {"A.C", "", "", "A.C", 0, "A.CZ"},
      {"LOG.TX", "", "", "LOG.TX", 0, "LOG.TXZ"},
      {"MAKE.", "", "", "MAKE.", 0, "MAKE.Z"},
      {"a.text", "", "", "a.text", 'x', "a.teZt"},
      {"C:\\WORK\\REPORT.TXT", "", "", "C:\\WORK\\REPORT.TXT", 'T', "REPORT.TXZ"},
      {"SUB\\REPORT.TXT", "C:\\WORK", "", "C:\\WORK\\REPORT.TXT", 'T', "REPORT.TXZ"},
      {"REPORT.TXT", "C:\\WORK", "D:\\ARC", "C:\\WORK\\REPORT.TXT", 'T', "D:\\ARC\\REPORT.TXZ"},
      {"DIR.X\\FILE", "", "", "DIR.X\\FILE", 0, "FILE.Z"},
  };
  for (const NameCase& c : cases) expect_names(c, false, dos_paths);
}

TEST(NamingDos, DecompressTable) {
  const NameCase cases[] = {
      {"REPORT.TXT", "", "", "REPORT.TXZ", 'T', "REPORT.TXT"},
      {"REPORT.TXZ", "", "", "REPORT.TXZ", 0, "REPORT.TX"},
      {"NOTES", "", "", "NOTES.Z", 0, "NOTES."},
      {"NOTES.Z", "", "", "NOTES.Z", 0, "NOTES."},
      {"A.C", "", "", "A.CZ", 0, "A.C"},
      {"A.CZ", "", "", "A.CZ", 0, "A.C"},
      {"C:\\WORK\\REPORT.TXT", "", "D:\\OUT", "C:\\WORK\\REPORT.TXZ", 'T', "D:\\OUT\\REPORT.TXT"},
      {"a.text", "", "", "a.teZt", 'x', "a.teZ"},
      {"MAKE.", "", "", "MAKE.Z", 0, "MAKE."},
      {"notes.z", "", "", "notes.z", 0, "notes."},
      {"DATA.ARZ", "", "", "DATA.ARZ", 0, "DATA.AR"},
  };
  for (const NameCase& c : cases) expect_names(c, true, dos_paths);
}

// The same cases with "/" paths. A backslash is an ordinary character here,
// and a dot left in front of a removed Z goes with it.
TEST(NamingPosix, CompressTable) {
  // In dir.x\FILE the only dot starts an extension x\FILE, whose third character is F, hence
  // dir.x\ZILE. The DOS table splits DIR.X\FILE at the backslash and gets FILE.Z.
  const NameCase cases[] = {
      {"REPORT.TXT", "", "", "REPORT.TXT", 'T', "REPORT.TXZ"},
      {"NOTES", "", "", "NOTES", 0, "NOTES.Z"},
      {"A.C", "", "", "A.C", 0, "A.CZ"},
      {"a.text", "", "", "a.text", 'x', "a.teZt"},
      {"/work/REPORT.TXT", "", "", "/work/REPORT.TXT", 'T', "REPORT.TXZ"},
      {"sub/REPORT.TXT", "/work", "", "/work/REPORT.TXT", 'T', "REPORT.TXZ"},
      {"REPORT.TXT", "/work", "/arc", "/work/REPORT.TXT", 'T', "/arc/REPORT.TXZ"},
      {"REPORT.TXT", "/work/", "/arc/", "/work/REPORT.TXT", 'T', "/arc/REPORT.TXZ"},
      {"dir.x/FILE", "", "", "dir.x/FILE", 0, "FILE.Z"},
      {"dir\\REPORT.TXT", "", "", "dir\\REPORT.TXT", 'T', "dir\\REPORT.TXZ"},
      {"dir.x\\FILE", "", "", "dir.x\\FILE", 'F', "dir.x\\ZILE"},
  };
  for (const NameCase& c : cases) expect_names(c, false, posix_paths);
}

// One suffix is removed per run, so LOG.Z.Z gives LOG.Z. MAKE. comes back as MAKE, because its own
// dot cannot be told from an added one.
TEST(NamingPosix, DecompressTable) {
  const NameCase cases[] = {
      {"REPORT.TXT", "", "", "REPORT.TXZ", 'T', "REPORT.TXT"},
      {"REPORT.TXZ", "", "", "REPORT.TXZ", 0, "REPORT.TX"},
      {"NOTES", "", "", "NOTES.Z", 0, "NOTES"},
      {"NOTES.Z", "", "", "NOTES.Z", 0, "NOTES"},
      {"A.C", "", "", "A.CZ", 0, "A.C"},
      {"/work/REPORT.TXT", "", "/out", "/work/REPORT.TXZ", 'T', "/out/REPORT.TXT"},
      {"a.text", "", "", "a.teZt", 'x', "a.teZ"},
      {"MAKE.", "", "", "MAKE.Z", 0, "MAKE"},
      {"notes.z", "", "", "notes.z", 0, "notes"},
      {"DATA.ARZ", "", "", "DATA.ARZ", 0, "DATA.AR"},
      {"LOG.Z.Z", "", "", "LOG.Z.Z", 0, "LOG.Z"},
  };
  for (const NameCase& c : cases) expect_names(c, true, posix_paths);
}

// DOS names split at a colon, a slash or a backslash, POSIX names at the slash alone. A name that
// ends in a separator has an empty base name.
TEST(Naming, BaseNameSplitsOnlyAtTheStyleSeparators) {
  EXPECT_EQ(base_name("C:FILE.TXT", dos_paths), "FILE.TXT");
  EXPECT_EQ(base_name("DIR/SUB\\FILE", dos_paths), "FILE");
  EXPECT_EQ(base_name("DIR\\", dos_paths), "");
  EXPECT_EQ(base_name("DIR/SUB\\FILE", posix_paths), "SUB\\FILE");
  EXPECT_EQ(base_name("C:FILE.TXT", posix_paths), "C:FILE.TXT");
  EXPECT_EQ(base_name("dir/", posix_paths), "");
  EXPECT_EQ(base_name("", posix_paths), "");
}

// Either case counts and no dot is needed, so FIZZ passes while FILE.Z. fails on its final dot.
TEST(Naming, SuffixTestLooksOnlyAtTheLastCharacter) {
  for (const char* name : {"DATA.Z", "FIZZ", "LOG.TAZ", "notes.z", "z"}) EXPECT_TRUE(has_z_suffix(name)) << name;
  for (const char* name : {"", "Z.TXT", "zip", "FILE.Z.", "a.Zt"}) EXPECT_FALSE(has_z_suffix(name)) << name;
}

// An empty prefix must stay empty: with a separator added, "no folder given" would turn into the
// root folder.
TEST(Naming, DirectoryPrefixesGetTheirSeparator) {
  struct Case {
    const PathStyle* style;
    const char* value;
    const char* in_path;
    const char* out_path;
  };
  const Case cases[] = {
      {&dos_paths, "work", "work\\", "work\\"},
      {&dos_paths, "work\\", "work\\", "work\\"},
      {&dos_paths, "work/", "work/", "work/\\"},  // -O accepts only a backslash at the end
      {&dos_paths, "", "", ""},
      {&posix_paths, "work", "work/", "work/"},
      {&posix_paths, "work/", "work/", "work/"},
      {&posix_paths, "work\\", "work\\/", "work\\/"},
      {&posix_paths, "", "", ""},
  };
  for (const Case& c : cases) {
    // Each function edits its string in place, so each needs its own copy of the value.
    std::string in = c.value;
    std::string out = c.value;
    complete_in_path(in, *c.style);
    complete_out_path(out, *c.style);
    EXPECT_EQ(in, c.in_path) << c.value;
    EXPECT_EQ(out, c.out_path) << c.value;
  }
}

// Names have no length limit: nothing is cut and nothing overruns.
TEST(Naming, LongNamesAreHandledWhole) {
  Settings s;
  // Set directly with its final slash, since this test does not call complete_out_path.
  s.out_path = std::string(5000, 'o') + "/";
  const std::string arg = std::string(3000, 'd') + "/" + std::string(3000, 'f') + ".txt";
  char saved = 0;
  const std::string in = make_in_name(arg, s, saved, posix_paths);
  EXPECT_EQ(in, arg);
  const std::string out = make_out_name(in, s, saved, posix_paths);
  EXPECT_EQ(out, s.out_path + std::string(3000, 'f') + ".txZ");
  EXPECT_EQ(saved, 't');
}

// An empty name has no last character to look at or remove, so stripping must leave it alone.
TEST(Naming, EmptyNamesStayWellDefined) {
  std::string empty;
  strip_z_suffix(empty, 0, posix_paths);
  EXPECT_EQ(empty, "");
  Settings s;
  s.do_decomp = true;
  char saved = 0;
  // With no dot in the name, the rule that turns NOTES into NOTES.Z leaves just the suffix.
  EXPECT_EQ(make_in_name("", s, saved, posix_paths), ".Z");
}

}  // namespace
}  // namespace vossel::driver
