#include "shell/lifecycle.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"
#include "native/webview.hpp"
#include "shell/app_handle.hpp"
#include "shell/hidden_page.hpp"
#include "shell/notification_commands.hpp"
#include "shell/state.hpp"

namespace pelimo::shell {
namespace {
// Started with "--hidden" while no tray host showed the icon: the window waits minimised, and
// hides once a host appears, unless the user has brought it forward by then.
bool hide_when_tray_appears = false;

std::mutex activation_lock;
std::optional<std::string> activation_token;

std::optional<std::string> take_activation_token() {
  const std::lock_guard guard(activation_lock);
  return std::exchange(activation_token, std::nullopt);
}
}  // namespace

void hand_activation_token(std::string token) {
  const std::lock_guard guard(activation_lock);
  activation_token = std::move(token);
}

void show_main_window(framework::Application& app) {
  hide_when_tray_appears = false;
  const auto token = take_activation_token();
  framework::Window* window = app.window(kMainWindow);
  if (!window) return;
  window->set_in_taskbar(true);
  window->show();
  window->unminimize();
  // After the window is mapped (GTK drops a startup id set before the map), before presenting.
  if (token) window->set_startup_id(*token);
  window->focus();
  window->set_in_taskbar(true);
}

bool on_close_requested(framework::Application&, ManagedState& state, framework::Window& window) {
  if (!state.prefs.close_to_tray()) return false;
  if (window.label() != kMainWindow) return false;
  if (!tray_registered()) {
    // Hidden without a tray icon the running application could not be reached at all (no
    // window, no taskbar entry, no icon): it stays in the taskbar, minimised.
    window.minimize();
    return true;
  }
  window.hide();
  window.set_in_taskbar(false);
  return true;
}

void on_tray_registered(framework::Application& app) {
  if (!hide_when_tray_appears) return;
  hide_when_tray_appears = false;
  if (framework::Window* main = app.window(kMainWindow)) main->hide();
}

Result<void> setup(framework::Application& app, ManagedState& state) {
  static const AppHandle handle{&app, &state};
  store_app_handle(&handle);
  init_notifications();
  init_badge(app);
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
  init_hidden_page(app);
  if (app.launch().hidden && main) {
    if (tray_registered()) {
      main->hide();
    } else {
      // No tray host yet (it may come a moment later, or never): start minimised in the taskbar.
      main->minimize();
      main->show();
      hide_when_tray_appears = true;
    }
  }
  return {};
}

}  // namespace pelimo::shell
