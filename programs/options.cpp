#include "options.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include <vossel/vossel.h>

#include "naming.h"

namespace vossel::driver {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Leading blanks and tabs, an optional sign, then digits up to the first
// other character; no digits give 0. The value wraps to 16 bits, the width
// maxbits is held in; the range check comes after all options.
std::int16_t parse_maxbits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return static_cast<std::int16_t>(value);
}

// The value of --threads and --jobs: decimal digits only, at least one,
// that fit the setting. No blanks, no sign, nothing after the digits; a
// value above a cap is fine, the cap applies.
std::optional<unsigned> parse_number(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars takes no '+' and, for an unsigned type, no '-' either.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

const char* on_off(bool flag) { return flag ? "on" : "off"; }

// The long options that take a number, as --name=N or --name N.
struct NumberOption {
  std::string_view name;
  const char* what;  // in the messages: "Missing number of threads"
  std::optional<unsigned> Settings::*setting;
};
constexpr NumberOption number_options[] = {
    {"--threads", "threads", &Settings::threads},
    {"--jobs", "jobs", &Settings::jobs},
};
const NumberOption* number_option(std::string_view arg) {
  for (const NumberOption& o : number_options) {
    if (arg == o.name || (starts_with(arg, o.name) && arg.size() > o.name.size() && arg[o.name.size()] == '='))
      return &o;
  }
  return nullptr;
}

// What --help adds to the -h text.
void show_long_options() {
  std::fprintf(stderr,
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
               "     --            => every later argument is a file name\n");
}

}  // namespace

std::string analyse_invocation_name(std::string_view argument0, Settings& settings) {
  std::string_view name = argument0.substr(0, argument0.find(' '));
  name = base_name(name);
  name = name.substr(0, name.find('.'));
  platform::set_binary_mode();
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (starts_with(lower, "unvoss")) {
    settings.do_decomp = true;
  } else if (starts_with(lower, "vout")) {
    settings.keep_input = true;
    settings.do_decomp = true;
    settings.to_stdout = true;
  }
  return lower;
}

void show_help(const Run& p, bool short_form) {
  const Settings& s = p.settings;
  std::fprintf(stderr,
               "Usage: %s [-cCdf?hkKvV][-b maxbits][-Iinpath][-Ooutpath][filenames...]\n",
               p.program_name.c_str());
  if (short_form) return;
  std::fprintf(stderr, "Argument Processing..case is significant:\n");
  std::fprintf(stderr, "     MUST use '-' for switch character\nAll flags are optional.\n");
  std::fprintf(stderr, "     -V => print Version\n");
  std::fprintf(stderr, "     -d => do_decomp default = %s\n", on_off(s.do_decomp));
  std::fprintf(stderr, "     -v => verbose\n");
  std::fprintf(stderr, "     -f => force overwrite of output file default = %s\n", on_off(s.force));
  std::fprintf(stderr, "     -n => no header: useful to uncompress old files\n");
  std::fprintf(stderr, "     -c => cat all output to stdout default = %s\n", on_off(s.to_stdout));
  std::fprintf(stderr, "     -C => generate output compatible with vossel 2.0.\n");
  const char* keep = "keep";
  const char* kill = "kill (erase)";
  std::fprintf(stderr, "     -k => %s input file, default == %s\n", s.keep_input ? kill : keep,
               s.keep_input ? keep : kill);
  std::fprintf(stderr, "     -K => %s output file on error, default == %s\n",
               s.keep_output_on_error ? kill : keep, s.keep_output_on_error ? keep : kill);
  std::fprintf(stderr, "     -b maxbits  => default == %d bits, max == %d bits\n", s.maxbits,
               vossel::max_bits);
  std::fprintf(stderr, "     -I pathname => infile path  == %s\n", s.in_path.c_str());
  std::fprintf(stderr, "     -O pathname => outfile path == %s\n", s.out_path.c_str());
  std::fprintf(stderr, "     -? -h => help usage.\n");
}

void show_version() {
  std::fprintf(stderr, "%s\nOptions: MsDos MAXBITS = %d\n", version_text, vossel::max_bits);
}

std::optional<int> read_options(int argc, const char* const* argv, Run& p) {
  Settings& s = p.settings;
  bool options_ended = false;  // after "--" every argument is a file name
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_ended || arg.empty() || arg[0] != '-') {
      p.file_list.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help") {
      show_help(p, false);
      show_long_options();
      return 0;
    }
    if (arg == "--version") {
      show_version();
      return 0;
    }
    if (const NumberOption* number = number_option(arg)) {
      // The value follows the '=', or else is the whole next argument,
      // whatever it begins with, as for the value letters.
      std::string_view value;
      if (arg.size() > number->name.size()) {
        value = arg.substr(number->name.size() + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        std::fprintf(stderr, "Missing number of %s\n", number->what);
        show_help(p, true);
        return 1;
      }
      const std::optional<unsigned> n = parse_number(value);
      if (!n) {
        std::fprintf(stderr, "%s : Bad number of %s: '%.*s'\n", p.program_name.c_str(), number->what,
                     static_cast<int>(value.size()), value.data());
        show_help(p, true);
        return 1;
      }
      s.*(number->setting) = *n;  // the last one given wins
      continue;
    }
    if (arg == "--recursive") {
      s.recursive = true;
      continue;
    }
    if (arg == "--test" || arg == "--list") {
      s.action = arg == "--test" ? Settings::Action::test : Settings::Action::list;
      continue;
    }
    if (arg == "--progress") {
      s.progress = true;
      continue;
    }
    if (arg == "--synchronous") {
      s.synchronous = true;
      continue;
    }
    // Any other argument, other long names too, is a group of letters; the
    // second '-' of a long name is then an unknown flag.
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const char letter = arg[j];
      if (letter == 'b' || letter == 'I' || letter == 'O') {
        // A value letter takes the rest of this argument, or else the whole
        // next one, whatever it begins with.
        std::string_view value;
        if (j + 1 < arg.size()) {
          value = arg.substr(j + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          std::fprintf(stderr, "%s", letter == 'b'   ? "Missing maxbits\n"
                                     : letter == 'I' ? "Missing in_path name\n"
                                                     : "Missing out_path name\n");
          show_help(p, true);
          return 1;
        }
        if (letter == 'b') {
          s.maxbits = parse_maxbits(value);
        } else if (letter == 'I') {
          s.in_path = value;
          complete_in_path(s.in_path);
        } else {
          s.out_path = value;
          complete_out_path(s.out_path);
        }
        break;  // the rest of the argument was the value
      }
      switch (letter) {
        case 'c':
          s.to_stdout = true;
          s.keep_input = true;
          break;
        case 'C': s.block_mode = false; break;
        case 'd': s.do_decomp = true; break;
        case 'f':
          s.overwrite = true;
          s.force = true;
          break;
        case 'h':
        case 'H':
        case '?':
          show_help(p, false);
          return 0;
        case 'k': s.keep_input = !s.keep_input; break;
        case 'K': s.keep_output_on_error = true; break;
        case 'n': s.no_header = true; break;
        case 'q': s.verbose = false; break;
        case 'v': s.verbose = true; break;
        case 'V': show_version(); break;
        default:
          std::fprintf(stderr, "%s : Unknown flag: '%c'\n", p.program_name.c_str(), letter);
          show_help(p, true);
          return 1;
      }
    }
  }
  return std::nullopt;
}

}  // namespace vossel::driver
