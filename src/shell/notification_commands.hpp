// The shell's notification side: the notification service, the launcher badge and the tray.
#pragma once

#include <cstdint>

#include "framework/bridge/bridge.hpp"

namespace pelimo::framework {
class Application;
}

namespace pelimo::shell {

/** Connects to the desktop's notification service (setup step). */
void init_notifications();
/** Builds the tray icon and its menu (setup step); an error aborts the start. */
Result<void> init_tray(framework::Application& app);
/** Whether a tray host shows the icon (stock GNOME has none). */
bool tray_registered();

/** Exports the launcher entry so that docks can ask for the count (setup step). */
void init_badge(const framework::Application& app);
/** `set_badge`: shows `count` on the launcher entry, or removes the badge at 0. */
framework::Answer set_badge(framework::Application& app, std::uint32_t count);
/** `send_link_notification` {title, body, url, actionLabel?}. */
void send_link_notification(framework::Application& app, const framework::Invocation& call, framework::Reply reply);
/** `request_apple_notifications`: answers whether notifications are permitted. */
void request_apple_notifications(framework::Application& app, framework::Reply reply);

}  // namespace pelimo::shell
