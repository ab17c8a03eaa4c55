// Small helpers over json-glib: the bridge's arguments and answers are JSON values.
#pragma once

#include <json-glib/json-glib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/glib_ptr.hpp"
#include "framework/result.hpp"

namespace pelimo::json {

using NodePtr = std::unique_ptr<JsonNode, Releaser<json_node_unref>>;
using ObjectPtr = std::unique_ptr<JsonObject, Releaser<json_object_unref>>;

Result<NodePtr> parse(std::string_view text);
std::string stringify(const JsonNode* node);  // null node -> "null"

NodePtr null();
NodePtr boolean(bool value);
NodePtr string(std::string_view value);
NodePtr integer(std::int64_t value);
NodePtr number(double value);
NodePtr strings(const std::vector<std::string>& values);
NodePtr object(ObjectPtr value);
NodePtr copy(const JsonNode* node);

/** Member accessors for validated arguments; absent or null members give the fallback. */
std::string get_string(JsonObject* object, const char* name, std::string fallback = {});
bool get_bool(JsonObject* object, const char* name, bool fallback = false);
std::int64_t get_int(JsonObject* object, const char* name, std::int64_t fallback = 0);
bool has(JsonObject* object, const char* name);

}  // namespace pelimo::json
