// Argument schemas: every command declares its named arguments, and the bridge checks a call
// against them before the command runs, so a handler only ever sees well-typed arguments.
#pragma once

#include <json-glib/json-glib.h>

#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace pelimo::framework {

enum class ArgType {
  Boolean,
  String,
  UInt32,      // an integer from 0 to 4294967295
  StringList,  // an array of strings
  Object,
  Any,  // any JSON value, null included
};

struct ArgSpec {
  std::string name;
  ArgType type;
  bool required = true;
};

using Schema = std::vector<ArgSpec>;

/**
 * Checks `args` (a JSON object; null stands for no arguments) against a schema. Members the
 * schema does not name are ignored; an optional argument may be absent or null.
 * The error names the argument and the command:
 *   invalid argument `count` of command `set_badge`: expected an integer from 0 to 4294967295
 */
Result<void> validate_arguments(std::string_view command, const Schema& schema, JsonNode* args);

}  // namespace pelimo::framework
