// A top-level window holding one web view, built from a configuration record.
#pragma once

#include <functional>
#include <string>

#include "framework/glib_ptr.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace pelimo::framework {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string start_path = "/index.html";  // an asset path on the application's origin
  int width = 800;                         // inner size, logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
};

struct WindowHooks {
  /** A close request (window manager or page); answer true to keep the window. */
  std::function<bool()> close_requested;
  /** The page finished loading. */
  std::function<void()> page_loaded;
  /** A new page replaced the old one: whatever the old page registered is gone with it. */
  std::function<void()> page_committed;
  /** The GTK window is gone. */
  std::function<void()> destroyed;
};

class Window {
 public:
  Window(GtkApplication* app, const WindowConfig& config, WebKitWebContext* context, bool automation,
         WindowHooks hooks);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* web_view() const { return view_; }

  void load(const std::string& url);
  void show();
  void hide();
  void unminimize();
  /** Minimises the window (before it is shown: it maps minimised). */
  void minimize();
  void focus();
  /** Hands the desktop's activation token (startup id) to the shown window; the next `focus`
   *  presents it with the token. */
  void set_startup_id(const std::string& token);
  /** Leaves or joins the taskbar and pager (the tray-only state drops it). */
  void set_in_taskbar(bool in_taskbar);
  void toggle_maximize();
  /** Starts a window move with the pointer button that is down over the page, if any. */
  void start_dragging();
  /** Destroys the window without asking the close handler. */
  void destroy();

  bool is_visible() const;
  bool is_minimized() const;
  bool is_maximized() const;
  bool is_fullscreen() const;
  bool is_focused() const;

 private:
  struct PointerPress {
    int button = 0;
    int root_x = 0;
    int root_y = 0;
    unsigned time = 0;
  };

  static int on_delete(void* widget, void* event, Window* self);
  static int on_button_press(void* widget, void* event, Window* self);
  static int on_button_release(void* widget, void* event, Window* self);
  static void on_load_changed(WebKitWebView* view, int event, Window* self);
  static void on_web_process_terminated(WebKitWebView* view, int reason, Window* self);
  static void on_view_close(WebKitWebView* view, Window* self);
  static void on_destroy(void* widget, Window* self);

  std::string label_;
  GObjectPtr<GtkWindow> window_;
  WebKitWebView* view_ = nullptr;  // owned by the window's widget tree
  WindowHooks hooks_;
  PointerPress press_;
  bool automation_ = false;
  bool destroyed_ = false;
  int crashes_since_load_ = 0;  // reloads after a crash, until a page loads again
};

}  // namespace pelimo::framework
