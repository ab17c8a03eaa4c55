/*
 * Exercises the command bridge end to end: per-window capability checks, argument validation
 * against declared types, dispatch to synchronous handlers, and fan-out of events to listeners.
 * The fixture grants and registers three commands and counts how often their handlers run, so
 * refusals can be shown never to run a handler. call() drives invoke and captures the answer,
 * expecting the reply to arrive before invoke returns.
 */
#include "framework/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace pelimo;
using namespace pelimo::framework;

namespace {

// Flattens an Answer so that success and failure compare as plain strings.
struct Outcome {
  bool ok = false;
  std::string text;  // the JSON answer or the error
};

// A null args_json leaves args empty, so the handler sees no arguments at all rather than an empty
// object. The test expects the callback to run synchronously, because replied is checked as soon
// as invoke returns. A successful answer is stringified, while a failure keeps only its message.
Outcome call(Bridge& bridge, const std::string& window, const std::string& command, const char* args_json) {
  Outcome outcome;
  json::NodePtr args;
  if (args_json) args = std::move(json::parse(args_json).value());
  bool replied = false;
  bridge.invoke(window, command, args.get(), [&](Answer answer) {
    replied = true;
    outcome.ok = answer.ok();
    outcome.text = answer ? json::stringify(answer.value().get()) : answer.error().message;
  });
  EXPECT_TRUE(replied) << command;
  return outcome;
}

class BridgeDispatch : public testing::Test {
 protected:
  // set_flag is granted to every window, and echo and missing to "main" only. secret is registered
  // but never granted, and missing is granted without any handler. Echo's "text" argument is
  // declared with false as its third field, and the tests call echo without it.
  void SetUp() override {
    bridge.capabilities().allow_everywhere("set_flag");
    bridge.capabilities().allow_for("main", "plugin:demo|echo");
    bridge.capabilities().allow_for("main", "plugin:demo|missing");
    bridge.add(sync_command("set_flag", {{"value", ArgType::Boolean}}, [this](const Invocation& call) {
      runs++;
      flag = json::get_bool(call.args, "value");
      return Answer(json::null());
    }));
    bridge.add(sync_command("plugin:demo|echo", {{"text", ArgType::String, false}}, [this](const Invocation& call) {
      runs++;
      return Answer(json::string(std::string(call.window_label) + ":" + json::get_string(call.args, "text", "-")));
    }));
    bridge.add(sync_command("plugin:demo|secret", {}, [this](const Invocation&) {
      runs++;
      return Answer(json::null());
    }));
  }

  Bridge bridge;
  int runs = 0;
  std::optional<bool> flag;
};

}  // namespace

// Worked case: echo with text "hi" from "main" returns "main:hi". Without arguments, the default
// "-" gives "main:-".
TEST_F(BridgeDispatch, RunsAGrantedCommandWithItsArguments) {
  const Outcome outcome = call(bridge, "main", "set_flag", R"({"value":false})");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, "null");
  EXPECT_EQ(flag, false);
  EXPECT_EQ(call(bridge, "main", "plugin:demo|echo", R"({"text":"hi"})").text, "\"main:hi\"");
  EXPECT_EQ(call(bridge, "main", "plugin:demo|echo", nullptr).text, "\"main:-\"");
}

// The three cases are a registered but ungranted command, a grant that belongs to another window,
// and an unknown name. All three give the same "not allowed" message, and runs stays 0.
TEST_F(BridgeDispatch, RefusesCommandsOutsideTheGrantsWithoutRunningThem) {
  for (auto [window, command] : {std::pair{"main", "plugin:demo|secret"}, std::pair{"other", "plugin:demo|echo"},
                                 std::pair{"main", "no_such_command"}}) {
    const Outcome outcome = call(bridge, window, command, "{}");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, std::string("command `") + command + "` is not allowed");
  }
  EXPECT_EQ(runs, 0);
}

// A granted name with no handler is reported differently from a refusal.
TEST_F(BridgeDispatch, AGrantedCommandWithoutHandlerIsReportedUnavailable) {
  const Outcome outcome = call(bridge, "main", "plugin:demo|missing", "{}");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "command `plugin:demo|missing` is not available");
}

// A string, a number, a missing key, null, an array and a bare scalar are all rejected before the
// handler runs, and each error names the command.
TEST_F(BridgeDispatch, InvalidArgumentsNeverReachTheHandler) {
  for (const char* args : {R"({"value":"true"})", R"({"value":1})", "{}", R"({"value":null})", "[true]", "7"}) {
    const Outcome outcome = call(bridge, "main", "set_flag", args);
    EXPECT_FALSE(outcome.ok) << args;
    EXPECT_NE(outcome.text.find("command `set_flag`"), std::string::npos) << outcome.text;
  }
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(flag.has_value());
}

// Two "main" listeners on tray:compose produce one delivery to "main" carrying 2 ids, while
// "other" gets its own delivery with 1. unlisten from the wrong window has no effect. An emit
// targeted at "main" reaches only main, a null payload shows as "null", and forget drops every
// listener a window holds.
TEST(BridgeEvents, ReachEveryListenerOfTheEventAndOnlyThose) {
  Bridge bridge;
  std::vector<std::string> delivered;
  bridge.set_event_sink([&](std::string_view window, std::string_view event, const std::vector<std::uint64_t>& ids,
                            const std::string& payload) {
    delivered.push_back(std::string(window) + " " + std::string(event) + " " + std::to_string(ids.size()) + " " +
                        payload);
  });
  const auto a = bridge.listen("main", "tray:compose");
  bridge.listen("main", "tray:compose");
  bridge.listen("other", "tray:compose");
  bridge.listen("main", "notification:open");
  const auto payload = json::strings({"pelimo://mail"});
  bridge.emit("tray:compose", payload.get());
  EXPECT_EQ(delivered, (std::vector<std::string>{"main tray:compose 2 [\"pelimo://mail\"]",
                                                 "other tray:compose 1 [\"pelimo://mail\"]"}));
  delivered.clear();
  bridge.unlisten("other", a);  // another window cannot drop main's listener
  bridge.unlisten("main", a);
  bridge.emit("tray:compose", nullptr, "main");
  EXPECT_EQ(delivered, (std::vector<std::string>{"main tray:compose 1 null"}));
  delivered.clear();
  bridge.forget("main");
  bridge.forget("other");
  bridge.emit("tray:compose", nullptr);
  EXPECT_TRUE(delivered.empty());
}
