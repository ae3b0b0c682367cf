// The invocation name and the option reader on arbitrary arguments.
//
// The input is split at NUL bytes into argument strings (at most kMaxArgs);
// the first is argument 0. A small model of the option rules, written from
// the rules rather than from the reader, runs over the same arguments; the
// settings, the file list and the outcome (go on, exit 0, exit 1) of both
// must agree.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "naming.h"
#include "options.h"
#include "state.h"

namespace {

using namespace vossel;
using namespace vossel::driver;
// The command's settings, not the library's.
using vossel::driver::Settings;

constexpr std::size_t kMaxArgs = 64;

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Argument 0: cut at the first blank, the part after the last separator, cut
// at the first dot, lower case; "unvoss" decompresses, "vout" decompresses
// to standard output and keeps the input.
std::string model_name(const std::string& arg0, Settings& s) {
  std::string name = arg0.substr(0, arg0.find(' '));
  const std::size_t sep = name.find_last_of(driver::native_paths.separators);
  if (sep != std::string::npos) name = name.substr(sep + 1);
  name = name.substr(0, name.find('.'));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  if (starts_with(name, "unvoss")) {
    s.do_decomp = true;
  } else if (starts_with(name, "vout")) {
    s.do_decomp = s.to_stdout = s.keep_input = true;
  }
  return name;
}

// Decimal after blanks and tabs, optional sign, wrapped to 16 bits.
std::int16_t model_maxbits(const std::string& v) {
  std::size_t i = v.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  long long sign = 1;
  if (v[i] == '+' || v[i] == '-') sign = v[i++] == '-' ? -1 : 1;
  long long value = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) value = (value * 10 + (v[i] - '0')) % 65536;
  value = ((sign * value) % 65536 + 65536) % 65536;
  return static_cast<std::int16_t>(value >= 32768 ? value - 65536 : value);
}

// The value of --threads: one or more decimal digits and nothing else, at
// most the largest unsigned value.
std::optional<unsigned> model_threads(const std::string& v) {
  if (v.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT_MAX) return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

std::string with_end(std::string path, std::string_view accepted) {
  if (!path.empty() && accepted.find(path.back()) == std::string_view::npos)
    path += driver::native_paths.separator;
  return path;
}

struct Model {
  Settings s;
  std::vector<std::string> files;
  std::optional<int> exit;
};

// The options after argument 0, applied to the settings the name left.
Model model_options(const std::vector<std::string>& args, const Settings& start) {
  Model m;
  m.s = start;
  bool ended = false;
  for (std::size_t i = 1; i < args.size() && !m.exit; ++i) {
    const std::string& arg = args[i];
    if (ended || arg.empty() || arg[0] != '-') {
      m.files.push_back(arg);
      continue;
    }
    // The long options; "--" ends the options, and any other "--name" is
    // read as letters below (the second '-' is unknown).
    if (arg == "--") {
      ended = true;
      continue;
    }
    if (arg == "--help" || arg == "--version") {
      m.exit = 0;
      continue;
    }
    bool numbered = false;
    for (const auto& [name, setting] : {std::pair{std::string("--threads"), &Settings::threads},
                                        std::pair{std::string("--jobs"), &Settings::jobs}}) {
      if (!starts_with(arg, name.c_str()) || (arg.size() != name.size() && arg[name.size()] != '=')) continue;
      numbered = true;
      std::optional<std::string> value;
      if (arg.size() > name.size()) {
        value = arg.substr(name.size() + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      }
      const std::optional<unsigned> number = value ? model_threads(*value) : std::nullopt;
      if (number) {
        m.s.*setting = number;
      } else {
        m.exit = 1;
      }
    }
    if (numbered) continue;
    if (arg == "--recursive") {
      m.s.recursive = true;
      continue;
    }
    if (arg == "--test" || arg == "--list") {
      m.s.action = arg == "--test" ? Settings::Action::test : Settings::Action::list;
      continue;
    }
    if (arg == "--progress" || arg == "--synchronous") {
      (arg == "--progress" ? m.s.progress : m.s.synchronous) = true;
      continue;
    }
    for (std::size_t j = 1; j < arg.size() && !m.exit; ++j) {
      const char letter = arg[j];
      if (letter == 'b' || letter == 'I' || letter == 'O') {
        std::string value;
        if (j + 1 < arg.size()) {
          value = arg.substr(j + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          m.exit = 1;
          break;
        }
        if (letter == 'b') m.s.maxbits = model_maxbits(value);
        if (letter == 'I') m.s.in_path = with_end(value, driver::native_paths.in_path_ends);
        if (letter == 'O') m.s.out_path = with_end(value, driver::native_paths.out_path_ends);
        break;
      }
      switch (letter) {
        case 'c': m.s.to_stdout = m.s.keep_input = true; break;
        case 'C': m.s.block_mode = 0; break;
        case 'd': m.s.do_decomp = true; break;
        case 'f': m.s.overwrite = m.s.force = true; break;
        case 'h': case 'H': case '?': m.exit = 0; break;
        case 'k': m.s.keep_input = !m.s.keep_input; break;
        case 'K': m.s.keep_output_on_error = true; break;
        case 'n': m.s.no_header = true; break;
        case 'q': m.s.verbose = false; break;
        case 'v': m.s.verbose = true; break;
        case 'V': break;
        default: m.exit = 1; break;
      }
    }
  }
  return m;
}

bool same(const Settings& a, const Settings& b) {
  return a.do_decomp == b.do_decomp && a.to_stdout == b.to_stdout && a.overwrite == b.overwrite &&
         a.force == b.force && a.keep_input == b.keep_input &&
         a.keep_output_on_error == b.keep_output_on_error && a.no_header == b.no_header &&
         a.block_mode == b.block_mode && a.verbose == b.verbose && a.maxbits == b.maxbits &&
         a.in_path == b.in_path && a.out_path == b.out_path && a.threads == b.threads &&
         a.jobs == b.jobs && a.recursive == b.recursive && a.action == b.action &&
         a.progress == b.progress && a.synchronous == b.synchronous;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) {
      args.back() += static_cast<char>(bytes[i]);
    } else if (args.size() < kMaxArgs) {
      args.emplace_back();
    } else {
      break;
    }
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  // One Run per input: the reader adds to its file list and settings.
  auto p = std::make_unique<driver::Run>();
  p->program_name = analyse_invocation_name(args[0], p->settings);
  driver::Settings from_name;
  FUZZ_CHECK(p->program_name == model_name(args[0], from_name));
  FUZZ_CHECK(same(p->settings, from_name));

  const std::optional<int> exit = read_options(static_cast<int>(args.size()), argv.data(), *p);
  const Model expected = model_options(args, from_name);
  FUZZ_CHECK(exit == expected.exit);
  FUZZ_CHECK(p->file_list == expected.files);
  FUZZ_CHECK(same(p->settings, expected.s));
  return 0;
}
