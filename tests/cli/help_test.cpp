// The help and version texts: exact bytes, the settings as they stand when
// the text is printed, and what happens to the rest of the command line.
#include <string>
#include <vector>

#include "cli_env.h"

namespace vossel::test {
namespace {

// A help request never touches standard input, so none of this reaches
// standard output.
const std::string unread_input = "input that must not be compressed";

// Each spelling, the upper-case H included, must give the same bytes on standard error, leave
// standard output empty and exit with 0. Both path lines end in a space after ==, because an empty
// path prints as nothing.
TEST(HelpText, EveryHelpLetterPrintsTheFullTextWithDefaults) {
  // One literal copy, so the builder used by the other cases is checked too.
  const std::string expected =
      "Usage: vossel [-cCdf?hkKvV][-b maxbits][-Iinpath][-Ooutpath][filenames...]\n"
      "Argument Processing..case is significant:\n"
      "     MUST use '-' for switch character\n"
      "All flags are optional.\n"
      "     -V => print Version\n"
      "     -d => do_decomp default = off\n"
      "     -v => verbose\n"
      "     -f => force overwrite of output file default = off\n"
      "     -n => no header: useful to uncompress old files\n"
      "     -c => cat all output to stdout default = off\n"
      "     -C => generate output compatible with vossel 2.0.\n"
      "     -k => keep input file, default == kill (erase)\n"
      "     -K => keep output file on error, default == kill (erase)\n"
      "     -b maxbits  => default == 16 bits, max == 16 bits\n"
      "     -I pathname => infile path  == \n"
      "     -O pathname => outfile path == \n"
      "     -? -h => help usage.\n";
  // This stops the test on a mismatch: the other help cases build their expected text with
  // help_text, so the builder has to agree with the literal first.
  ASSERT_EQ(help_text({}), expected);
  for (std::string letter : {"-h", "-H", "-?"}) {
    SCOPED_TRACE(letter);
    Result r = vossel({letter}, unread_input);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
  }
}

TEST(HelpText, ShowsTheSettingsReadBeforeIt) {
  // Starts from the default settings and lets the callback alter them, so a row names only the
  // fields its options change. A row that expects plain defaults writes {} instead.
  auto with = [](auto change) {
    HelpSettings s;
    change(s);
    return s;
  };
  struct Case {
    std::vector<std::string> args;
    // The settings the text must report. A lone dash, -q, -v, -n and -C leave it unchanged, so the
    // last row expects the defaults.
    HelpSettings shown;
  };
  // -k flips keep_input while -c sets it: -c -k ends with false, -k -c with true, and -kk is back
  // at the default. A path gains a slash unless it already ends in one; a backslash does not
  // count, and an empty path stays empty. The -b value is read past leading blanks and a plus sign
  // up to the first non-digit, so +14x gives 14 and x alone gives 0.
  const std::vector<Case> cases = {
      {{"-d", "-h"}, with([](HelpSettings& s) { s.do_decomp = true; })},
      {{"-f", "-h"}, with([](HelpSettings& s) { s.force = true; })},
      {{"-c", "-h"}, with([](HelpSettings& s) { s.to_stdout = s.keep_input = true; })},
      {{"-k", "-h"}, with([](HelpSettings& s) { s.keep_input = true; })},
      {{"-kk", "-h"}, {}},
      {{"-c", "-k", "-h"}, with([](HelpSettings& s) { s.to_stdout = true; })},
      {{"-k", "-c", "-h"}, with([](HelpSettings& s) { s.to_stdout = s.keep_input = true; })},
      {{"-K", "-h"}, with([](HelpSettings& s) { s.keep_output_on_error = true; })},
      {{"-b13", "-h"}, with([](HelpSettings& s) { s.maxbits = 13; })},
      // Out-of-range values are refused only after all options, so a
      // later help shows them.
      {{"-b", "11", "-h"}, with([](HelpSettings& s) { s.maxbits = 11; })},
      {{"-b17", "-h"}, with([](HelpSettings& s) { s.maxbits = 17; })},
      {{"-bx", "-h"}, with([](HelpSettings& s) { s.maxbits = 0; })},
      {{"-b", "-3", "-h"}, with([](HelpSettings& s) { s.maxbits = -3; })},
      {{"-b", " \t+14x", "-h"}, with([](HelpSettings& s) { s.maxbits = 14; })},
      // The value is reduced to 16 bits: 65548 = 65536 + 12.
      {{"-b", "65548", "-h"}, with([](HelpSettings& s) { s.maxbits = 12; })},
      {{"-b12", "-b15", "-h"}, with([](HelpSettings& s) { s.maxbits = 15; })},
      {{"-I", "work", "-h"}, with([](HelpSettings& s) { s.in_path = "work/"; })},
      {{"-Iwork/", "-h"}, with([](HelpSettings& s) { s.in_path = "work/"; })},
      {{"-I", "work\\", "-h"}, with([](HelpSettings& s) { s.in_path = "work\\/"; })},
      {{"-I", "", "-h"}, {}},
      {{"-O", "out", "-h"}, with([](HelpSettings& s) { s.out_path = "out/"; })},
      {{"-Oout/", "-h"}, with([](HelpSettings& s) { s.out_path = "out/"; })},
      {{"-O", "", "-h"}, {}},
      {{"-I", "a/b", "-O", "c", "-h"},
       with([](HelpSettings& s) { s.in_path = "a/b/"; s.out_path = "c/"; })},
      // -c empties out_path only once all options are read; the help comes
      // earlier.
      {{"-O", "out", "-c", "-h"},
       with([](HelpSettings& s) { s.out_path = "out/"; s.to_stdout = s.keep_input = true; })},
      // The help letter may end a group of letters.
      {{"-vdfh"}, with([](HelpSettings& s) { s.do_decomp = s.force = true; })},
      {{"-", "-q", "-v", "-n", "-C", "-h"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    Result r = vossel(c.args, unread_input);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, help_text(c.shown));
    EXPECT_EQ(r.out, "");
  }
}

// Reading stops even inside a group of letters: -hd still shows do_decomp as off, and -hb12 leaves
// maxbits at 16. Errors further on, such as the unknown -x or a -b without its value, go
// unreported and the exit code stays 0.
TEST(HelpText, NothingAfterTheHelpLetterIsRead) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h", "-x"},       {"-hx"},        {"-h", "-b"},     {"-h", "-I"},
      {"-h", "-b", "11"}, {"-h", "-d"},   {"-hd"},          {"-H", "-V"},
      {"-?", "file.txt"}, {"-hb12"},      {"-h", "-h"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(shown(args));
    Result r = vossel(args, unread_input);
    EXPECT_EQ(r.how_ended(), "exit 0");
    EXPECT_EQ(r.err, help_text({}));
    EXPECT_EQ(r.out, "");
  }
}

TEST(VersionText, PrintsThenCompressesStandardInput) {
  Result r = vossel({"-V"}, "abc");
  EXPECT_EQ(r.err, version_text);
  // The codes 97, 98 and 99 take 9 bits each, lowest bits first: 97 gives 0x61, 98 shifted by 1
  // gives 0xC4, and 99 shifted by 2 is 0x18C, stored as 0x8C and 0x01. That is 27 bits in four
  // bytes after the three-byte header.
  EXPECT_EQ(hex(r.out), hex(default_header + bytes({0x61, 0xC4, 0x8C, 0x01})));
  EXPECT_EQ(r.how_ended(), "exit 9");  // seven bytes out for three in
}

TEST(VersionText, OptionReadingGoesOnAfterIt) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
    std::string out;
    int code;
  };
  const std::string abc_stream = default_header + bytes({0x61, 0xC4, 0x8C, 0x01});
  // The version is printed as soon as its letter is read, so -VV prints it twice, and -b17 -V
  // prints it ahead of the range error. With -f the grown result for abc exits with 0 instead of
  // 9; empty input gives just the header and also exits with 0. Rows that end in help or an error
  // expect no output, although input is supplied.
  const std::vector<Case> cases = {
      {{"-V", "-d"}, abc_stream, version_text, "abc", 0},
      {{"-Vd"}, abc_stream, version_text, "abc", 0},
      {{"-V", "-f"}, "abc", version_text, abc_stream, 0},
      {{"-VV"}, "", version_text + version_text, default_header, 0},
      {{"-V", "-h"}, "abc", version_text + help_text({}), "", 0},
      {{"-V", "-x"}, "abc", version_text + "vossel : Unknown flag: 'x'\n" + usage_line("vossel"), "", 1},
      {{"-b17", "-V"}, "abc", version_text + range_error(), "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.args));
    Result r = vossel(c.args, c.input);
    EXPECT_EQ(r.how_ended(), "exit " + std::to_string(c.code));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(hex(r.out), hex(c.out));
  }
}

}  // namespace
}  // namespace vossel::test
