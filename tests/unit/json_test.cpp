// Parsing the bridge's JSON: a NUL inside a string is refused rather than cut short.
#include "framework/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonParse, RefusesAStringHoldingANul) {
  for (const char* text : {R"({"title":"ab\u0000cd"})", R"(["\u0000"])", R"({"a":"x\\\u0000"})"}) {
    const auto parsed = pelimo::json::parse(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().message, "strings with a NUL character are not accepted");
  }
}

TEST(JsonParse, EscapesThatOnlyLookLikeANulAreKept) {
  // An escaped backslash followed by the letters u0000, and other escapes, are ordinary text.
  const auto parsed = pelimo::json::parse(R"({"a":"x\\u0000","b":"\u0001\"u0000"})");
  ASSERT_TRUE(parsed.ok());
  JsonObject* object = json_node_get_object(parsed.value().get());
  EXPECT_EQ(pelimo::json::get_string(object, "a"), "x\\u0000");
  EXPECT_EQ(pelimo::json::get_string(object, "b"), std::string("\x01\"u0000"));
}

}  // namespace
