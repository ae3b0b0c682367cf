// The naming functions on arbitrary names and directory prefixes, in both
// path styles.
//
// Control byte: bit 0 the DOS style (else POSIX), bit 1 decompressing, bit 2
// an -I value given, bit 3 an -O value given. The rest is split at NUL bytes
// into the file-name argument, the -I value and the -O value (a fourth part,
// which older seeds carry, is ignored).
//
// Checked against the naming rules: what base_name gives; how the suffix
// goes on (".Z", a Z appended to a short extension, or the third extension
// character replaced and saved) and comes off again; the completed prefixes; the names make_in_name and
// make_out_name build; and the round trips the rules promise: a name with
// no extension or with a three-letter one comes back from its compressed
// name, and decompressing by the plain name restores it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "naming.h"
#include "state.h"
#include "fuzz_support.h"
#include "platform/platform.h"

namespace {

using namespace vossel;
using namespace vossel::driver;
using driver::PathStyle;

bool is_z(char c) { return c == 'z' || c == 'Z'; }

// Where the base name starts: after the last separator, found by hand.
std::size_t base_start(std::string_view name, const PathStyle& style) {
  for (std::size_t i = name.size(); i > 0; --i)
    if (style.separators.find(name[i - 1]) != std::string_view::npos) return i;
  return 0;
}

// The first dot of the base name and the length of what follows it.
std::optional<std::size_t> extension_dot(std::string_view name, const PathStyle& style) {
  const std::size_t dot = name.find('.', base_start(name, style));
  if (dot == std::string_view::npos) return std::nullopt;
  return dot;
}

void check_add(const std::string& name, const PathStyle& style) {
  std::string added = name;
  char saved = 0;
  add_z_suffix(added, saved, style);
  const auto dot = extension_dot(name, style);
  if (!dot) {
    FUZZ_CHECK(added == name + ".Z");
    FUZZ_CHECK(saved == 0);
  } else if (name.size() - *dot - 1 < 3) {
    FUZZ_CHECK(added == name + "Z");
    FUZZ_CHECK(saved == 0);
  } else {
    std::string expected = name;
    expected[*dot + 3] = 'Z';
    FUZZ_CHECK(added == expected);
    FUZZ_CHECK(saved == name[*dot + 3]);
  }

  // Off again with what was saved.
  std::string back = added;
  strip_z_suffix(back, saved, style);
  const std::size_t ext = dot ? name.size() - *dot - 1 : 0;
  if (!dot) {
    FUZZ_CHECK(back == (style.drop_dot_before_z ? name : name + "."));
  } else if (ext < 3) {
    // The Z is dropped, and in the POSIX style a dot it leaves at the end.
    std::string expected = name;
    if (style.drop_dot_before_z && !expected.empty() && expected.back() == '.') expected.pop_back();
    FUZZ_CHECK(back == expected);
  } else if (ext == 3) {
    FUZZ_CHECK(back == name);  // the saved character is put back
  } else {
    // The Z sits inside a longer extension: the last character goes, or is
    // replaced by the saved one when it is a z itself.
    std::string expected = added;
    if (is_z(expected.back()) && saved != 0) {
      expected.back() = saved;
    } else {
      expected.pop_back();
    }
    FUZZ_CHECK(back == expected);
  }
}

void check_strip(const std::string& name, char saved, const PathStyle& style) {
  std::string s = name;
  strip_z_suffix(s, saved, style);
  if (name.empty()) return;  // nothing to take off: any result of the caller's choice
  if (is_z(name.back()) && saved != 0) {
    FUZZ_CHECK(s == name.substr(0, name.size() - 1) + saved);
  } else if (is_z(name.back()) && style.drop_dot_before_z && name.size() >= 2 &&
             name[name.size() - 2] == '.') {
    FUZZ_CHECK(s == name.substr(0, name.size() - 2));
  } else {
    FUZZ_CHECK(s == name.substr(0, name.size() - 1));
  }
}

void check_path(const std::string& value, const PathStyle& style, bool in) {
  std::string path = value;
  if (in) {
    complete_in_path(path, style);
  } else {
    complete_out_path(path, style);
  }
  const std::string_view ends = in ? style.in_path_ends : style.out_path_ends;
  if (value.empty()) {
    FUZZ_CHECK(path.empty());
  } else if (ends.find(value.back()) != std::string_view::npos) {
    FUZZ_CHECK(path == value);
  } else {
    FUZZ_CHECK(path == value + style.separator);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Controls controls(std::span(bytes, size));
  const std::uint8_t c = controls.take();
  std::vector<std::string> parts(1);
  for (const std::uint8_t b : controls.rest()) {
    if (b == 0) {
      if (parts.size() == 4) break;
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(b);
    }
  }
  parts.resize(4);
  const std::string& argument = parts[0];
  const PathStyle& style = (c & 1) ? driver::dos_paths : driver::posix_paths;

  // base_name.
  const std::string_view base = base_name(argument, style);
  FUZZ_CHECK(base == std::string_view(argument).substr(base_start(argument, style)));
  FUZZ_CHECK(base.data() + base.size() == argument.data() + argument.size());

  check_add(argument, style);
  check_add(std::string(base), style);
  for (const char saved : {'\0', 'T', 'z'}) check_strip(argument, saved, style);
  check_path(parts[1], style, true);
  check_path(parts[2], style, false);

  // make_in_name and make_out_name.
  driver::Settings settings;
  settings.do_decomp = (c & 2) != 0;
  if (c & 4) {
    settings.in_path = parts[1];
    complete_in_path(settings.in_path, style);
  }
  if (c & 8) {
    settings.out_path = parts[2];
    complete_out_path(settings.out_path, style);
  }
  char saved = 0;
  const std::string in_name = make_in_name(argument, settings, saved, style);
  std::string expected_in =
      settings.in_path.empty() ? argument : settings.in_path + std::string(base);
  char expected_saved = 0;
  if (settings.do_decomp && !has_z_suffix(expected_in)) add_z_suffix(expected_in, expected_saved, style);
  FUZZ_CHECK(in_name == expected_in);
  FUZZ_CHECK(saved == expected_saved);

  const std::string out_name = make_out_name(in_name, settings, saved, style);
  std::string expected_out = settings.out_path + std::string(base_name(in_name, style));
  if (settings.do_decomp) {
    strip_z_suffix(expected_out, expected_saved, style);
  } else {
    add_z_suffix(expected_out, expected_saved, style);
  }
  FUZZ_CHECK(out_name == expected_out);
  FUZZ_CHECK(out_name.compare(0, settings.out_path.size(), settings.out_path) == 0);

  // Decompressing by the plain name: a three-letter extension comes back
  // whole; a name without a dot comes back in the POSIX style.
  if (settings.do_decomp && settings.in_path.empty() && settings.out_path.empty() &&
      !has_z_suffix(argument)) {
    const auto dot = extension_dot(argument, style);
    if ((dot && argument.size() - *dot - 1 == 3) || (!dot && style.drop_dot_before_z))
      FUZZ_CHECK(out_name == base);
  }
  return 0;
}
