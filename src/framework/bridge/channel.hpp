// Connects a window's web view to the bridge: injects the page scripts into the top frame of the
// application's own origin and answers the isolated world's messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/asset_scheme.hpp"
#include "framework/bridge/bridge.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace pelimo::framework {

/**
 * Adds the bridge scripts and the privileged handler to a content manager. Calls are answered only
 * while the view's page is on `origin`; the handler lives in an isolated world, so frames and the
 * page's own world never see it.
 */
void attach_bridge(Bridge& bridge, WebKitUserContentManager* content, WebKitWebView* view, std::string window_label,
                   const AssetOrigin& origin);

/** Delivers one event to the listeners of a view's page. */
void deliver_event(WebKitWebView* view, std::string_view event, const std::vector<std::uint64_t>& listeners,
                   const std::string& payload_json);

}  // namespace pelimo::framework
