#include "framework/page_rest.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"
#include "framework/web_context.hpp"
#include "framework/window.hpp"

namespace pelimo::framework {
namespace {

/** One window's resting page, owned by the GTK window. */
struct PageRest {
  Application* app = nullptr;
  std::string label;
  WebKitWebView* view = nullptr;  // the window's own child: lives as long as the window
  unsigned delay_ms = 0;
  std::string start_url;
  PageRestHooks hooks;
  guint timer = 0;
  bool ended = false;
  unsigned hidings = 0;  // tells a late `end` from another hiding's
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void cancel() {
    if (timer) g_source_remove(timer);
    timer = 0;
  }
};

void end_page(PageRest* rest) {
  rest->ended = true;
  // Nothing may be sent to the page any more: events then wait for the next page where their
  // owners keep them, and the memory release has nobody to ask.
  rest->app->bridge().forget(rest->label);
  cancel_hidden_release(rest->view);
  forget_launch_links();
  webkit_web_view_terminate_web_process(rest->view);
  g_log("pelimo", G_LOG_LEVEL_DEBUG, "page ended while hidden");
  if (rest->hooks.ended) rest->hooks.ended();
}

gboolean on_rest_due(gpointer data) {
  auto* rest = static_cast<PageRest*>(data);
  rest->timer = 0;
  if (!rest->hooks.ending) {
    end_page(rest);
    return G_SOURCE_REMOVE;
  }
  rest->hooks.ending([rest, alive = std::weak_ptr<bool>(rest->alive), hidings = rest->hidings] {
    if (alive.expired() || rest->hidings != hidings || rest->ended) return;
    if (gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(rest->view)))) return;
    end_page(rest);
  });
  return G_SOURCE_REMOVE;
}

void on_hidden(GtkWidget*, PageRest* rest) {
  rest->cancel();
  rest->hidings += 1;
  if (!rest->ended) rest->timer = g_timeout_add(rest->delay_ms, on_rest_due, rest);
}

void on_shown(GtkWidget*, PageRest* rest) {
  rest->cancel();
  rest->hidings += 1;
  const bool restarted = rest->ended;
  if (restarted) {
    rest->ended = false;
    webkit_web_view_load_uri(rest->view, rest->start_url.c_str());
  }
  if (rest->hooks.shown) rest->hooks.shown(restarted);
}

void on_destroyed(GtkWidget*, PageRest* rest) {
  rest->cancel();
}

}  // namespace

void end_page_when_hidden(Application& app, Window& window, unsigned delay_ms, std::string start_url,
                          PageRestHooks hooks) {
  GtkWindow* gtk = window.gtk_window();
  g_return_if_fail(GTK_IS_WINDOW(gtk));
  auto* rest = new PageRest{&app, window.label(), window.web_view(), delay_ms, std::move(start_url), std::move(hooks)};
  g_object_set_data_full(G_OBJECT(gtk), "pelimo-page-rest", rest, [](gpointer data) {
    auto* owned = static_cast<PageRest*>(data);
    owned->cancel();
    delete owned;
  });
  g_signal_connect(gtk, "hide", G_CALLBACK(on_hidden), rest);
  g_signal_connect(gtk, "show", G_CALLBACK(on_shown), rest);
  g_signal_connect(gtk, "destroy", G_CALLBACK(on_destroyed), rest);
  // Set up while the window is hidden already (a start at login): the countdown starts now.
  if (!gtk_widget_get_visible(GTK_WIDGET(gtk))) on_hidden(nullptr, rest);
}

}  // namespace pelimo::framework
