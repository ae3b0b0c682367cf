// What the command-line tests share: where the built command is, running
// the command in filter mode, the expected help text, and small builders for
// compressed streams and verbose lines.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

namespace vossel::test {

// The folder of the command under test: the build's own, or the one that
// $VOSSEL_TEST_BIN_DIR names (the Windows build, run through
// $VOSSEL_TEST_WINE).
inline std::filesystem::path bin_dir() {
  const char* dir = std::getenv("VOSSEL_TEST_BIN_DIR");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir)
                                         : std::filesystem::path(VOSSEL_BIN_DIR);
}
// A program file name as the command's platform writes it: vossel.exe there.
inline std::string program_file(const std::string& name) {
  return windows_runner().empty() ? name : name + ".exe";
}
inline std::filesystem::path vossel_bin() { return bin_dir() / program_file("vossel"); }

// Runs `cmd` with `args` appended to its argv (argv[0] is the program's path
// when cmd.argv is empty) in a fresh temporary directory. Filter mode never creates a file, so the
// directory must still be empty afterwards.
inline Result filter_run(Command cmd, const std::vector<std::string>& args) {
  TempDir dir;
  cmd.cwd = dir.path();
  if (cmd.argv.empty()) cmd.argv.push_back(cmd.program.string());
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  Result r = run(cmd);
  EXPECT_TRUE(dir.entries().empty()) << "filter mode left files in its directory";
  return r;
}

inline Result vossel(const std::vector<std::string>& args, std::string input = {}) {
  Command cmd;
  cmd.program = vossel_bin();
  cmd.input = std::move(input);
  return filter_run(std::move(cmd), args);
}

// Runs one of the build folder's names for the command (vossel, unvossel, vout).
inline Result named(const std::string& name, const std::vector<std::string>& args,
                    std::string input = {}) {
  Command cmd;
  cmd.program = bin_dir() / program_file(name);
  cmd.input = std::move(input);
  return filter_run(std::move(cmd), args);
}

// The settings that the help text shows.
struct HelpSettings {
  std::string program = "vossel";
  bool do_decomp = false;
  bool force = false;
  bool to_stdout = false;
  bool keep_input = false;
  bool keep_output_on_error = false;
  int maxbits = 16;
  std::string in_path;
  std::string out_path;
};

inline std::string usage_line(std::string_view program) {
  return "Usage: " + std::string(program) +
         " [-cCdf?hkKvV][-b maxbits][-Iinpath][-Ooutpath][filenames...]\n";
}

inline std::string help_text(const HelpSettings& s) {
  auto on_off = [](bool b) { return b ? "on" : "off"; };
  auto keep_kill = [](bool b) -> std::string {
    return b ? "kill (erase) input file, default == keep"
             : "keep input file, default == kill (erase)";
  };
  auto keep_kill_out = [](bool b) -> std::string {
    return b ? "kill (erase) output file on error, default == keep"
             : "keep output file on error, default == kill (erase)";
  };
  return usage_line(s.program) +
         "Argument Processing..case is significant:\n"
         "     MUST use '-' for switch character\nAll flags are optional.\n"
         "     -V => print Version\n"
         "     -d => do_decomp default = " + on_off(s.do_decomp) + "\n" +
         "     -v => verbose\n"
         "     -f => force overwrite of output file default = " + on_off(s.force) + "\n" +
         "     -n => no header: useful to uncompress old files\n"
         "     -c => cat all output to stdout default = " + on_off(s.to_stdout) + "\n" +
         "     -C => generate output compatible with vossel 2.0.\n"
         "     -k => " + keep_kill(s.keep_input) + "\n" +
         "     -K => " + keep_kill_out(s.keep_output_on_error) + "\n" +
         "     -b maxbits  => default == " + std::to_string(s.maxbits) + " bits, max == 16 bits\n" +
         "     -I pathname => infile path  == " + s.in_path + "\n" +
         "     -O pathname => outfile path == " + s.out_path + "\n" +
         "     -? -h => help usage.\n";
}

// What --help prints after the -h text.
inline const std::string long_options_text =
    "Long options:\n"
    "     --threads=N   => threads for each file, 0 for one per core\n"
    "     --jobs=N      => files converted at once, 0 for automatic, 1 one at a time\n"
    "     --recursive   => convert the files in the folders named, and below\n"
    "     --test        => check that each input decompresses; write nothing\n"
    "     --list        => list each input's sizes, ratio and output name\n"
    "     --progress    => show each conversion's progress on a terminal\n"
    "     --synchronous => sync each output to disk before its input is deleted\n"
    "     --help        => this help\n"
    "     --version     => print version and stop\n"
    "     --            => every later argument is a file name\n";

inline const std::string version_text =
    "$Header: vossel,v 4.10e 88/12/11 22:00:00 qod Release $\nOptions: MsDos MAXBITS = 16\n";

inline std::string range_error(std::string_view program = "vossel") {
  return "\n" + std::string(program) + ": illegal bit value, range = 12 to 16\n";
}

inline std::string bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Codes of one width packed least significant bit first, cut after the last
// byte that holds code bits (a stream's final partial group).
inline std::string pack_codes(const std::vector<unsigned>& codes, unsigned width = 9) {
  std::string out((codes.size() * width + 7) / 8, '\0');
  std::size_t bit = 0;
  for (unsigned code : codes) {
    for (unsigned i = 0; i < width; ++i, ++bit) {
      if ((code >> i) & 1U) out[bit / 8] = static_cast<char>(out[bit / 8] | (1 << (bit % 8)));
    }
  }
  return out;
}

inline const std::string default_header = bytes({0x1F, 0x9D, 0x90});

// The verbose ratio, exact to the hundredth: the sign apart, then %d.%02d%%.
inline std::string ratio_text(std::int64_t in, std::int64_t out) {
  std::int64_t q = (in - out) * 10000 / in;
  std::string sign = q < 0 ? "-" : "";
  if (q < 0) q = -q;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld.%02lld%%", static_cast<long long>(q / 100),
                static_cast<long long>(q % 100));
  return sign + buf;
}

// Deterministic bytes that LZW cannot shrink.
inline std::string noise(std::size_t n, std::uint32_t seed = 12345) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245U + 12345U;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

// The signals that end a run cleanly (exit code 1, the partial output
// removed), and their names for traces.
inline const std::vector<int> ending_signals = {SIGINT, SIGTERM, SIGHUP};
inline std::string signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "signal " + std::to_string(sig);
  }
}

// The arguments as a shell would show them, for traces.
inline std::string shown(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + ("'" + a + "'");
  return s;
}

// Compressible text of many lines, for tests that must not depend on the
// corpus.
inline std::string sample_text(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    s += "line " + std::to_string(i * 7919 % 1000) + " of the sample, word " +
         std::to_string(i % 37) + "\n";
  }
  return s;
}

// Shows bytes as hex in assertion messages.
inline std::string hex(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!h.empty()) h.push_back(' ');
    h.push_back(digits[c >> 4]);
    h.push_back(digits[c & 15]);
  }
  return h;
}

}  // namespace vossel::test
