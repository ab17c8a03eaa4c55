// APP_HANDLE: the process-wide slot through which callbacks that cannot carry context (the
// notification service's click callback) reach the application.
#pragma once

#include <atomic>
#include <functional>

namespace pelimo::framework {
class Application;
}

namespace pelimo::shell {

struct ManagedState;

struct AppHandle {
  framework::Application* app;
  ManagedState* state;
};

extern std::atomic<const AppHandle*> APP_HANDLE;

/** Sets the slot; only the first store counts. Returns whether this store was the one. */
bool store_app_handle(const AppHandle* handle);

/** Runs a function on the main thread (at once when already there). */
void run_on_main_thread(std::function<void()> work);

}  // namespace pelimo::shell
