// The two notification commands and the start of the notification service.
#include "shell/notification_commands.hpp"

#include <string>
#include <utility>

#include "framework/json.hpp"
#include "framework/worker.hpp"
#include "native/pm_notifications.hpp"
#include "notifications/link_notification.hpp"
#include "notifications/on_notification_link.hpp"
#include "shell/config.hpp"

namespace pelimo::shell {

using framework::Answer;

void init_notifications() {
  pm_notifications_set_app_name(kProductName);
  pm_notifications_set_activation_callback(on_notification_activation_token);
  pm_notifications_init(on_notification_link);
}

void send_link_notification(framework::Application&, const framework::Invocation& call, framework::Reply reply) {
  std::string url = json::get_string(call.args, "url");
  // The link is checked on the calling thread, so a bad url is refused at once without a worker;
  // NUL bytes in every text are checked later, on the worker.
  if (!notifications::is_valid_notification_link(url)) {
    reply(fail(std::string(notifications::kInvalidLinkError)));
    return;
  }
  // Every argument is copied or moved into the capture, so the worker never refers back to call
  // once this function returns.
  framework::run_on_worker<void>(
      [title = json::get_string(call.args, "title"), body = json::get_string(call.args, "body"), url = std::move(url),
       action = json::get_string(call.args, "actionLabel")]() -> Result<void> {
        // pm_notifications_send is the poster; an empty action label becomes the default label
        // inside post_link_notification.
        if (auto error = notifications::post_link_notification(title, body, url, action, pm_notifications_send)) {
          return fail(std::move(*error));
        }
        return {};
      },
      [reply = std::move(reply)](const Result<void>& posted) {
        // A posted notification answers JSON null; otherwise the error text is the answer.
        reply(posted ? Answer(json::null()) : Answer(posted.error()));
      });
}

void request_apple_notifications(framework::Application&, framework::Reply reply) {
  framework::run_on_worker<bool>([]() -> Result<bool> { return pm_notifications_permission(); },
                                 [reply = std::move(reply)](Result<bool> permitted) {
                                   // Answers the permission as a boolean, or the error when the
                                   // worker's call failed.
                                   reply(permitted ? Answer(json::boolean(*permitted)) : Answer(permitted.error()));
                                 });
}

}  // namespace pelimo::shell
