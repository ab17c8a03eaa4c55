// The six shell commands the page may call from any window, and their argument schemas.
#pragma once

#include <array>
#include <string_view>

namespace pelimo::framework {
class Application;
}

namespace pelimo::shell {

struct ManagedState;

inline constexpr std::array<std::string_view, 6> kShellCommands{
    "show_main_window",       "set_badge",
    "set_desktop_prefs",      "take_notification_link",
    "send_link_notification", "request_apple_notifications",
};

/** Registers the dispatcher of the six commands on the application's bridge. */
void register_shell_commands(framework::Application& app, ManagedState& state);

}  // namespace pelimo::shell
