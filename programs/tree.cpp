/*
 * Walks the names with an explicit stack of folder listings instead of recursion. next() works on
 * the deepest listing until it runs out, and takes another command line name only when the stack
 * is empty; enter() is what pushes a listing. An item with an error holds a folder path with
 * in_tree false, so refused_folder() has to turn it away before walk_in_name() would treat it as a
 * command line name. The name walk_in_name() gives is then the in_name of walk_out_name().
 */
#include "tree.h"

#include <algorithm>
#include <utility>

namespace vossel::driver {

namespace {

bool by_name(const platform::FolderEntry& a, const platform::FolderEntry& b) {
  // std::string compares its characters as unsigned bytes.
  return a.name < b.name;
}

}  // namespace

std::optional<WalkItem> NameWalker::next() {
  for (;;) {
    if (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.entries.size()) {
        levels_.pop_back();
        continue;
      }
      // The position moves on before enter() runs: its push_back may reallocate levels_ and leave
      // `level` dangling, and the parent must resume after this folder.
      const platform::FolderEntry& entry = level.entries[level.next++];
      std::string path = joined_path(level.folder, entry.name);
      switch (entry.kind) {
        case platform::FolderEntry::Kind::folder:
          if (std::optional<WalkItem> refused = enter(std::move(path), false)) return refused;
          continue;
        case platform::FolderEntry::Kind::link:
          continue;
        case platform::FolderEntry::Kind::regular:
        case platform::FolderEntry::Kind::other:
          // Compressing takes every file: one with the suffix is left alone
          // by the conversion, with its message under -v.
          if (settings_.do_decomp && !has_z_suffix(entry.name)) continue;
          return WalkItem{std::move(path), true, 0};
      }
      continue;
    }
    if (next_name_ == names_.size()) return std::nullopt;
    const std::string& name = names_[next_name_++];
    if (settings_.recursive) {
      // A folder is looked for before the suffix is added to the name.
      std::string folder = prefixed_name(name, settings_);
      platform::FileStatus status;
      // A name whose status cannot be read is no error here: it falls through and is returned as
      // given.
      if (platform::name_status(folder, status) == 0 && status.directory) {
        if (std::optional<WalkItem> refused = enter(std::move(folder), true)) return refused;
        continue;
      }
    }
    return WalkItem{name, false, 0};
  }
}

std::optional<WalkItem> NameWalker::enter(std::string folder, bool follow_link) {
  Level level;
  // The level stays local until the listing succeeds, so a refused folder leaves the stack as it
  // was and the walk goes on with its siblings.
  if (const int error = platform::list_folder(folder, follow_link, level.entries); error != 0)
    return WalkItem{std::move(folder), false, error};
  std::sort(level.entries.begin(), level.entries.end(), by_name);
  level.folder = std::move(folder);
  levels_.push_back(std::move(level));
  return std::nullopt;
}

std::string joined_path(const std::string& folder, const std::string& entry,
                        const PathStyle& style) {
  std::string path = folder;
  // An empty folder gets no separator, which would turn a relative entry into a path from the
  // root.
  if (!path.empty() && style.separators.find(path.back()) == std::string_view::npos)
    path += style.separator;
  return path + entry;
}

std::string walk_in_name(const WalkItem& item, const Settings& settings, char& saved_ext_char,
                         const PathStyle& style) {
  return item.in_tree ? item.path : make_in_name(item.path, settings, saved_ext_char, style);
}

std::string walk_out_name(const WalkItem& item, const std::string& in_name,
                          const Settings& settings, char& saved_ext_char,
                          const PathStyle& style) {
  std::string name = make_out_name(in_name, settings, saved_ext_char, style);
  // Puts back the folder part of in_name: for "d/sub/f" with base name "f", the first 7 - 1 = 6
  // characters, "d/sub/".
  if (item.in_tree && settings.out_path.empty())
    name.insert(0, in_name, 0, in_name.size() - base_name(in_name, style).size());
  return name;
}

bool refused_folder(FileJob& f, const WalkItem& item) {
  if (item.error == 0) return false;
  f.messages.system_error(item.path, item.error);
  f.input_refused = true;
  return true;
}

}  // namespace vossel::driver
