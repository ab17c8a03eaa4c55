#include "framework/web_context.hpp"

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

namespace pelimo::framework {

namespace {

constexpr const char* kReleaseMessage = "release-memory";

/** The pending release of one window's web process, owned by the window. */
struct HiddenRelease {
  WebKitWebView* view = nullptr;  // the window's own child: lives as long as the window
  unsigned delay_ms = 0;
  guint timer = 0;

  void cancel() {
    if (timer) g_source_remove(timer);
    timer = 0;
  }
};

void on_release_answered(GObject* view, GAsyncResult* result, gpointer) {
  GErrorPtr error;
  // Without the module (or if the page went away meanwhile) there is no answer: the web process
  // keeps its memory until the engine itself sees pressure, as before.
  GObjectPtr<WebKitUserMessage> reply(
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, out(error)));
}

gboolean on_release_due(gpointer data) {
  auto* state = static_cast<HiddenRelease*>(data);
  state->timer = 0;
  webkit_web_view_send_message_to_page(state->view, webkit_user_message_new(kReleaseMessage, nullptr), nullptr,
                                       on_release_answered, nullptr);
  // What this process let go of for the hidden window sits in the allocator's free lists; their
  // pages go back to the system.
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void on_hidden(GtkWidget*, HiddenRelease* state) {
  // The page drops its own caches when it sees itself hidden; the engine's decoded images, style
  // and resource caches would otherwise stay until memory runs short.
  webkit_website_data_manager_clear(
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(state->view)),
      WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
  // The rest waits a little: a window hidden and shown again at once costs nothing.
  state->cancel();
  state->timer = g_timeout_add(state->delay_ms, on_release_due, state);
}

void on_shown(GtkWidget*, HiddenRelease* state) {
  state->cancel();
}

}  // namespace

std::string web_extensions_dir(const std::string& executable) {
  GCharPtr base(g_path_get_dirname(executable.c_str()));
  for (const char* relative : {"web-extensions", "../lib/pelimo/web-extensions"}) {
    GCharPtr dir(g_canonicalize_filename(relative, base.get()));
    GCharPtr module(g_build_filename(dir.get(), kMemoryReleaseModule, nullptr));
    if (g_file_test(module.get(), G_FILE_TEST_IS_REGULAR)) return dir.get();
  }
  return {};
}

GObjectPtr<WebKitWebContext> create_web_context(const WebContextOptions& options) {
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  // One window and one origin: a single web process keeps memory down.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The web process modules come only from beside the executable itself, never from a path given
  // from outside, which would let anyone who can set it run code in the page's process.
  GCharPtr executable(g_file_read_link("/proc/self/exe", nullptr));
  if (const std::string modules = executable ? web_extensions_dir(executable.get()) : std::string(); !modules.empty())
    webkit_web_context_set_web_extensions_directory(context.get(), modules.c_str());
  register_asset_scheme(context.get(), options.origin, *options.assets);
  return context;
}

void apply_render_policy(WebKitWebView* view, bool gpu) {
  g_return_if_fail(WEBKIT_IS_WEB_VIEW(view));
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(view),
      gpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void release_memory_when_hidden(WebKitWebView* view, unsigned release_delay_ms) {
  g_return_if_fail(WEBKIT_IS_WEB_VIEW(view));
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  g_return_if_fail(GTK_IS_WINDOW(window));
  auto* state = new HiddenRelease{view, release_delay_ms};
  g_object_set_data_full(G_OBJECT(window), "pelimo-hidden-release", state, [](gpointer data) {
    auto* owned = static_cast<HiddenRelease*>(data);
    owned->cancel();
    delete owned;
  });
  g_signal_connect(window, "hide", G_CALLBACK(on_hidden), state);
  g_signal_connect(window, "show", G_CALLBACK(on_shown), state);
  // The view goes with the window: nothing may be sent to it afterwards.
  g_signal_connect(window, "destroy", G_CALLBACK(on_shown), state);
}

void cancel_hidden_release(WebKitWebView* view) {
  g_return_if_fail(WEBKIT_IS_WEB_VIEW(view));
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (auto* state = static_cast<HiddenRelease*>(g_object_get_data(G_OBJECT(window), "pelimo-hidden-release")))
    state->cancel();
}

}  // namespace pelimo::framework
