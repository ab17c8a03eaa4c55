// plugin:event: the page's side of the event system (the JS `listen` uses these).
#include "framework/application.hpp"
#include "framework/plugins/plugins.hpp"

namespace pelimo::framework {

void register_event_plugin(Application& app) {
  Bridge& bridge = app.bridge();
  // Registers the calling window as a listener for the named event; the numeric id the bridge
  // returns is what unlisten later needs.
  bridge.add(sync_command("plugin:event|listen", {{"event", ArgType::String}}, [&bridge](const Invocation& call) {
    const auto id = bridge.listen(call.window_label, json::get_string(call.args, "event"));
    return Answer(json::integer(static_cast<std::int64_t>(id)));
  }));
  bridge.add(sync_command("plugin:event|unlisten", {{"event", ArgType::String}, {"eventId", ArgType::UInt32}},
                          [&bridge](const Invocation& call) {
                            // The schema has already checked eventId as UInt32 before this cast
                            // widens it; the caller's window label goes along with the id.
                            bridge.unlisten(call.window_label,
                                            static_cast<std::uint64_t>(json::get_int(call.args, "eventId")));
                            return Answer(json::null());
                          }));
  bridge.add(sync_command("plugin:event|emit", {{"event", ArgType::String}, {"payload", ArgType::Any, false}},
                          [&bridge](const Invocation& call) {
                            // `payload` is optional; when the member is absent, the lookup yields
                            // null and emit receives no payload.
                            JsonNode* payload = json_object_get_member(call.args, "payload");
                            bridge.emit(json::get_string(call.args, "event"), payload);
                            return Answer(json::null());
                          }));
  bridge.add(sync_command(
      "plugin:event|emit_to",
      {{"target", ArgType::String}, {"event", ArgType::String}, {"payload", ArgType::Any, false}},
      [&bridge](const Invocation& call) {
        // An empty label is refused before emit is reached, so emit_to always names a window.
        const std::string target = json::get_string(call.args, "target");
        if (target.empty())
          return Answer(fail("invalid argument `target` of command `plugin:event|emit_to`: expected a window label"));
        JsonNode* payload = json_object_get_member(call.args, "payload");
        // The target label is emit's third argument here, which plugin:event|emit leaves out.
        bridge.emit(json::get_string(call.args, "event"), payload, target);
        return Answer(json::null());
      }));
}

}  // namespace pelimo::framework
