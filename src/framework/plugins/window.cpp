// plugin:window: the calling page's own window.
#include <gtk/gtk.h>

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {
namespace {

// Builds the {"width", "height"} object the size queries answer with; callers pass values already
// multiplied by the scale factor.
json::NodePtr size_node(int width, int height) {
  json::ObjectPtr object(json_object_new());
  json_object_set_int_member(object.get(), "width", width);
  json_object_set_int_member(object.get(), "height", height);
  return json::object(std::move(object));
}

json::NodePtr position_node(int x, int y) {
  json::ObjectPtr object(json_object_new());
  json_object_set_int_member(object.get(), "x", x);
  json_object_set_int_member(object.get(), "y", y);
  return json::object(std::move(object));
}

}  // namespace

// Each command captures `app` by reference, so the Application must outlive the bridge and its
// commands.
void register_window_plugin(Application& app) {
  Bridge& bridge = app.bridge();
  // Every operation acts on the window of the page that called.
  auto op = [&](const char* name, std::function<json::NodePtr(Window&)> run) {
    // The window is looked up on every call by the caller's label, so a window closed since
    // registration gives the "not found" error and never a stale window.
    bridge.add(sync_command(name, {}, [&app, run](const Invocation& call) -> Answer {
      Window* window = app.window(call.window_label);
      if (!window) return fail("window `" + std::string(call.window_label) + "` not found");
      return run(*window);
    }));
  };
  // Turns a const bool query on Window into a command that answers a JSON boolean.
  auto flag = [&](const char* name, bool (Window::*query)() const) {
    op(name, [query](Window& w) { return json::boolean((w.*query)()); });
  };
  // Turns a void Window action into a command that answers null once the action has run.
  auto action = [&](const char* name, void (Window::*act)()) {
    op(name, [act](Window& w) {
      (w.*act)();
      return json::null();
    });
  };
  flag("plugin:window|is_visible", &Window::is_visible);
  flag("plugin:window|is_minimized", &Window::is_minimized);
  flag("plugin:window|is_maximized", &Window::is_maximized);
  flag("plugin:window|is_fullscreen", &Window::is_fullscreen);
  flag("plugin:window|is_focused", &Window::is_focused);
  action("plugin:window|show", &Window::show);
  action("plugin:window|hide", &Window::hide);
  action("plugin:window|set_focus", &Window::focus);
  action("plugin:window|unminimize", &Window::unminimize);
  action("plugin:window|start_dragging", &Window::start_dragging);
  action("plugin:window|toggle_maximize", &Window::toggle_maximize);
  // Both the public and the internal maximize toggle run the same Window method.
  action("plugin:window|internal_toggle_maximize", &Window::toggle_maximize);
  // gtk_window_get_title gives null when no title is set; `?:` turns that into an empty string.
  op("plugin:window|title", [](Window& w) { return json::string(gtk_window_get_title(w.gtk_window()) ?: ""); });
  op("plugin:window|scale_factor",
     [](Window& w) { return json::number(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()))); });
  // The inner size is the web view's allocation in logical pixels times the scale factor: an
  // 800×600 view at scale 2 answers 1600×1200.
  op("plugin:window|inner_size", [](Window& w) {
    GtkWidget* view = GTK_WIDGET(w.web_view());
    const int scale = gtk_widget_get_scale_factor(view);
    return size_node(gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale);
  });
  // The outer size comes from the toplevel GTK window and is scaled the same way as the inner
  // size.
  op("plugin:window|outer_size", [](Window& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.gtk_window(), &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
    return size_node(width * scale, height * scale);
  });
  op("plugin:window|outer_position", [](Window& w) {
    int x = 0, y = 0;
    gtk_window_get_position(w.gtk_window(), &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
    return position_node(x * scale, y * scale);
  });
  // The position is the screen origin of the GdkWindow behind the web view; before the view has
  // one, the answer stays at 0,0.
  op("plugin:window|inner_position", [](Window& w) {
    int x = 0, y = 0;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.web_view()));
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    // The scale comes from the toplevel window, not the web view.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
    return position_node(x * scale, y * scale);
  });
  // Unlike the other commands, this lists the label of every window the application has, not only
  // the caller's.
  bridge.add(sync_command("plugin:window|get_all_windows", {}, [&app](const Invocation&) {
    std::vector<std::string> labels;
    for (Window* window : app.windows()) labels.push_back(window->label());
    return Answer(json::strings(labels));
  }));
}

}  // namespace pelimo::framework
