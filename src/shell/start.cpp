#include "shell/start.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "framework/application.hpp"
#include "framework/glib_ptr.hpp"
#include "framework/launch_options.hpp"
#include "framework/plugins/plugins.hpp"
#include "native/pm_notifications.hpp"
#include "native/webview.hpp"
#include "notifications/link_notification.hpp"
#include "notifications/on_notification_link.hpp"
#include "shell/app_icon.hpp"
#include "shell/commands.hpp"
#include "shell/config.hpp"
#include "shell/hidden_page.hpp"
#include "shell/lifecycle.hpp"
#include "shell/state.hpp"

namespace pelimo::shell {

/** The running executable's path as it was at start. */
const std::string& installed_executable();

void build(framework::Application& app, ManagedState& state) {
  // Docks and task lists tie a window to its desktop entry by the WM_CLASS instance name
  // (StartupWMClass) as well as by the application id; both name the entry's file.
  g_set_prgname(kAppId);
  install_window_icons(app);
  // Single instance is the application object itself; the rest in registration order.
  framework::register_app_plugin(app);
  framework::register_event_plugin(app);
  framework::register_window_plugin(app);
  framework::register_deep_link_plugin(app);
  // The files the user picked in the save dialog: the only places the page may write.
  auto grants = std::make_shared<framework::SaveGrants>();
  framework::register_opener_plugin(app, opener_scope(), grants);
  framework::register_dialog_plugin(app, grants);
  framework::register_fs_plugin(app, fs_scope(), grants);
  framework::register_process_plugin(app);
  register_shell_commands(app, state);
  register_hidden_page_commands(app);
  framework::register_updater_plugin(app, updater_config(installed_executable()));
  framework::register_autostart_plugin(app, {"--hidden"});
  grant_capabilities(app.bridge().capabilities());
  // A notification click the desktop delivers by activating the application, perhaps after
  // starting it. Anyone on the session bus can ask, so only an in-app message link counts.
  app.add_string_action(PM_NOTIFICATIONS_OPEN_LINK_ACTION, [](std::string_view link) {
    if (!notifications::is_valid_notification_link(link)) return;
    on_notification_link(std::string(link).c_str());
  });

  auto& hooks = app.hooks();
  hooks.setup = [&app, &state] { return setup(app, state); };
  hooks.close_requested = [&app, &state](framework::Window& window) { return on_close_requested(app, state, window); };
  hooks.page_loaded = [](framework::Window& window) {
    if (window.label() == kMainWindow) pm_webview_disable_page_zoom(reinterpret_cast<GtkWidget*>(window.web_view()));
  };
  hooks.second_instance = [&app] { show_main_window(app); };
}

const std::string& installed_executable() {
  // Resolved once, at start: after an update replaced the file, /proc/self/exe names the old,
  // deleted one.
  static const std::string path = [] {
    GCharPtr link(g_file_read_link("/proc/self/exe", nullptr));
    return std::string(link ? link.get() : "");
  }();
  return path;
}

int restart(char** argv, bool hidden) {
  // The new process must find the name free, or it would hand its launch to this one and exit.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kAppId),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    g_object_unref(bus);
  }
  std::vector<std::string> args{argv[0]};
  int count = 0;
  while (argv[count] != nullptr) ++count;
  for (auto& arg : framework::restart_arguments(std::span<const char* const>(argv + 1, count - 1), hidden)) {
    args.push_back(std::move(arg));
  }
  std::vector<char*> raw;
  for (auto& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);
  const std::string& executable = installed_executable();
  execv(executable.empty() ? "/proc/self/exe" : executable.c_str(), raw.data());
  std::fprintf(stderr, "%s: cannot restart: %s\n", kProductName, std::strerror(errno));
  return 1;
}

}  // namespace pelimo::shell
