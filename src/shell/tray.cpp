// The tray icon and its menu: left click brings the window back; the menu offers the same, a new
// message and quit. The texts are fixed and do not follow the page's language.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "framework/application.hpp"
#include "framework/json.hpp"
#include "framework/plugins/plugins.hpp"
#include "framework/tray_icon.hpp"
#include "framework/tray_menu.hpp"
#include "shell/config.hpp"
#include "shell/lifecycle.hpp"
#include "shell/notification_commands.hpp"

namespace pelimo::shell {
namespace {

using framework::TrayIcon;
using framework::TrayIconConfig;
using framework::TrayIconPixmap;
using framework::TrayMenu;

constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kComposeLink = "pelimo://compose";

struct Tray {
  std::unique_ptr<TrayMenu> menu;
  std::unique_ptr<TrayIcon> icon;
};

// The tray lives as long as the process.
Tray& tray() {
  static Tray instance;
  return instance;
}

std::vector<TrayIconPixmap> default_window_icon_pixmaps() {
  std::vector<TrayIconPixmap> pixmaps;
  const std::unique_ptr<GList, Releaser<g_list_free>> icons{gtk_window_get_default_icon_list()};
  for (GList* each = icons.get(); each != nullptr; each = each->next) {
    auto pixmap = framework::tray_icon_pixmap_from_pixbuf(GDK_PIXBUF(each->data));
    if (!pixmap.argb.empty()) pixmaps.push_back(std::move(pixmap));
  }
  return pixmaps;
}

void on_menu_item(framework::Application& app, std::string_view id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "compose") {
    show_main_window(app);
    // A page that is only starting (the window was shown in place of an ended one) hears nobody
    // yet: it opens the composer from the same link a "mailto:" launch would give it.
    if (!app.bridge().emit("tray:compose", json::null().get())) framework::deliver_deep_links(app, {kComposeLink});
  } else if (id == "quit") {
    app.quit();
  }
}

}  // namespace

Result<void> init_tray(framework::Application& app) {
  auto menu = TrayMenu::create(kMenuPath,
                               {
                                   {"show", "Открыть Pelimo"},
                                   {"compose", "Новое письмо"},
                                   {"quit", "Выйти"},
                               },
                               [&app](std::string_view id) { on_menu_item(app, id); });
  if (!menu) return menu.error();

  GErrorPtr error;
  GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out(error))};
  if (!bus) return fail(std::string("tray: no session bus: ") + (error ? error->message : "unknown error"));
  auto icon = TrayIcon::create(std::move(bus),
                               TrayIconConfig{.id = "main",
                                              .title = kProductName,
                                              .tooltip = kProductName,
                                              .icon_name = app.config().id,
                                              .pixmaps = default_window_icon_pixmaps(),
                                              .menu_path = kMenuPath},
                               [&app] { show_main_window(app); });
  if (!icon) return icon.error();

  tray().menu = std::move(*menu);
  tray().icon = std::move(*icon);
  tray().icon->on_registered([&app] { on_tray_registered(app); });
  tray().icon->on_activation_token([](std::string token) { hand_activation_token(std::move(token)); });
  return {};
}

bool tray_registered() {
  return tray().icon && tray().icon->registered();
}

}  // namespace pelimo::shell
