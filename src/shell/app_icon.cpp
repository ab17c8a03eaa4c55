#include "shell/app_icon.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "framework/application.hpp"
#include "framework/glib_ptr.hpp"

extern "C" void pelimo_icons_register_resource(void);

namespace pelimo::shell {
namespace {

using IconList = std::unique_ptr<GList, Releaser<g_list_free>>;

// Loaded once and kept for the life of the process: every window takes its own references.
GList* window_icons() {
  static const IconList icons = [] {
    pelimo_icons_register_resource();
    GList* raw = nullptr;
    for (int size : kWindowIconSizes) {
      const std::string path = "/app/pelimo/icons/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
      if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) raw = g_list_append(raw, icon);
    }
    return IconList{raw};
  }();
  return icons.get();
}

}  // namespace

void install_window_icons(framework::Application& app) {
  // The default list reaches only windows realised after it is set; the main window is built
  // and shown before any setup code runs, so each window gets the list itself as it is created.
  app.on_window_created([](framework::Window& window) {
    GList* icons = window_icons();
    if (icons == nullptr) return;
    gtk_window_set_default_icon_list(icons);
    gtk_window_set_icon_list(window.gtk_window(), icons);
  });
}

}  // namespace pelimo::shell
