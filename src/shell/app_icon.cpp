#include "shell/app_icon.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "framework/glib_ptr.hpp"

extern "C" void pelimo_icons_register_resource(void);

namespace pelimo::shell {

void install_default_window_icon() {
  pelimo_icons_register_resource();
  GList* raw = nullptr;
  for (const char* path : {"/app/pelimo/icons/32x32.png", "/app/pelimo/icons/128x128.png"}) {
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path, nullptr)) raw = g_list_append(raw, icon);
  }
  const std::unique_ptr<GList, Releaser<g_list_free>> icons{raw};
  // The window keeps its own references; ours go with the list.
  if (icons) gtk_window_set_default_icon_list(icons.get());
  for (GList* each = icons.get(); each != nullptr; each = each->next) g_object_unref(each->data);
}

}  // namespace pelimo::shell
