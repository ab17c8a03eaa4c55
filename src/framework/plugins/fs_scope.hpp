// The file-system scope: which paths the page may touch. Every path is made absolute and
// canonical (symbolic links resolved, "." and ".." gone) before it is compared with the scope.
#pragma once

#include <string>
#include <vector>

#include "framework/result.hpp"

namespace pelimo::framework {

struct FsScopeEntry {
  std::string directory;
  bool includes_itself;  // the directory itself, not only what is below it
};

class FsScope {
 public:
  FsScope() = default;
  explicit FsScope(std::vector<FsScopeEntry> entries);

  /** The canonical form of `path` if it lies in the scope; otherwise an error naming the path. */
  Result<std::string> check(const std::string& path) const;

 private:
  std::vector<FsScopeEntry> entries_;  // canonical directories
};

/** The canonical absolute form of a path: symbolic links of the existing part resolved, the part
 *  that does not exist yet appended as written. Relative paths and "." or ".." in a part that does
 *  not exist are refused. */
Result<std::string> canonical_path(const std::string& path);

}  // namespace pelimo::framework
