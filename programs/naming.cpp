/*
 * Builds input and output names as plain text, without touching the file system. When
 * decompressing, make_in_name() may replace an extension letter with Z and save it in
 * saved_ext_char, which make_out_name() then needs to restore the name: REPORT.TXT is opened as
 * REPORT.TXZ and written as REPORT.TXT. The caller holds that character between the two calls, and
 * zero means none was saved.
 */
#include "naming.h"

namespace vossel::driver {

std::string_view base_name(std::string_view name, const PathStyle& style) {
  const std::size_t last = name.find_last_of(style.separators);
  return last == std::string_view::npos ? name : name.substr(last + 1);
}

bool has_z_suffix(std::string_view name) {
  return !name.empty() && (name.back() == 'z' || name.back() == 'Z');
}

// Writes saved_ext_char only when a letter is replaced; otherwise the caller's earlier value
// stays.
void add_z_suffix(std::string& name, char& saved_ext_char, const PathStyle& style) {
  const std::size_t base = name.size() - base_name(name, style).size();
  // The first dot counts, not the last: a.tar.gz saves the r and becomes a.taZ.gz.
  const std::size_t dot = name.find('.', base);
  if (dot == std::string::npos) {
    name += ".Z";
  } else if (name.size() - dot - 1 >= 3) {
    saved_ext_char = name[dot + 3];
    name[dot + 3] = 'Z';
  } else {
    name += 'Z';
  }
}

void strip_z_suffix(std::string& name, char saved_ext_char, const PathStyle& style) {
  if (name.empty()) return;
  const bool z = has_z_suffix(name);
  if (z && saved_ext_char != 0) {
    name.back() = saved_ext_char;
    return;
  }
  name.pop_back();
  // A name of just Z is empty by now, and back() needs a character.
  if (z && style.drop_dot_before_z && !name.empty() && name.back() == '.') name.pop_back();
}

std::string prefixed_name(std::string_view argument, const Settings& settings,
                          const PathStyle& style) {
  return settings.in_path.empty() ? std::string(argument)
                                  : settings.in_path + std::string(base_name(argument, style));
}

std::string make_in_name(std::string_view argument, const Settings& settings,
                         char& saved_ext_char, const PathStyle& style) {
  std::string name = prefixed_name(argument, settings, style);
  if (settings.do_decomp && !has_z_suffix(name)) add_z_suffix(name, saved_ext_char, style);
  return name;
}

std::string make_out_name(std::string_view in_name, const Settings& settings,
                          char& saved_ext_char, const PathStyle& style) {
  // The input's folder is dropped: with no out_path, dir/a.txt compresses to a.txZ in the current
  // folder.
  std::string name = settings.out_path + std::string(base_name(in_name, style));
  if (settings.do_decomp) {
    strip_z_suffix(name, saved_ext_char, style);
  } else {
    add_z_suffix(name, saved_ext_char, style);
  }
  return name;
}

namespace {
void complete_path(std::string& path, std::string_view accepted_ends, char separator) {
  // A separator added to an empty prefix would turn it into the root folder.
  if (!path.empty() && accepted_ends.find(path.back()) == std::string_view::npos)
    path += separator;
}
}  // namespace

void complete_in_path(std::string& path, const PathStyle& style) {
  complete_path(path, style.in_path_ends, style.separator);
}

void complete_out_path(std::string& path, const PathStyle& style) {
  complete_path(path, style.out_path_ends, style.separator);
}

}  // namespace vossel::driver
