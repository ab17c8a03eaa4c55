#include "shell/hidden_page.hpp"

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/application.hpp"
#include "framework/json.hpp"
#include "framework/page_rest.hpp"
#include "framework/worker.hpp"
#include "native/pm_notifications.hpp"
#include "notifications/link_notification.hpp"
#include "realtime/channel.hpp"
#include "realtime/new_mail.hpp"
#include "shell/lifecycle.hpp"
#include "shell/notification_commands.hpp"

namespace pelimo::shell {
namespace {

using framework::Answer;
using framework::ArgType;
using framework::Invocation;

/** What the page handed over as it hid: everything the shell needs to stand in for it. */
struct Session {
  realtime::Token token;
  std::string ws_url;
  std::string user_id;
  realtime::NoticeSettings settings;
  realtime::NoticeTexts texts;
  realtime::InboxUnread inbox;
};

/** Main thread only. */
struct HiddenPage {
  std::optional<Session> session;
  std::unique_ptr<realtime::Channel> channel;
  std::uint32_t badge = 0;
  /** Ends the page once it has handed over (or given up waiting for it). */
  std::function<void()> end_page;
  guint handover_timer = 0;
};

/** How long a page that asked to hand over may take before it ends anyway. */
constexpr unsigned kHandOverWaitMs = 10'000;

/** The event that asks the page for its session, right before it ends. */
constexpr const char* kHandOverEvent = "hidden-page:hand-over";

HiddenPage& hidden() {
  static HiddenPage instance;
  return instance;
}

void cancel_handover_wait() {
  if (hidden().handover_timer) g_source_remove(hidden().handover_timer);
  hidden().handover_timer = 0;
}

void drop_session() {
  cancel_handover_wait();
  hidden().end_page = nullptr;
  hidden().channel.reset();
  hidden().session.reset();
}

/** The page has answered (or will not): it may end now. */
void release_page() {
  cancel_handover_wait();
  if (auto end = std::exchange(hidden().end_page, nullptr)) end();
}

void on_page_ending(framework::Application& app, std::function<void()> end) {
  // A page that listens has something to hand over; one that does not (signed out, another
  // screen) goes at once.
  if (!app.bridge().emit(kHandOverEvent, json::null().get())) {
    end();
    return;
  }
  cancel_handover_wait();
  hidden().end_page = std::move(end);
  hidden().handover_timer = g_timeout_add(
      kHandOverWaitMs,
      [](gpointer) -> gboolean {
        hidden().handover_timer = 0;
        release_page();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

unsigned delay_ms() {
  // Tests set a second or so; the default suits a user who hides the window and comes back soon.
  const char* given = g_getenv("PELIMO_HIDDEN_PAGE_SECONDS");
  if (given != nullptr) {
    char* end = nullptr;
    const double seconds = g_ascii_strtod(given, &end);
    if (end != given && *end == '\0' && seconds > 0 && seconds < 86'400) return static_cast<unsigned>(seconds * 1000);
  }
  return kHiddenPageSeconds * 1000;
}

void post_notice(const realtime::Notice& notice, const std::string& action_label) {
  if (!notifications::is_valid_notification_link(notice.link)) return;
  framework::run_on_worker<void>(
      [notice, action_label]() -> Result<void> {
        if (auto error = notifications::post_link_notification(notice.title, notice.body, notice.link, action_label,
                                                               pm_notifications_send)) {
          return fail(std::move(*error));
        }
        return {};
      },
      // A notification that could not be posted is not worth anything more.
      [](const Result<void>&) {});
}

void follow_badge(framework::Application& app) {
  if (!hidden().session) return;
  const std::uint32_t total = hidden().session->inbox.total();
  if (total == hidden().badge) return;
  hidden().badge = total;
  (void)set_badge(app, total);
}

void on_frame(framework::Application& app, std::string_view type, JsonObject* data) {
  if (!hidden().session) return;
  Session& session = *hidden().session;
  if (type == "message.new") {
    if (auto notice = realtime::new_mail_notice(data, session.settings, session.texts, session.user_id))
      post_notice(*notice, session.texts.open);
  } else if (type == "folder.updated") {
    session.inbox.apply_folder(data);
    follow_badge(app);
  } else if (type == "folders.updated") {
    session.inbox.apply_folders(data);
    follow_badge(app);
  } else if (type == "settings.updated") {
    realtime::apply_settings(session.settings, data);
  }
}

void on_rejected() {
  g_log("pelimo", G_LOG_LEVEL_DEBUG, "realtime token rejected while the page is gone");
  // The channel ends itself and forgets the token; it goes once its own signal is over. The next
  // page finds the stored token refused by the service too and asks the user to sign in.
  g_idle_add(
      [](gpointer) -> gboolean {
        drop_session();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void on_page_ended(framework::Application& app) {
  if (!hidden().session || hidden().channel) return;
  Session& session = *hidden().session;
  hidden().channel = std::make_unique<realtime::Channel>(
      session.ws_url, app.config().origin.origin(), std::move(session.token),
      realtime::ChannelHandlers{
          .frame = [&app](std::string_view type, JsonObject* data) { on_frame(app, type, data); },
          .rejected = on_rejected,
      });
  hidden().channel->connect();
}

bool is_socket_url(const std::string& url) {
  return g_str_has_prefix(url.c_str(), "ws://") || g_str_has_prefix(url.c_str(), "wss://");
}

Answer hand_over(const Invocation& call) {
  // The page ends once this answer is on its way.
  g_idle_add(
      [](gpointer) -> gboolean {
        release_page();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // Nobody signed in: nothing to stand in for.
  if (json::get_string(call.args, "token").empty()) {
    if (!hidden().channel) hidden().session.reset();
    return json::null();
  }
  std::string ws_url = json::get_string(call.args, "wsUrl");
  if (!is_socket_url(ws_url))
    return fail("invalid argument `wsUrl` of command `hand_over_session`: expected a ws: or wss: address");
  Session session;
  session.token = realtime::Token(json::get_string(call.args, "token"));
  session.ws_url = std::move(ws_url);
  session.user_id = json::get_string(call.args, "userId");
  session.settings.notifications = json::get_bool(call.args, "notifications", true);
  realtime::apply_settings(session.settings, call.args);
  session.texts = {json::get_string(call.args, "newMailText"), json::get_string(call.args, "openText")};
  if (JsonNode* folders = json_object_get_member(call.args, "inboxFolders");
      folders && JSON_NODE_HOLDS_ARRAY(folders)) {
    JsonArray* list = json_node_get_array(folders);
    for (guint i = 0; i < json_array_get_length(list); ++i) {
      JsonNode* each = json_array_get_element(list, i);
      if (JSON_NODE_HOLDS_OBJECT(each)) session.inbox.put(json_node_get_object(each));
    }
  }
  // The page keeps its own channel while it lives; the shell's starts only when the page is gone.
  if (!hidden().channel) {
    hidden().badge = session.inbox.total();
    hidden().session = std::move(session);
  }
  return json::null();
}

}  // namespace

void register_hidden_page_commands(framework::Application& app) {
  framework::Bridge& bridge = app.bridge();
  bridge.add(framework::sync_command(kHandOverSession,
                                     // Signed out, the page hands over an empty token and nothing else.
                                     {{"token", ArgType::String},
                                      {"wsUrl", ArgType::String, false},
                                      {"userId", ArgType::String, false},
                                      {"notifications", ArgType::Boolean, false},
                                      {"mutedSenders", ArgType::StringList, false},
                                      {"newMailText", ArgType::String, false},
                                      {"openText", ArgType::String, false},
                                      {"inboxFolders", ArgType::Any, false}},
                                     hand_over));
  // A session is the user's: only the application's own window may hand one over.
  bridge.capabilities().allow_for(kMainWindow, kHandOverSession);
}

void init_hidden_page(framework::Application& app) {
  framework::Window* main = app.window(kMainWindow);
  if (!main) return;
  const auto& config = app.config();
  framework::end_page_when_hidden(
      app, *main, delay_ms(), config.origin.url(config.main_window.start_path),
      {
          .ending = [&app](std::function<void()> end) { on_page_ending(app, std::move(end)); },
          .ended = [&app] { on_page_ended(app); },
          // The new page (or the one that stayed) has its own channel.
          .shown = [](bool) { drop_session(); },
      });
}

}  // namespace pelimo::shell
