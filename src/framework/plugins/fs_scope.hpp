// The file-system scope: which paths the page may touch. Every path is made absolute and
// canonical (symbolic links resolved, "." and ".." gone) before it is compared with the scope.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace pelimo::framework {

struct FsScopeEntry {
  std::string directory;
  bool includes_itself;  // the directory itself, not only what is below it
};

/** The directories the page may read (and create folders in). Below a scope directory, a hidden
 *  component (a name beginning with ".") is refused: that is where keys and settings live. */
class FsScope {
 public:
  FsScope() = default;
  explicit FsScope(const std::vector<FsScopeEntry>& entries);

  /** The canonical form of `path` if it lies in the scope; otherwise an error naming the path. */
  Result<std::string> check(const std::string& path) const;

 private:
  std::vector<FsScopeEntry> entries_;  // canonical directories
};

/**
 * The files the user chose in the save dialog during this run. The page never writes anywhere
 * else: a path the dialog returned may be written once, and afterwards only be revealed in its
 * folder. Paths with a hidden component are never granted, so that a page cannot steer the
 * dialog into ~/.config/autostart or similar places. Shared by the dialog, file-system and opener
 * plug-ins; used from the main thread, guarded all the same.
 */
class SaveGrants {
 public:
  /** Records a path the save dialog returned; answers its canonical form, or why it is refused. */
  Result<std::string> grant(const std::string& path);
  /** Uses up the grant of `path` for one write; answers the canonical path to write. */
  Result<std::string> take_for_write(const std::string& path);
  /** The canonical form of `path` when the page saved it during this run. */
  Result<std::string> saved(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> writable_;
  std::set<std::string> saved_;
};

/** The canonical absolute form of a path: symbolic links of the existing part resolved, the part
 *  that does not exist yet appended as written. Relative paths and "." or ".." in a part that does
 *  not exist are refused. */
Result<std::string> canonical_path(const std::string& path);

/** Whether a component of the absolute `path` (its root excluded) begins with ".". */
bool has_hidden_component(const std::string& path);

}  // namespace pelimo::framework
