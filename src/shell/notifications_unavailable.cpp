// Until the desktop notification services are wired in, the notification commands say so plainly
// instead of pretending to work; the tray and the notification service have nothing to set up.
#include "shell/notification_commands.hpp"

namespace pelimo::shell {

void init_notifications() {}
void init_tray(framework::Application&) {}

framework::Answer set_badge(framework::Application&, std::uint32_t) {
  return fail("command `set_badge` is not available: the launcher badge is not supported yet");
}

void send_link_notification(framework::Application&, const framework::Invocation&, framework::Reply reply) {
  reply(fail("command `send_link_notification` is not available: notifications are not supported yet"));
}

void request_apple_notifications(framework::Application&, framework::Reply reply) {
  reply(fail("command `request_apple_notifications` is not available: notifications are not supported yet"));
}

}  // namespace pelimo::shell
