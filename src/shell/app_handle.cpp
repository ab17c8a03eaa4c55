/*
 * Keeps the APP_HANDLE slot, which store_app_handle fills once, and moves work onto the default
 * main context.
 */
#include "shell/app_handle.hpp"

#include <glib.h>

namespace pelimo::shell {

std::atomic<const AppHandle*> APP_HANDLE{nullptr};

bool store_app_handle(const AppHandle* handle) {
  const AppHandle* expected = nullptr;
  // Exchanges only from null: a later store sees a handle already there and fails, leaving the
  // first.
  return APP_HANDLE.compare_exchange_strong(expected, handle);
}

void run_on_main_thread(std::function<void()> work) {
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  // A heap copy handed to GLib, deleted by the destroy callback once GLib is done with it.
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace pelimo::shell
