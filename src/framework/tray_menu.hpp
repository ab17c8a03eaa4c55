// The tray icon's menu, exported over com.canonical.dbusmenu for the host that draws it.
#pragma once

#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/glib_ptr.hpp"
#include "framework/result.hpp"

namespace pelimo::framework {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

class TrayMenu {
 public:
  /// Exports `items` in order under `object_path`; `on_chosen` gets the id of the chosen item on
  /// the main thread.
  static Result<std::unique_ptr<TrayMenu>> create(const std::string& object_path, std::vector<TrayMenuItem> items,
                                                  std::function<void(std::string_view id)> on_chosen);
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;
  ~TrayMenu();

 private:
  struct Entry {
    TrayMenu* menu;
    std::string id;
    gulong handler = 0;
    GObjectPtr<DbusmenuMenuitem> item;
  };
  explicit TrayMenu(std::function<void(std::string_view)> on_chosen) : on_chosen_(std::move(on_chosen)) {}
  static void on_item_activated(DbusmenuMenuitem*, guint timestamp, gpointer entry);

  std::function<void(std::string_view)> on_chosen_;
  std::vector<std::unique_ptr<Entry>> entries_;
  GObjectPtr<DbusmenuMenuitem> root_;
  GObjectPtr<DbusmenuServer> server_;
};

}  // namespace pelimo::framework
