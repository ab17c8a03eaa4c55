/*
 * Reads the command line into LaunchOptions and builds the argument list for a restart. Both
 * functions walk the arguments the same way: null entries are skipped, and flags are matched
 * exactly. Any argument not starting with '-' counts as a URL when g_uri_parse_scheme finds a
 * scheme in it.
 */
#include "framework/launch_options.hpp"

#include <glib.h>

#include <string_view>

#include "framework/glib_ptr.hpp"

namespace pelimo::framework {

LaunchOptions parse_launch_options(std::span<const char* const> args) {
  LaunchOptions options;
  for (const char* arg : args) {
    if (!arg) continue;
    const std::string_view text = arg;
    if (text == "--hidden") {
      options.hidden = true;
    } else if (text == "--automation") {
      options.automation = true;
    } else if (text == "--gpu") {
      options.gpu = true;
    } else if (!text.starts_with("-")) {
      GCharPtr scheme(g_uri_parse_scheme(arg));
      if (scheme) options.urls.emplace_back(text);
    }
  }
  return options;
}

std::vector<std::string> restart_arguments(std::span<const char* const> args, bool hidden) {
  std::vector<std::string> kept;
  for (const char* arg : args) {
    if (!arg) continue;
    const std::string_view text = arg;
    // A process the desktop started for an action (D-Bus activation) restarts as a plain one.
    if (text == "--hidden" || text == "--automation" || text == kServiceFlag) continue;
    // URLs are dropped because their launch already delivered them.
    if (!text.starts_with("-")) {
      GCharPtr scheme(g_uri_parse_scheme(arg));
      if (scheme) continue;
    }
    kept.emplace_back(text);
  }
  // Other arguments, such as "--gpu", keep their order; "--hidden" goes last and only when the
  // window is hidden.
  if (hidden) kept.emplace_back("--hidden");
  return kept;
}

}  // namespace pelimo::framework
