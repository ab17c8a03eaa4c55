// The shell's life cycle: bringing the main window forward, hiding to the tray on close, setup.
#pragma once

#include <string>

#include "framework/result.hpp"

namespace pelimo::framework {
class Application;
class Window;
}  // namespace pelimo::framework

namespace pelimo::shell {

struct ManagedState;

inline constexpr const char* kMainWindow = "main";

/** Keeps the desktop's activation token of a click (notification or tray) for the next
 *  `show_main_window`, which hands it to the window before presenting it: without it a desktop
 *  that guards focus (Wayland's xdg-activation, X11 startup notification) leaves the window behind
 *  others. Callable from any thread. */
void hand_activation_token(std::string token);

/** Shows, un-minimises and focuses the main window, back in the taskbar. Never fails. */
void show_main_window(framework::Application& app);

/** The close handler: hides the main window to the tray while closeToTray holds; answers whether
 *  the window is kept. */
bool on_close_requested(framework::Application& app, ManagedState& state, framework::Window& window);

/** A tray host took the icon: a window started minimised for want of one may now hide. */
void on_tray_registered(framework::Application& app);

/** The setup hook: runs once on the main thread when the main window exists. */
Result<void> setup(framework::Application& app, ManagedState& state);

}  // namespace pelimo::shell
