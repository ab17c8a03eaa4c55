/*
 * Holds the command registry and the event listeners. invoke runs three checks in order
 * (capability, registration, schema), answers the first failure through the reply and skips the
 * handler. listen, unlisten and forget keep listeners under increasing ids. emit groups the
 * matching listeners by window and gives each group to the sink, with the payload serialized once.
 */
#include "framework/bridge/bridge.hpp"

namespace pelimo::framework {

Command sync_command(std::string name, Schema schema, SyncHandler handler) {
  // The handler's return value becomes the single call to reply.
  return Command{std::move(name), std::move(schema),
                 [handler = std::move(handler)](const Invocation& call, const Reply& reply) { reply(handler(call)); }};
}

Bridge::Bridge(CapabilityTable capabilities) : capabilities_(std::move(capabilities)) {}

void Bridge::add(Command command) {
  // The key is a separate copy, so it does not depend on the name inside the command being moved;
  // a repeated name replaces the earlier command.
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

void Bridge::invoke(std::string_view window_label, std::string_view command, JsonNode* args, Reply reply) {
  const std::string name(command);
  // The capability check comes first, so a page that may not call a command gets "not allowed"
  // whether or not the command is registered.
  if (!capabilities_.allows(window_label, command)) {
    reply(fail("command `" + name + "` is not allowed"));
    return;
  }
  const auto found = commands_.find(command);
  if (found == commands_.end()) {
    reply(fail("command `" + name + "` is not available"));
    return;
  }
  if (auto valid = validate_arguments(command, found->second.schema, args); !valid) {
    reply(valid.error());
    return;
  }
  // Handlers always get an object, so they never check for missing arguments themselves.
  json::ObjectPtr empty;
  JsonObject* object = nullptr;
  if (args && JSON_NODE_HOLDS_OBJECT(args)) {
    object = json_node_get_object(args);
  } else {
    empty.reset(json_object_new());
    object = empty.get();
  }
  found->second.run(Invocation{found->first, window_label, object}, std::move(reply));
}

std::uint64_t Bridge::listen(std::string_view window_label, std::string_view event) {
  // Ids start at 1 and are never reused within a Bridge.
  const std::uint64_t id = next_listener_++;
  listeners_.emplace(id, Listener{std::string(window_label), std::string(event)});
  return id;
}

void Bridge::unlisten(std::string_view window_label, std::uint64_t listener) {
  const auto found = listeners_.find(listener);
  // Only the window that registered a listener can remove it; an unknown id or another window's id
  // is ignored.
  if (found != listeners_.end() && found->second.window_label == window_label) listeners_.erase(found);
}

void Bridge::forget(std::string_view window_label) {
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.window_label == window_label; });
}

bool Bridge::emit(std::string_view event, const JsonNode* payload, std::string_view target) {
  // With no sink, nothing is delivered and the answer is false even if listeners exist.
  if (!sink_) return false;
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> by_window;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (!target.empty() && listener.window_label != target) continue;
    // Example: listeners 1 and 2 in "main" and 3 in "settings" for one event give two sink calls,
    // with [1,2] and [3].
    by_window[listener.window_label].push_back(id);
  }
  if (by_window.empty()) return false;
  const std::string payload_json = json::stringify(payload);
  for (const auto& [label, ids] : by_window) sink_(label, event, ids, payload_json);
  return true;
}

}  // namespace pelimo::framework
