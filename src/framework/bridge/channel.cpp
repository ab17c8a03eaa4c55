/*
 * Connects one window's web view to the Bridge. attach_bridge registers a reply-capable message
 * handler in an isolated world and injects the bridge scripts into top frames on the origin. It
 * then connects on_message with a heap Channel. on_message checks the view's URI, parses the
 * {command, args} message and calls Bridge::invoke with a Reply that reaches the page on the main
 * thread through PageReply. deliver_event goes the other way: it builds an event envelope and
 * evaluates the delivery script in the isolated world.
 */
#include "framework/bridge/channel.hpp"

#include <webkit2/webkit2.h>

#include "framework/bridge/scripts.hpp"
#include "framework/glib_ptr.hpp"

namespace pelimo::framework {
namespace {

using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, Releaser<webkit_script_message_reply_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, Releaser<webkit_user_script_unref>>;

struct Channel {
  Bridge* bridge;
  WebKitWebView* view;  // not owned: the channel lives as long as the content manager's signal
  std::string window_label;
  AssetOrigin origin;
};

/** Sends an answer back to the page; answers from another thread are moved to the main loop. */
class PageReply {
 public:
  // Holding references keeps the reply usable after the signal handler returns, which asynchronous
  // handlers rely on.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

  void send(Answer answer) {
    if (answer) {
      // A successful answer travels to the page as JSON text inside a string value; an error goes
      // as a plain error message.
      const std::string text = json::stringify(answer.value().get());
      GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_.get(), answer.error().message.c_str());
    }
  }

 private:
  ReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
};

Reply main_thread_reply(std::shared_ptr<PageReply> page) {
  return [page = std::move(page)](Answer answer) {
    // Only the thread that owns the default main context sends directly; any other thread queues
    // an idle source.
    if (g_main_context_is_owner(g_main_context_default())) {
      page->send(std::move(answer));
      return;
    }
    struct Pending {
      std::shared_ptr<PageReply> page;
      Answer answer;
    };
    // The shared pointer keeps the PageReply alive until the idle callback runs, and the destroy
    // notify then deletes the Pending.
    auto* pending = new Pending{page, std::move(answer)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Pending*>(data);
          job->page->send(std::move(job->answer));
          return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  auto page = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  // The message carries no frame or origin; the scripts only run in the top frame of our origin,
  // and this check refuses calls once the view shows anything else.
  const char* uri = webkit_web_view_get_uri(channel->view);
  // The check runs for every message, so it still refuses after the view navigates away from the
  // origin.
  if (!uri || !channel->origin.contains(uri)) {
    page->send(fail("the bridge is not available to this page"));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    page->send(fail("malformed bridge message"));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto message = json::parse(text.get());
  if (!message) {
    page->send(message.error());
    return TRUE;
  }
  if (!JSON_NODE_HOLDS_OBJECT(message.value().get())) {
    page->send(fail("malformed bridge message"));
    return TRUE;
  }
  JsonObject* object = json_node_get_object(message.value().get());
  const std::string command = json::get_string(object, "command");
  // A message without "args" passes null, and invoke then gives the handler an empty object.
  JsonNode* args = json_object_has_member(object, "args") ? json_object_get_member(object, "args") : nullptr;
  channel->bridge->invoke(channel->window_label, command, args, main_thread_reply(std::move(page)));
  // Every path has sent or handed off its answer, so the handler reports the message as handled.
  return TRUE;
}

UserScriptPtr top_frame_script(std::string_view source, const char* world, const AssetOrigin& origin) {
  const std::string pattern = origin.origin() + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  const std::string text(source);
  if (world) {
    return UserScriptPtr(webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow,
                                                          nullptr));
  }
  return UserScriptPtr(webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
}

}  // namespace

void attach_bridge(Bridge& bridge, WebKitUserContentManager* content, WebKitWebView* view, std::string window_label,
                   const AssetOrigin& origin) {
  g_return_if_fail(WEBKIT_IS_USER_CONTENT_MANAGER(content));
  g_return_if_fail(WEBKIT_IS_WEB_VIEW(view));
  // Never register the privileged handler in the default world: every frame could reach it.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_scripts::kHandler,
                                                                         bridge_scripts::kWorld);
  webkit_user_content_manager_add_script(
      content, top_frame_script(bridge_scripts::isolated_world(), bridge_scripts::kWorld, origin).get());
  webkit_user_content_manager_add_script(content,
                                         top_frame_script(bridge_scripts::main_world(), nullptr, origin).get());
  // Lives until the signal handler is disconnected, whose destroy notify deletes it; the label and
  // origin are copied.
  auto* channel = new Channel{&bridge, view, std::move(window_label), origin};
  // The detail part limits the connection to messages for this handler name.
  const std::string signal = std::string("script-message-with-reply-received::") + bridge_scripts::kHandler;
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_message), channel,
      [](gpointer data, GClosure*) { delete static_cast<Channel*>(data); }, GConnectFlags(0));
}

void deliver_event(WebKitWebView* view, std::string_view event, const std::vector<std::uint64_t>& listeners,
                   const std::string& payload_json) {
  g_return_if_fail(WEBKIT_IS_WEB_VIEW(view));
  // Builds {"event":…,"listeners":[…]} without the payload, which is appended below.
  JsonBuilder* raw = json_builder_new();
  GObjectPtr<JsonBuilder> builder(raw);
  json_builder_begin_object(raw);
  json_builder_set_member_name(raw, "event");
  json_builder_add_string_value(raw, std::string(event).c_str());
  json_builder_set_member_name(raw, "listeners");
  json_builder_begin_array(raw);
  for (auto id : listeners) json_builder_add_int_value(raw, static_cast<gint64>(id));
  json_builder_end_array(raw);
  json_builder_end_object(raw);
  json::NodePtr message(json_builder_get_root(raw));
  // Splice the payload in as text: it is already JSON.
  std::string text = json::stringify(message.get());
  // Removes the closing brace: {"event":"x","listeners":[1]} becomes
  // {"event":"x","listeners":[1],"payload":…}. This relies on stringify ending with '}'.
  text.pop_back();
  text += ",\"payload\":" + payload_json + "}";
  // The whole envelope is encoded as a JSON string literal, so it enters the script as quoted
  // data.
  const std::string script = bridge_scripts::delivery(json::stringify(json::string(text).get()));
  // Runs in the bridge's isolated world; no callback is passed, so the result and any error are
  // not collected.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), bridge_scripts::kWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace pelimo::framework
