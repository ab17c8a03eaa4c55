#include "notifications/on_notification_link.hpp"

#include <glib.h>

#include <string>

#include "framework/application.hpp"
#include "framework/glib_ptr.hpp"
#include "framework/json.hpp"
#include "shell/app_handle.hpp"
#include "shell/lifecycle.hpp"
#include "shell/state.hpp"

extern "C" void on_notification_activation_token(const char* token) {
  if (token == nullptr) return;
  try {
    pelimo::shell::hand_activation_token(token);
  } catch (...) {
    // Without the token the window still comes forward where the desktop allows it.
  }
}

extern "C" void on_notification_link(const char* link) {
  using namespace pelimo;
  if (link == nullptr) return;
  const shell::AppHandle* handle = shell::APP_HANDLE.load();
  if (handle == nullptr) return;
  try {
    const GCharPtr valid{g_utf8_make_valid(link, -1)};
    handle->state->pending_link.store(std::string(valid.get()));
  } catch (...) {
    // Could not keep the link (out of memory): the window still comes forward, the page finds
    // nothing to open.
  }
  try {
    shell::run_on_main_thread([app = handle->app] {
      shell::show_main_window(*app);
      app->bridge().emit("notification:open", json::null().get());
    });
  } catch (...) {
    // Nothing may unwind into the native module.
  }
}
