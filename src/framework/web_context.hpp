// The web engine's context shared by every window: a persistent data store, the asset scheme and,
// when started for it, automation.
#pragma once

#include <string>

#include "framework/asset_scheme.hpp"
#include "framework/glib_ptr.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace pelimo::framework {

struct WebContextOptions {
  std::string data_dir;   // local storage, the browser database, cookies
  std::string cache_dir;  // HTTP and compiled-code caches
  AssetOrigin origin;
  const AssetTable* assets;
};

GObjectPtr<WebKitWebContext> create_web_context(const WebContextOptions& options);

}  // namespace pelimo::framework
