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

/** The file name of the web process module that releases memory on request. */
inline constexpr const char* kMemoryReleaseModule = "memory-release.so";

/**
 * The directory of the web process modules that belong to `executable`: beside it in the build tree
 * (`web-extensions`), or under the prefix it was installed into (`../lib/pelimo/web-extensions`).
 * Empty when neither holds the memory-release module: the shell then runs without it.
 */
std::string web_extensions_dir(const std::string& executable);

/**
 * While `view`'s window is hidden (in the tray) the engine's memory caches are emptied and, a few
 * seconds later unless the window came back, the web process is asked to release what it holds
 * only to be quick (`release_delay_ms`).
 */
void release_memory_when_hidden(WebKitWebView* view, unsigned release_delay_ms = 5000);

/** Calls off a pending release of `view`'s memory (its page is ending anyway). */
void cancel_hidden_release(WebKitWebView* view);

}  // namespace pelimo::framework
