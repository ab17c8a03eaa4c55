#include "framework/web_context.hpp"

#include <webkit2/webkit2.h>

namespace pelimo::framework {

GObjectPtr<WebKitWebContext> create_web_context(const WebContextOptions& options) {
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  // One window and one origin: a single web process keeps memory down.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context.get(), options.origin, *options.assets);
  return context;
}

}  // namespace pelimo::framework
