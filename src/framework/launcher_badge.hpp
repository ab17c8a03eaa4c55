// The count on the application's launcher icon, announced with the launcher-entry signal that
// docks and task bars listen to (com.canonical.Unity.LauncherEntry). A dock that starts later
// asks with the interface's Query method, which answers the current count.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "framework/glib_ptr.hpp"
#include "framework/result.hpp"

namespace pelimo::framework {

class LauncherBadge {
 public:
  /// `desktop_id` is the application's desktop-file id without ".desktop". Exports the entry on
  /// `bus` so that Query answers from the start.
  LauncherBadge(GObjectPtr<GDBusConnection> bus, const std::string& desktop_id);
  ~LauncherBadge();
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;

  /// Shows `count` on the icon; 0 hides the badge.
  Result<void> set(std::uint64_t count);

  const std::string& app_uri() const { return app_uri_; }
  const std::string& object_path() const { return object_path_; }

 private:
  GVariant* properties() const;
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                             GDBusMethodInvocation* invocation, gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  std::string app_uri_;
  std::string object_path_;
  std::uint64_t count_ = 0;
  guint object_id_ = 0;
};

}  // namespace pelimo::framework
