// The walk of --recursive: the names of the command line in turn, each
// folder among them descended depth first, its entries sorted by name
// (byte order) so that runs and their messages are reproducible. A folder
// is read when the walk reaches it, so only the sorted listing of each
// folder on the way down is held at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "naming.h"
#include "platform/platform.h"
#include "state.h"

namespace vossel::driver {

// One step of the walk: a name to convert, or a folder that could not be
// read.
struct WalkItem {
  // A name of the command line as it was given (the -I prefix and the
  // suffix are still to be applied), or a path found in a folder, to be
  // used as it is.
  std::string path;
  bool in_tree = false;  // found in a folder, not given on the command line
  int error = 0;         // nonzero: `path` is a folder that could not be read, for this error
};

// Yields the items in order. Without --recursive, every name of the
// command line as it is. With it, a name whose prefixed_name() is a folder
// (links followed) is replaced by what that folder holds: its regular
// files and (for their message) its other non-regular files, and what its
// folders hold in turn. Symbolic links in a folder are not followed and
// are left out; when decompressing, so are the files without the suffix.
class NameWalker {
 public:
  NameWalker(const std::vector<std::string>& names, const Settings& settings)
      : names_(names), settings_(settings) {}

  // The next item, or nothing at the end of the walk.
  std::optional<WalkItem> next();

 private:
  struct Level {
    std::string folder;
    std::vector<platform::FolderEntry> entries;  // sorted
    std::size_t next = 0;
  };
  // Reads `folder` and makes it the level the walk goes on in; the error
  // item for it when it cannot be read.
  std::optional<WalkItem> enter(std::string folder, bool follow_link);

  const std::vector<std::string>& names_;
  const Settings& settings_;
  std::size_t next_name_ = 0;
  std::vector<Level> levels_;
};

// `folder` and `entry` joined with the style's separator (none added after
// a folder that ends in one of its separators).
std::string joined_path(const std::string& folder, const std::string& entry,
                        const PathStyle& style = native_paths);

// The name to open for the item: a command line name's make_in_name(), a
// path found in a folder as it is.
std::string walk_in_name(const WalkItem& item, const Settings& settings, char& saved_ext_char,
                         const PathStyle& style = native_paths);

// The output for the item's input `in_name`: make_out_name(), in the -O
// folder when there is one; for a path found in a folder without -O,
// beside its input in that folder.
std::string walk_out_name(const WalkItem& item, const std::string& in_name,
                          const Settings& settings, char& saved_ext_char,
                          const PathStyle& style = native_paths);

// For an item that is a folder which could not be read: reports it as the
// system error for its name and counts it as a refused input; true then.
bool refused_folder(FileJob& f, const WalkItem& item);

}  // namespace vossel::driver
