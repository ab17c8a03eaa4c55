// The web engine's context shared by every window: a persistent data store, the asset scheme and,
// when started for it, automation.
#pragma once

#include <string>

#include "framework/asset_scheme.hpp"
#include "framework/glib_ptr.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace pelimo::framework {

struct WebContextOptions {
  std::string data_dir;   // local storage, the browser database, cookies
  std::string cache_dir;  // HTTP and compiled-code caches
  AssetOrigin origin;
  const AssetTable* assets;
};

GObjectPtr<WebKitWebContext> create_web_context(const WebContextOptions& options);

/**
 * Compositing: off unless `gpu`. Measured on machines without a GPU (the software GL renderer),
 * accelerated compositing costs a third more memory and a slower first paint while the message
 * list scrolls no smoother; `--gpu` turns it back on where a real GPU pays.
 */
void apply_render_policy(WebKitWebView* view, bool gpu);

/** While `window` is hidden (in the tray) the engine's memory caches of `context` are emptied. */
void release_memory_when_hidden(GtkWindow* window, WebKitWebContext* context);

}  // namespace pelimo::framework
