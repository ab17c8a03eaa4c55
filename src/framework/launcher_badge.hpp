// The count on the application's launcher icon, announced with the launcher-entry signal that
// docks and task bars listen to (com.canonical.Unity.LauncherEntry).
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "framework/glib_ptr.hpp"
#include "framework/result.hpp"

namespace pelimo::framework {

class LauncherBadge {
 public:
  /// `desktop_id` is the application's desktop-file id without ".desktop".
  LauncherBadge(GObjectPtr<GDBusConnection> bus, const std::string& desktop_id);

  /// Shows `count` on the icon; 0 hides the badge.
  Result<void> set(std::uint64_t count);

  const std::string& app_uri() const { return app_uri_; }

 private:
  GObjectPtr<GDBusConnection> bus_;
  std::string app_uri_;
  std::string object_path_;
};

}  // namespace pelimo::framework
