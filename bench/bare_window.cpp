// The floor the desktop shell is measured against: a plain GTK window with one WebKitGTK view
// loading the same embedded index.html through the same asset scheme, nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "framework/asset_scheme.hpp"
#include "framework/assets.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // Static, so the table lives until the process exits rather than only until main returns.
  static const pelimo::framework::AssetTable table = pelimo::framework::embedded_asset_table();
  const pelimo::framework::AssetOrigin origin{"app", "pelimo"};
  // Separate data and cache directories under the user's directories keep this run's storage apart
  // from any other profile.
  const std::string data = std::string(g_get_user_data_dir()) + "/pelimo-bench-bare";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/pelimo-bench-bare";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // Registered on the context before the view is created from it and before any origin URL is
  // loaded.
  pelimo::framework::register_asset_scheme(context, origin, table);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  // The unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK can
  // cast; the stderr line is the only sign of a finished load this program gives.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       std::fprintf(stderr, "page loaded\n");
                       std::fflush(stderr);
                     }
                   }),
                   nullptr);
  // Closing the window ends gtk_main, so the unrefs below run.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), origin.url("/index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  g_object_unref(manager);
  return 0;
}
