// A tray icon as a StatusNotifierItem on the session bus: registered with the
// org.kde.StatusNotifierWatcher whenever one is present (now or later), left click = activate,
// the menu exported separately under `menu_path`.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/glib_ptr.hpp"
#include "framework/result.hpp"

namespace pelimo::framework {

/// One size of the icon: ARGB32 pixels in network byte order, as the item protocol wants them.
struct TrayIconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

struct TrayIconConfig {
  std::string id;
  std::string title;
  std::string tooltip;
  std::string icon_name;  // a themed icon name; may be empty
  std::vector<TrayIconPixmap> pixmaps;
  std::string menu_path;  // the object path of the exported menu
};

class TrayIcon {
 public:
  /// Exports the item on `bus`; `on_activate` runs on the main thread for a left click.
  static Result<std::unique_ptr<TrayIcon>> create(GObjectPtr<GDBusConnection> bus, TrayIconConfig config,
                                                  std::function<void()> on_activate);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& bus_name() const { return bus_name_; }
  /// Whether a status-notifier host has taken the item: without one (stock GNOME) nobody sees it.
  bool registered() const { return registered_; }
  /// Called on the main thread with the activation token a host provides before an activation
  /// or a menu choice (ProvideXdgActivationToken).
  void on_activation_token(std::function<void(std::string)> handler) { on_activation_token_ = std::move(handler); }
  /// Called on the main thread each time a host takes the item.
  void on_registered(std::function<void()> handler) { on_registered_ = std::move(handler); }

 private:
  TrayIcon(GObjectPtr<GDBusConnection> bus, TrayIconConfig config, std::function<void()> on_activate);
  Result<void> export_item();
  void register_with_watcher();

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  TrayIconConfig config_;
  std::function<void()> on_activate_;
  std::function<void()> on_registered_;
  std::function<void(std::string)> on_activation_token_;
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  std::string bus_name_;
  guint object_id_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  bool registered_ = false;
};

/// The pixels of a GdkPixbuf in the item protocol's layout.
TrayIconPixmap tray_icon_pixmap_from_pixbuf(GdkPixbuf* pixbuf);

}  // namespace pelimo::framework
