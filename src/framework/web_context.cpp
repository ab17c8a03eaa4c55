#include "framework/web_context.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pelimo::framework {

GObjectPtr<WebKitWebContext> create_web_context(const WebContextOptions& options) {
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  // One window and one origin: a single web process keeps memory down.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context.get(), options.origin, *options.assets);
  return context;
}

void apply_render_policy(WebKitWebView* view, bool gpu) {
  g_return_if_fail(WEBKIT_IS_WEB_VIEW(view));
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(view),
      gpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void release_memory_when_hidden(GtkWindow* window, WebKitWebContext* context) {
  g_return_if_fail(GTK_IS_WINDOW(window));
  g_return_if_fail(WEBKIT_IS_WEB_CONTEXT(context));
  // The page drops its own caches when it sees itself hidden; the engine's decoded images, style
  // and resource caches would otherwise stay until memory runs short. The realtime channel and
  // everything else the page holds are untouched.
  g_signal_connect(window, "hide", G_CALLBACK(+[](GtkWidget*, WebKitWebContext* owner) {
                     webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(owner),
                                                       WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
                   }),
                   context);
}

}  // namespace pelimo::framework
