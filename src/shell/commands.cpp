/*
 * Registers the six shell commands on the bridge. The simple ones are synchronous and return an
 * Answer; the two notification commands get a Reply to answer later from a worker. Each name in
 * kShellCommands is then allowed everywhere. The lambdas capture app and state by reference, so
 * both must outlive the bridge's handlers.
 */
#include "shell/commands.hpp"

#include "framework/application.hpp"
#include "shell/lifecycle.hpp"
#include "shell/notification_commands.hpp"
#include "shell/state.hpp"

namespace pelimo::shell {

using framework::Answer;
using framework::ArgType;
using framework::Invocation;
using framework::Reply;
using framework::sync_command;

void register_shell_commands(framework::Application& app, ManagedState& state) {
  framework::Bridge& bridge = app.bridge();
  bridge.add(sync_command("show_main_window", {}, [&app](const Invocation&) {
    show_main_window(app);
    return Answer(json::null());
  }));
  bridge.add(sync_command("set_badge", {{"count", ArgType::UInt32}}, [&app](const Invocation& call) {
    // With no main window the count is accepted but not shown, and the answer is null.
    if (!app.window(kMainWindow)) return Answer(json::null());
    return set_badge(app, static_cast<std::uint32_t>(json::get_int(call.args, "count")));
  }));
  bridge.add(sync_command("set_desktop_prefs", {{"closeToTray", ArgType::Boolean}}, [&state](const Invocation& call) {
    // When closeToTray is missing, true is used.
    state.prefs.set_close_to_tray(json::get_bool(call.args, "closeToTray", true));
    return Answer(json::null());
  }));
  bridge.add(sync_command("take_notification_link", {}, [&state](const Invocation&) {
    auto link = state.pending_link.take();
    // Answers the link on_notification_link kept, as a string, or null when there is none.
    return Answer(link ? json::string(*link) : json::null());
  }));
  bridge.add({"send_link_notification",
              // The page names the open button in its own language; the shell has no catalogue.
              {{"title", ArgType::String},
               {"body", ArgType::String},
               {"url", ArgType::String},
               {"actionLabel", ArgType::String, false}},
              [&app](const Invocation& call, Reply reply) { send_link_notification(app, call, std::move(reply)); }});
  bridge.add({"request_apple_notifications", {}, [&app](const Invocation&, Reply reply) {
                request_apple_notifications(app, std::move(reply));
              }});
  // Allows the names listed in kShellCommands, so that list must match the commands registered
  // above.
  for (auto name : kShellCommands) bridge.capabilities().allow_everywhere(std::string(name));
}

}  // namespace pelimo::shell
