// The page side of the bridge: a script in an isolated world that alone can reach the privileged
// message handler, and a script in the page's world that exposes the frozen API object. The two
// talk through DOM events carrying JSON text.
#pragma once

#include <string_view>

namespace pelimo::framework::bridge_scripts {

/** Name of the isolated script world and of the message handler registered in it. */
inline constexpr const char* kWorld = "pelimo-bridge";
inline constexpr const char* kHandler = "pelimo";

std::string_view isolated_world();
std::string_view main_world();

/** Script evaluated in the isolated world to deliver one event to the page's listeners. */
std::string delivery(std::string_view message_json);

}  // namespace pelimo::framework::bridge_scripts
