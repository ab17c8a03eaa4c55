/*
 * Checks a command's JSON arguments against its declared schema before the command runs.
 * validate_arguments walks the schema in declaration order and looks up each named member. It
 * treats a missing or null member as absent, except for Any, and asks matches whether the node has
 * the declared shape. The first failing argument ends the check, so each call reports only one
 * problem. The message is built by invalid from the text that expectation gives for the type.
 */
#include "framework/bridge/schema.hpp"

#include <cmath>

namespace pelimo::framework {
namespace {

const char* expectation(ArgType type) {
  switch (type) {
    case ArgType::Boolean:
      return "expected a boolean";
    case ArgType::String:
      return "expected a string";
    case ArgType::UInt32:
      return "expected an integer from 0 to 4294967295";
    case ArgType::StringList:
      return "expected an array of strings";
    case ArgType::Object:
      return "expected an object";
    case ArgType::Any:
      return "expected a JSON value";
  }
  // Reached only when the enum holds a value not named in the switch, since every case above
  // returns.
  return "unexpected value";
}

// json-glib reports integer literals as INT64 and any other number as DOUBLE, and both branches
// accept exactly 0..4294967295. For example 7 and 7.0 pass, 7.5 fails the floor test, 1e+21 fails
// the range test, and NaN or infinity fail isfinite.
bool is_uint32(JsonNode* node) {
  if (!JSON_NODE_HOLDS_VALUE(node)) return false;
  const GType type = json_node_get_value_type(node);
  if (type == G_TYPE_INT64) {
    const gint64 value = json_node_get_int(node);
    return value >= 0 && value <= 4294967295LL;
  }
  if (type == G_TYPE_DOUBLE) {
    // JSON.stringify writes large integral numbers in exponent form ("1e+21"); accept only
    // integral values in range.
    const double value = json_node_get_double(node);
    return std::isfinite(value) && std::floor(value) == value && value >= 0 && value <= 4294967295.0;
  }
  return false;
}

bool matches(ArgType type, JsonNode* node) {
  switch (type) {
    case ArgType::Boolean:
      return JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_BOOLEAN;
    case ArgType::String:
      return JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_STRING;
    case ArgType::UInt32:
      return is_uint32(node);
    case ArgType::StringList: {
      if (!JSON_NODE_HOLDS_ARRAY(node)) return false;
      JsonArray* array = json_node_get_array(node);
      // Every element must be a string: an empty array passes, and one number or null anywhere
      // rejects the whole list.
      for (guint i = 0; i < json_array_get_length(array); ++i) {
        JsonNode* element = json_array_get_element(array, i);
        if (!JSON_NODE_HOLDS_VALUE(element) || json_node_get_value_type(element) != G_TYPE_STRING) return false;
      }
      return true;
    }
    case ArgType::Object:
      return JSON_NODE_HOLDS_OBJECT(node);
    case ArgType::Any:
      return true;
  }
  // Same fallback as in expectation, for an enum value outside the named cases.
  return false;
}

Error invalid(std::string_view command, const std::string& name, std::string_view what) {
  return fail("invalid argument `" + name + "` of command `" + std::string(command) + "`: " + std::string(what));
}

}  // namespace

Result<void> validate_arguments(std::string_view command, const Schema& schema, JsonNode* args) {
  // Both a null pointer and a JSON null leave object unset, so every spec is then absent and only
  // required ones fail; any other non-object, such as an array, is rejected outright.
  JsonObject* object = nullptr;
  if (args && JSON_NODE_HOLDS_OBJECT(args)) {
    object = json_node_get_object(args);
  } else if (args && !JSON_NODE_HOLDS_NULL(args)) {
    return fail("invalid arguments of command `" + std::string(command) + "`: expected an object");
  }
  for (const ArgSpec& spec : schema) {
    JsonNode* node = object && json_object_has_member(object, spec.name.c_str())
                         ? json_object_get_member(object, spec.name.c_str())
                         : nullptr;
    // For Any, a null member counts as present and reaches matches, which accepts it; for other
    // types null means missing. Example: {"count": null} is skipped when count is optional, but
    // when required it gives "missing, expected an integer from 0 to 4294967295".
    const bool absent = !node || (JSON_NODE_HOLDS_NULL(node) && spec.type != ArgType::Any);
    if (absent) {
      if (spec.required) return invalid(command, spec.name, std::string("missing, ") + expectation(spec.type));
      continue;
    }
    if (!matches(spec.type, node)) return invalid(command, spec.name, expectation(spec.type));
  }
  return {};
}

}  // namespace pelimo::framework
