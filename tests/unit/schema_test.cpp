/*
 * Checks validate_arguments, which compares a command's JSON arguments with a Schema of named,
 * typed fields and returns an error that names the command and the first argument that fails. Each
 * helper call parses JSON text and passes the root node, so each case is just the command name,
 * the schema and the raw text. Error messages take the form "invalid argument `name` of command
 * `cmd`: expected …". The word "missing, " goes in front when the key is absent or null. Keys are
 * matched case-sensitively, and keys the schema does not list are ignored.
 */
#include "framework/bridge/schema.hpp"

#include <gtest/gtest.h>

#include "framework/bridge/bridge.hpp"
#include "framework/json.hpp"

using namespace pelimo;
using namespace pelimo::framework;

namespace {

// Parses the text and validates its root node; a parse failure is reported with the offending
// text.
Result<void> check(const char* command, const Schema& schema, const char* args) {
  auto node = json::parse(args);
  EXPECT_TRUE(node.ok()) << args;
  return validate_arguments(command, schema, node.value().get());
}

const Schema kBadge{{"count", ArgType::UInt32}};
const Schema kPrefs{{"closeToTray", ArgType::Boolean}};
// Fields are checked in schema order, so with several bad arguments only the first one in this
// list is named.
const Schema kNotification{{"title", ArgType::String}, {"body", ArgType::String}, {"url", ArgType::String}};

struct Case {
  const char* args;
  // A null error means the arguments must be accepted; otherwise the exact expected message.
  const char* error;  // nullptr: accepted
};

// gtest picks this up by argument-dependent lookup, so failing parameterized cases print their
// JSON text instead of raw bytes.
void PrintTo(const Case& value, std::ostream* out) {
  *out << value.args;
}

class BadgeArguments : public testing::TestWithParam<Case> {};

TEST_P(BadgeArguments, AreCheckedBeforeTheCommandRuns) {
  auto result = check("set_badge", kBadge, GetParam().args);
  if (!GetParam().error) {
    EXPECT_TRUE(result.ok()) << result.error().message;
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, GetParam().error);
  }
}

// Both messages name the full UInt32 range, 0 to 4294967295, which is the bound the cases below
// test at each end.
constexpr const char* kBadCount =
    "invalid argument `count` of command `set_badge`: expected an integer from 0 to 4294967295";
constexpr const char* kMissingCount =
    "invalid argument `count` of command `set_badge`: missing, expected an integer from 0 to 4294967295";

// A number passes only if it is a whole value in range. 3.0e2 is 300 and passes, while 2.5, -1,
// 4294967296 and 1e21 fail. Strings, booleans, arrays and objects fail with the same type message.
// A null value, a missing key and the wrongly cased "Count" all count as missing.
INSTANTIATE_TEST_SUITE_P(SetBadge, BadgeArguments,
                         testing::Values(Case{R"({"count":0})", nullptr}, Case{R"({"count":1500})", nullptr},
                                         Case{R"({"count":4294967295})", nullptr}, Case{R"({"count":3.0e2})", nullptr},
                                         Case{R"({"count":-1})", kBadCount}, Case{R"({"count":2.5})", kBadCount},
                                         Case{R"({"count":4294967296})", kBadCount},
                                         Case{R"({"count":1e21})", kBadCount}, Case{R"({"count":"5"})", kBadCount},
                                         Case{R"({"count":true})", kBadCount}, Case{R"({"count":[1]})", kBadCount},
                                         Case{R"({"count":{}})", kBadCount}, Case{R"({"count":null})", kMissingCount},
                                         Case{"{}", kMissingCount}, Case{R"({"Count":3})", kMissingCount}));

TEST(ShellCommandArguments, SetDesktopPrefsTakesABoolean) {
  EXPECT_TRUE(check("set_desktop_prefs", kPrefs, R"({"closeToTray":false})").ok());
  EXPECT_TRUE(check("set_desktop_prefs", kPrefs, R"({"closeToTray":true,"extra":1})").ok());
  // Neither a string that reads as a boolean nor the number 0 is a Boolean, and the snake-case key
  // is not the schema's key, so it counts as absent.
  for (const char* args : {R"({"closeToTray":"false"})", R"({"closeToTray":0})", R"({"close_to_tray":false})"}) {
    auto result = check("set_desktop_prefs", kPrefs, args);
    ASSERT_FALSE(result.ok()) << args;
    EXPECT_TRUE(result.error().message.starts_with("invalid argument `closeToTray` of command `set_desktop_prefs`: "))
        << result.error().message;
  }
}

TEST(ShellCommandArguments, SendLinkNotificationNamesTheFirstBadArgument) {
  // An empty string is still a valid String.
  EXPECT_TRUE(check("send_link_notification", kNotification, R"({"title":"a","body":"","url":"/mail"})").ok());
  auto result = check("send_link_notification", kNotification, R"({"title":"a","body":7,"url":"/mail"})");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "invalid argument `body` of command `send_link_notification`: expected a string");
  result = check("send_link_notification", kNotification, R"({"title":"a","body":"b"})");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            "invalid argument `url` of command `send_link_notification`: missing, expected a string");
}

TEST(ShellCommandArguments, CommandsWithoutArgumentsAcceptNothingOrAnEmptyObject) {
  // A null node and an empty schema are accepted, as are "{}" and JSON null. A non-object root
  // fails with the plural "invalid arguments" wording, which names no argument.
  EXPECT_TRUE(validate_arguments("show_main_window", {}, nullptr).ok());
  EXPECT_TRUE(check("take_notification_link", {}, "{}").ok());
  EXPECT_TRUE(check("take_notification_link", {}, "null").ok());
  auto result = check("show_main_window", {}, "[1]");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "invalid arguments of command `show_main_window`: expected an object");
}

TEST(ShellCommandArguments, OptionalArgumentsMayBeAbsentOrNullButNotWronglyTyped) {
  // The third member, false, marks the field optional.
  const Schema schema{{"path", ArgType::String}, {"recursive", ArgType::Boolean, false}};
  EXPECT_TRUE(check("plugin:fs|mkdir", schema, R"({"path":"/tmp/x"})").ok());
  EXPECT_TRUE(check("plugin:fs|mkdir", schema, R"({"path":"/tmp/x","recursive":null})").ok());
  auto result = check("plugin:fs|mkdir", schema, R"({"path":"/tmp/x","recursive":"yes"})");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "invalid argument `recursive` of command `plugin:fs|mkdir`: expected a boolean");
}

// A StringList needs an array whose every element is a string; an empty array passes, but a bare
// string does not.
TEST(ShellCommandArguments, StringListsRejectMixedArrays) {
  const Schema schema{{"urls", ArgType::StringList}};
  EXPECT_TRUE(check("x", schema, R"({"urls":["a","b"]})").ok());
  EXPECT_TRUE(check("x", schema, R"({"urls":[]})").ok());
  EXPECT_FALSE(check("x", schema, R"({"urls":["a",1]})").ok());
  EXPECT_FALSE(check("x", schema, R"({"urls":"a"})").ok());
}

}  // namespace
