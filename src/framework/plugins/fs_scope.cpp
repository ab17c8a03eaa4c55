#include "framework/plugins/fs_scope.hpp"

#include <filesystem>
#include <system_error>

namespace pelimo::framework {
namespace fs = std::filesystem;

Result<std::string> canonical_path(const std::string& text) {
  if (text.empty()) return fail("empty path");
  if (text.find('\0') != std::string::npos) return fail("path contains a NUL character");
  const fs::path path(text);
  if (!path.is_absolute()) return fail("path is not absolute: " + text);
  // Walk up to the deepest part that exists, resolve it, then add the rest as written.
  fs::path existing = path;
  std::vector<fs::path> rest;
  std::error_code error;
  while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_relative_path()) {
    rest.push_back(existing.filename());
    existing = existing.parent_path();
  }
  // A dangling symbolic link exists itself but points nowhere: canonical() would fail on it.
  fs::path resolved = fs::canonical(existing, error);
  if (error) return fail("cannot resolve path: " + text);
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
    if (*it == "." || *it == ".." || it->empty()) return fail("path is not canonical: " + text);
    resolved /= *it;
  }
  return resolved.string();
}

bool has_hidden_component(const std::string& path) {
  for (const auto& part : fs::path(path).relative_path()) {
    if (part.native().starts_with('.')) return true;
  }
  return false;
}

FsScope::FsScope(const std::vector<FsScopeEntry>& entries) {
  for (const auto& entry : entries) {
    // Scope directories are compared in canonical form too (e.g. a temporary directory behind a
    // symbolic link); one that cannot be resolved is kept as written.
    auto canonical = canonical_path(entry.directory);
    entries_.push_back({canonical ? canonical.value() : entry.directory, entry.includes_itself});
  }
}

Result<std::string> FsScope::check(const std::string& path) const {
  auto canonical = canonical_path(path);
  if (!canonical) return fail("path is outside the allowed scope: " + path);
  const fs::path candidate(canonical.value());
  for (const auto& entry : entries_) {
    const fs::path directory(entry.directory);
    if (candidate == directory) {
      if (entry.includes_itself) return canonical;
      continue;
    }
    const auto relative = candidate.lexically_relative(directory);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") continue;
    // The scope's own directories may sit below hidden folders (~/.local/share/<id>); below them
    // nothing hidden is the page's business.
    if (has_hidden_component("/" + relative.string())) return fail("path is a hidden file or folder: " + path);
    return canonical;
  }
  return fail("path is outside the allowed scope: " + path);
}

Result<std::string> SaveGrants::grant(const std::string& path) {
  auto canonical = canonical_path(path);
  if (!canonical) return canonical.error();
  if (has_hidden_component(*canonical)) return fail("cannot save into a hidden file or folder: " + path);
  const std::lock_guard lock(mutex_);
  writable_.insert(*canonical);
  return canonical;
}

Result<std::string> SaveGrants::take_for_write(const std::string& path) {
  auto canonical = canonical_path(path);
  const std::lock_guard lock(mutex_);
  // A grant is spent by its write: a page that keeps a path cannot overwrite the file later.
  if (!canonical || writable_.erase(*canonical) == 0) {
    return fail("path was not chosen in the save dialog: " + path);
  }
  saved_.insert(*canonical);
  return canonical;
}

Result<std::string> SaveGrants::saved(const std::string& path) const {
  auto canonical = canonical_path(path);
  const std::lock_guard lock(mutex_);
  if (!canonical || !saved_.contains(*canonical)) return fail("path was not saved by the application: " + path);
  return canonical;
}

}  // namespace pelimo::framework
