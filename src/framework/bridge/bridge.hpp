// The bridge: named commands with one JSON object of arguments and one JSON answer or a plain error
// text, and named events delivered to every listening page. The capability check and the argument
// schema run before any handler.
#pragma once

#include <json-glib/json-glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bridge/capabilities.hpp"
#include "framework/bridge/schema.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"

namespace pelimo::framework {

using Answer = Result<json::NodePtr>;
/** Delivers a command's answer; call it exactly once, on the main thread. */
using Reply = std::function<void(Answer)>;

struct Invocation {
  std::string_view command;
  std::string_view window_label;  // the window whose page called
  JsonObject* args;               // validated against the command's schema; never null
};

using Handler = std::function<void(const Invocation&, Reply)>;
using SyncHandler = std::function<Answer(const Invocation&)>;

struct Command {
  std::string name;
  Schema schema;
  Handler run;
};

/** A command that answers before returning. */
Command sync_command(std::string name, Schema schema, SyncHandler handler);

/** Where emitted events go: the page of one window, with the listener ids that want it. */
using EventSink = std::function<void(std::string_view window_label, std::string_view event,
                                     const std::vector<std::uint64_t>& listeners, const std::string& payload_json)>;

class Bridge {
 public:
  explicit Bridge(CapabilityTable capabilities = {});

  CapabilityTable& capabilities() { return capabilities_; }
  /** Registers (or replaces) a command handler. */
  void add(Command command);
  bool has(std::string_view command) const { return commands_.contains(command); }

  /** Runs a call from a window's page: capability check, argument check, then the handler. */
  void invoke(std::string_view window_label, std::string_view command, JsonNode* args, Reply reply);

  void set_event_sink(EventSink sink) { sink_ = std::move(sink); }
  std::uint64_t listen(std::string_view window_label, std::string_view event);
  void unlisten(std::string_view window_label, std::uint64_t listener);
  /** Drops every listener of a window (its page reloaded or the window went away). */
  void forget(std::string_view window_label);
  /** Emits to every listener of the event; with a target, only to that window's listeners.
   *  Answers whether any listener was there to receive it. */
  bool emit(std::string_view event, const JsonNode* payload, std::string_view target = {});

 private:
  struct Listener {
    std::string window_label;
    std::string event;
  };

  CapabilityTable capabilities_;
  std::map<std::string, Command, std::less<>> commands_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_ = 1;
  EventSink sink_;
};

}  // namespace pelimo::framework
