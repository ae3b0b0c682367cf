// File naming: the suffix letter Z fitted into an 8.3-style extension, and
// the directory prefixes of -I and -O. Pure text operations, parameterised
// by the path style so that both styles can be exercised on any platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "state.h"

namespace vossel::driver {

// How the platform writes paths. base_name() splits at any of `separators`;
// a directory prefix given with -I gets `separator` appended unless it ends
// in one of `in_path_ends`, one given with -O unless it ends in one of
// `out_path_ends`. DOS file systems ignore a dot at the end of a name, so
// NOTES.Z decompresses to NOTES. and that is NOTES; elsewhere the dot
// before a removed Z has to go as well (`drop_dot_before_z`).
struct PathStyle {
  char separator;
  std::string_view separators;
  std::string_view in_path_ends;
  std::string_view out_path_ends;
  bool drop_dot_before_z;
};

inline constexpr PathStyle posix_paths{'/', "/", "/", "/", true};
inline constexpr PathStyle dos_paths{'\\', "\\/:", "\\/", "\\", false};
#ifdef _WIN32
inline constexpr const PathStyle& native_paths = dos_paths;
#else
inline constexpr const PathStyle& native_paths = posix_paths;
#endif


// The part of `name` after its last separator (all of it when there is none).
std::string_view base_name(std::string_view name,
                           const PathStyle& style = native_paths);

// True when the last character is z or Z.
bool has_z_suffix(std::string_view name);

// NOTES -> NOTES.Z, A.C -> A.CZ, REPORT.TXT -> REPORT.TXZ (T saved),
// a.text -> a.teZt (x saved). Only a dot in the base name counts.
void add_z_suffix(std::string& name, char& saved_ext_char,
                  const PathStyle& style = native_paths);

// Puts saved_ext_char back in place of a final z/Z, or else drops the last
// character (and, where the style says so, a dot that a dropped Z leaves at
// the end).
void strip_z_suffix(std::string& name, char saved_ext_char,
                    const PathStyle& style = native_paths);

// The name a file-name argument stands for: with in_path, in_path and the
// argument's base name; without, the argument.
std::string prefixed_name(std::string_view argument, const Settings& settings,
                          const PathStyle& style = native_paths);

// The name to open for a file-name argument: its prefixed_name(); when
// decompressing, with the suffix letter added unless it is there.
std::string make_in_name(std::string_view argument, const Settings& settings,
                         char& saved_ext_char,
                         const PathStyle& style = native_paths);

// The output for in_name: out_path and in_name's base name, with the suffix
// added (compressing) or taken off (decompressing).
std::string make_out_name(std::string_view in_name, const Settings& settings,
                          char& saved_ext_char,
                          const PathStyle& style = native_paths);

// Appends the style's separator to a -I or -O value that does not already
// end in one it accepts there. An empty value stays empty.
void complete_in_path(std::string& path, const PathStyle& style = native_paths);
void complete_out_path(std::string& path, const PathStyle& style = native_paths);

}  // namespace vossel::driver
