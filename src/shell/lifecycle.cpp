#include "shell/lifecycle.hpp"

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"
#include "native/webview.hpp"
#include "shell/app_handle.hpp"
#include "shell/notification_commands.hpp"
#include "shell/state.hpp"

namespace pelimo::shell {

void show_main_window(framework::Application& app) {
  framework::Window* window = app.window(kMainWindow);
  if (!window) return;
  window->set_in_taskbar(true);
  window->show();
  window->unminimize();
  window->focus();
  window->set_in_taskbar(true);
}

bool on_close_requested(framework::Application&, ManagedState& state, framework::Window& window) {
  if (!state.prefs.close_to_tray()) return false;
  if (window.label() != kMainWindow) return false;
  window.hide();
  window.set_in_taskbar(false);
  return true;
}

Result<void> setup(framework::Application& app, ManagedState& state) {
  static const AppHandle handle{&app, &state};
  store_app_handle(&handle);
  init_notifications();
  framework::Window* main = app.window(kMainWindow);
  if (main) {
    pm_webview_disable_page_zoom(reinterpret_cast<GtkWidget*>(main->web_view()));
    pm_webview_install_menu_filter(reinterpret_cast<GtkWidget*>(main->web_view()));
  }
  app.hooks().urls_received = [&app](const std::vector<std::string>& urls) {
    framework::deliver_deep_links(app, urls);
    run_on_main_thread([&app] { show_main_window(app); });
  };
  if (auto tray = init_tray(app); !tray) return tray;
  if (app.launch().hidden && main) main->hide();
  return {};
}

}  // namespace pelimo::shell
