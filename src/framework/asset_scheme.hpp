// The application's own origin: a custom URI scheme serving the embedded UI to the web view.
#pragma once

#include <string>
#include <string_view>

#include "framework/assets.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace pelimo::framework {

struct AssetOrigin {
  std::string scheme;  // e.g. "app"
  std::string host;    // e.g. "pelimo"

  /** "scheme://host", the origin pages served from the table have. */
  std::string origin() const { return scheme + "://" + host; }
  /** The URL of an asset path such as "/index.html". */
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  /** True when a URL is on this origin (same scheme and host, any path). */
  bool contains(std::string_view url) const;
};

struct AssetResponse {
  int status = 404;
  std::string content_type;
  std::string body;
};

/** Answers a request for a URL of the origin: the asset's bytes, or 404 for anything unknown. */
AssetResponse resolve_asset_request(const AssetTable& table, const AssetOrigin& origin, std::string_view uri);

/**
 * Registers the scheme on a web context and marks it secure, so local storage and the browser
 * database work there. `table` must outlive the context (the generated table is static).
 */
void register_asset_scheme(WebKitWebContext* context, const AssetOrigin& origin, const AssetTable& table);

}  // namespace pelimo::framework
