// The application object: one instance per user session (a second launch hands its arguments to
// the running one and exits), the windows, the web context and the bridge.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/asset_scheme.hpp"
#include "framework/bridge/bridge.hpp"
#include "framework/glib_ptr.hpp"
#include "framework/launch_options.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GApplicationCommandLine GApplicationCommandLine;

namespace pelimo::framework {

struct AppConfig {
  std::string id;    // reverse-DNS application identifier (D-Bus name)
  std::string name;  // product name
  std::string version;
  AssetOrigin origin;  // the UI's own origin
  AssetTable assets;
  WindowConfig main_window;
};

struct AppHooks {
  /** Runs once on the main thread after the main window exists, before events are delivered.
   *  An error ends the start: the process exits with status 1 and the error's text. */
  std::function<Result<void>()> setup;
  /** A close request on a window; answer true to keep it. */
  std::function<bool(Window&)> close_requested;
  /** A page of a window finished loading. */
  std::function<void(Window&)> page_loaded;
  /** The executable was started again while this instance runs. */
  std::function<void()> second_instance;
  /** URLs arrived from a later launch (deep links), one delivery at a time. */
  std::function<void(const std::vector<std::string>&)> urls_received;
};

class Application {
 public:
  Application(AppConfig config, LaunchOptions launch);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppHooks& hooks() { return hooks_; }
  Bridge& bridge() { return bridge_; }
  const AppConfig& config() const { return config_; }
  const LaunchOptions& launch() const { return launch_; }
  GtkApplication* gtk() const { return app_.get(); }

  /** The window with this label, or null. */
  Window* window(std::string_view label) const;
  std::vector<Window*> windows() const;

  /** Adds a script to the top frame of every window's page on the application's origin, in the
   *  page's own world, before any page script. Call before run(). */
  void add_page_script(std::string source) { page_scripts_.push_back(std::move(source)); }
  /** Exports an application action taking one string (org.freedesktop.Application and
   *  org.gtk.Actions on the application's bus name), so that the desktop can ask for it even
   *  when it has to start the executable first (D-Bus activation). `handler` runs on the main
   *  thread once the main window exists. Call before run(). */
  void add_string_action(const std::string& name, std::function<void(std::string_view)> handler);
  /** Calls `hook` for every window created from now on (plug-ins attach to web view signals). */
  void on_window_created(std::function<void(Window&)> hook) { window_hooks_.push_back(std::move(hook)); }

  /** Runs the event loop; returns the exit status. */
  int run(int argc, char** argv);
  /** Ends the event loop (every window goes). */
  void quit();
  /** After the loop ends, start the executable again; `hidden`: its window was hidden then. */
  void request_restart(bool hidden) {
    restart_ = true;
    restart_hidden_ = hidden;
  }
  bool restart_requested() const { return restart_; }
  bool restart_hidden() const { return restart_hidden_; }

 private:
  static int on_command_line(GtkApplication* app, GApplicationCommandLine* line, Application* self);
  static void on_activate(GtkApplication* app, Application* self);
  /** Starts once: the first command line, activation or action does it. */
  void ensure_started();
  static void on_automation_started(WebKitWebContext* context, void* session, Application* self);
  void start();
  void open_window(const WindowConfig& config);
  void remove_window(Window* window);

  AppConfig config_;
  LaunchOptions launch_;
  AppHooks hooks_;
  Bridge bridge_;
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> context_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Window>> retired_;  // destroyed windows, freed with the application
  std::vector<std::string> page_scripts_;
  std::vector<std::function<void(Window&)>> window_hooks_;
  std::vector<std::unique_ptr<std::function<void(std::string_view)>>> action_handlers_;
  bool started_ = false;
  bool restart_ = false;
  bool restart_hidden_ = false;
  bool start_failed_ = false;
};

}  // namespace pelimo::framework
