// `set_badge`: the unread count on the launcher icon.
#include <gio/gio.h>

#include "framework/application.hpp"
#include "framework/json.hpp"
#include "framework/launcher_badge.hpp"
#include "shell/notification_commands.hpp"

namespace pelimo::shell {
namespace {

framework::LauncherBadge& badge(const framework::Application& app) {
  // Docks match the badge to the desktop entry, whose name is the application id.
  static framework::LauncherBadge instance(
      GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)), app.config().id);
  return instance;
}

}  // namespace

void init_badge(const framework::Application& app) {
  // Exported from the start, so a dock asking before the first count hears "none".
  (void)badge(app);
}

framework::Answer set_badge(framework::Application& app, std::uint32_t count) {
  // A badge nobody can show is not the page's problem.
  (void)badge(app).set(count);
  return json::null();
}

}  // namespace pelimo::shell
