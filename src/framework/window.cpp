#include "framework/window.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <webkit2/webkit2.h>

namespace pelimo::framework {
namespace {

// Files dropped from outside would make the web view open them in place of the application; the
// page does not take file drops, so drags carrying URIs from other applications are refused.
bool carries_outside_uris(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;  // a drag inside the page itself
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    GCharPtr name(gdk_atom_name(GDK_POINTER_TO_ATOM(target->data)));
    if (g_strcmp0(name.get(), "text/uri-list") == 0) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, int, int, guint time, gpointer) {
  if (!carries_outside_uris(context)) return FALSE;
  gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, int, int, guint time, gpointer) {
  if (!carries_outside_uris(context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

}  // namespace

Window::Window(GtkApplication* app, const WindowConfig& config, WebKitWebContext* context, bool automation,
               WindowHooks hooks)
    : label_(config.label), hooks_(std::move(hooks)), automation_(automation) {
  g_return_if_fail(GTK_IS_APPLICATION(app));
  g_return_if_fail(WEBKIT_IS_WEB_CONTEXT(context));
  GtkWidget* window = gtk_application_window_new(app);
  window_ = retain(GTK_WINDOW(window));
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_widget_set_name(window, config.label.c_str());

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "zoom-text-only", FALSE, nullptr));
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                       automation ? TRUE : FALSE, nullptr));
  const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view_, &white);
  gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_width, config.min_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
}

Window::~Window() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (!destroyed_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }
}

void Window::load(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
}

void Window::show() {
  if (destroyed_) return;
  gtk_widget_show(GTK_WIDGET(window_.get()));
}

void Window::hide() {
  if (destroyed_) return;
  gtk_widget_hide(GTK_WIDGET(window_.get()));
}

void Window::unminimize() {
  if (destroyed_) return;
  gtk_window_deiconify(window_.get());
}

void Window::minimize() {
  if (destroyed_) return;
  gtk_window_iconify(window_.get());
}

void Window::focus() {
  if (destroyed_) return;
  gtk_window_present(window_.get());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::set_startup_id(const std::string& token) {
  if (destroyed_ || token.empty()) return;
#ifdef GDK_WINDOWING_WAYLAND
  // On Wayland the presentation asks the compositor with the display's pending token
  // (xdg-activation).
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    return;
  }
#endif
  // X11: the window carries the id (_NET_STARTUP_ID) and the click's time, which the window
  // manager's focus-stealing rules read.
  gtk_window_set_startup_id(window_.get(), token.c_str());
}

void Window::set_in_taskbar(bool in_taskbar) {
  if (destroyed_) return;
  gtk_window_set_skip_taskbar_hint(window_.get(), !in_taskbar);
  gtk_window_set_skip_pager_hint(window_.get(), !in_taskbar);
}

void Window::toggle_maximize() {
  if (destroyed_) return;
  if (is_maximized()) {
    gtk_window_unmaximize(window_.get());
  } else {
    gtk_window_maximize(window_.get());
  }
}

void Window::start_dragging() {
  if (destroyed_ || press_.button == 0) return;
  gtk_window_begin_move_drag(window_.get(), press_.button, press_.root_x, press_.root_y, press_.time);
}

void Window::destroy() {
  if (destroyed_) return;
  gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

bool Window::is_visible() const {
  return !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}

namespace {
GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}
}  // namespace

bool Window::is_minimized() const {
  return !destroyed_ && (state_of(window_.get()) & GDK_WINDOW_STATE_ICONIFIED);
}
bool Window::is_maximized() const {
  return !destroyed_ && gtk_window_is_maximized(window_.get());
}
bool Window::is_fullscreen() const {
  return !destroyed_ && (state_of(window_.get()) & GDK_WINDOW_STATE_FULLSCREEN);
}
bool Window::is_focused() const {
  return !destroyed_ && gtk_window_is_active(window_.get());
}

int Window::on_delete(void*, void*, Window* self) {
  // TRUE keeps the window; the hook decides (hide to the tray, or let it close).
  return self->hooks_.close_requested && self->hooks_.close_requested() ? TRUE : FALSE;
}

int Window::on_button_press(void*, void* event, Window* self) {
  auto* button = static_cast<GdkEventButton*>(event);
  self->press_ = PointerPress{static_cast<int>(button->button), static_cast<int>(button->x_root),
                              static_cast<int>(button->y_root), button->time};
  return FALSE;
}

int Window::on_button_release(void*, void*, Window* self) {
  self->press_ = PointerPress{};
  return FALSE;
}

void Window::on_load_changed(WebKitWebView*, int event, Window* self) {
  if (event == WEBKIT_LOAD_COMMITTED && self->hooks_.page_committed) self->hooks_.page_committed();
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->crashes_since_load_ = 0;
  // The benchmark times start-up to this line (G_MESSAGES_DEBUG=pelimo).
  g_log("pelimo", G_LOG_LEVEL_DEBUG, "page loaded");
  if (self->hooks_.page_loaded) self->hooks_.page_loaded();
}

void Window::on_web_process_terminated(WebKitWebView* view, int reason, Window* self) {
  // A crashed (or killed for memory) web process leaves a blank window for the rest of the
  // process's life; a reload brings the page back. A page that crashes again before it has
  // loaded is not reloaded for ever.
  constexpr int kMaxReloads = 3;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->destroyed_) return;
  if (++self->crashes_since_load_ > kMaxReloads) return;
  g_log("pelimo", G_LOG_LEVEL_DEBUG, "web process ended (%d); reloading", reason);
  webkit_web_view_reload(view);
}

void Window::on_view_close(WebKitWebView*, Window* self) {
  // An automation client ends its session this way and waits for the window to go. A page's
  // window.close() takes the same path as the title bar's close button.
  if (!self->automation_ && self->hooks_.close_requested && self->hooks_.close_requested()) return;
  self->destroy();
}

void Window::on_destroy(void*, Window* self) {
  self->destroyed_ = true;
  if (self->hooks_.destroyed) self->hooks_.destroyed();
}

}  // namespace pelimo::framework
