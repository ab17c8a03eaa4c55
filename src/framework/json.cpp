/*
 * Wraps json-glib for the bridge. parse turns text into an owned node and stringify turns a node
 * back into compact text. Each constructor allocates a fresh node held by a NodePtr, and the get_
 * accessors read object members with a fallback. All accessors go through member, which maps a
 * null object, a missing member and a JSON null alike to nullptr, so each of them returns its
 * fallback in those cases.
 */
#include "framework/json.hpp"

namespace pelimo::json {
namespace {

// True when a string literal of the JSON text holds an escaped NUL ("\u0000"). json-glib keeps
// strings as C strings and would silently cut such a string short at the NUL.
bool has_nul_in_string(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
    } else if (c == '"') {
      in_string = false;
    } else if (c == '\\' && i + 1 < text.size()) {
      if (text.substr(i + 1, 5) == "u0000") return true;
      ++i;  // the escaped character, which may be a quote or a backslash
    }
  }
  return false;
}

}  // namespace

Result<NodePtr> parse(std::string_view text) {
  // Checked before parsing, because after json-glib has parsed the text the cut string can no
  // longer be told apart.
  if (has_nul_in_string(text)) return fail("strings with a NUL character are not accepted");
  GObjectPtr<JsonParser> parser(json_parser_new_immutable());
  GErrorPtr error;
  if (!json_parser_load_from_data(parser.get(), text.data(), static_cast<gssize>(text.size()), out(error))) {
    return fail(std::string("invalid JSON: ") + (error ? error->message : "unknown error"));
  }
  // The root belongs to the parser, which is released at return, so the result takes its own node
  // via json_node_copy; a load that leaves no root gives a JSON null.
  JsonNode* root = json_parser_get_root(parser.get());
  return root ? NodePtr(json_node_copy(root)) : null();
}

std::string stringify(const JsonNode* node) {
  if (!node) return "null";
  // FALSE asks for compact output with no indentation; the const_cast is there only because
  // json_to_string takes a non-const node.
  GCharPtr text(json_to_string(const_cast<JsonNode*>(node), FALSE));
  return text ? text.get() : "null";
}

NodePtr null() {
  return NodePtr(json_node_init_null(json_node_alloc()));
}
NodePtr boolean(bool value) {
  return NodePtr(json_node_init_boolean(json_node_alloc(), value));
}
NodePtr string(std::string_view value) {
  // The temporary std::string supplies the terminating NUL that a string_view may lack, and it
  // lives until the init call has returned.
  return NodePtr(json_node_init_string(json_node_alloc(), std::string(value).c_str()));
}
NodePtr integer(std::int64_t value) {
  return NodePtr(json_node_init_int(json_node_alloc(), value));
}
NodePtr number(double value) {
  return NodePtr(json_node_init_double(json_node_alloc(), value));
}

NodePtr strings(const std::vector<std::string>& values) {
  // The array starts with one reference of its own, which is dropped below once the node holds it.
  JsonArray* array = json_array_sized_new(static_cast<guint>(values.size()));
  for (const auto& value : values) json_array_add_string_element(array, value.c_str());
  NodePtr node(json_node_init_array(json_node_alloc(), array));
  json_array_unref(array);  // the node took its own reference
  return node;
}

NodePtr object(ObjectPtr value) {
  // The node takes its own reference to the object, and the ObjectPtr drops the caller's when
  // value is destroyed at return.
  return NodePtr(json_node_init_object(json_node_alloc(), value.get()));
}

NodePtr copy(const JsonNode* node) {
  // A null input gives a JSON null node, never a null NodePtr.
  return node ? NodePtr(json_node_copy(const_cast<JsonNode*>(node))) : null();
}

namespace {
JsonNode* member(JsonObject* object, const char* name) {
  if (!object || !json_object_has_member(object, name)) return nullptr;
  JsonNode* node = json_object_get_member(object, name);
  return node && !JSON_NODE_HOLDS_NULL(node) ? node : nullptr;
}
}  // namespace

std::string get_string(JsonObject* object, const char* name, std::string fallback) {
  JsonNode* node = member(object, name);
  // A member of the wrong type gives the fallback, the same as a missing one.
  if (!node || json_node_get_value_type(node) != G_TYPE_STRING) return fallback;
  return json_node_get_string(node);
}

bool get_bool(JsonObject* object, const char* name, bool fallback) {
  JsonNode* node = member(object, name);
  if (!node || json_node_get_value_type(node) != G_TYPE_BOOLEAN) return fallback;
  return json_node_get_boolean(node);
}

std::int64_t get_int(JsonObject* object, const char* name, std::int64_t fallback) {
  JsonNode* node = member(object, name);
  if (!node || !JSON_NODE_HOLDS_VALUE(node)) return fallback;
  if (json_node_get_value_type(node) == G_TYPE_INT64) return json_node_get_int(node);
  // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (json_node_get_value_type(node) == G_TYPE_DOUBLE) return static_cast<std::int64_t>(json_node_get_double(node));
  return fallback;
}

// False for a member that is present but null.
bool has(JsonObject* object, const char* name) {
  return member(object, name) != nullptr;
}

}  // namespace pelimo::json
