// plugin:process: restart the application (after an update, or when the page asks).
#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {

void register_process_plugin(Application& app) {
  app.bridge().add(sync_command("plugin:process|restart", {}, [&app](const Invocation&) {
    // The new process starts once this one has left the loop and given up its bus name.
    // The new process comes back hidden only if the window is hidden now (started at login and
    // never opened), not because the first launch was.
    const Window* main = app.window(app.config().main_window.label);
    app.request_restart(main == nullptr || !main->is_visible());
    g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<Application*>(data)->quit();
          return G_SOURCE_REMOVE;
        },
        &app);
    return Answer(json::null());
  }));
}

}  // namespace pelimo::framework
