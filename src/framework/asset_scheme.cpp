/*
 * Serves the embedded UI over a custom URI scheme. register_asset_scheme hooks on_request into a
 * web context, with the origin and the table as user data. Each request's URI then goes through
 * resolve_asset_request, which parses it, checks the origin, unescapes the path, looks it up in
 * the table and decompresses it. finish wraps the resulting status, type and body into a WebKit
 * response. AssetOrigin::contains uses the same parse and origin comparison, so what counts as
 * this origin is decided in one place.
 */
#include "framework/asset_scheme.hpp"

#include <webkit2/webkit2.h>

#include <memory>

#include "framework/glib_ptr.hpp"

namespace pelimo::framework {
namespace {

using GUriPtr = std::unique_ptr<GUri, Releaser<g_uri_unref>>;

// G_URI_FLAGS_ENCODED keeps percent escapes in the path, which resolve_asset_request unescapes
// itself; a URI that does not parse gives a null pointer, and callers treat that as not on the
// origin.
GUriPtr parse_uri(std::string_view uri) {
  return GUriPtr(g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

bool same_origin(GUri* uri, const AssetOrigin& origin) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return scheme && host && g_ascii_strcasecmp(scheme, origin.scheme.c_str()) == 0 &&
         g_ascii_strcasecmp(host, origin.host.c_str()) == 0 && g_uri_get_port(uri) == -1;
}

// Owned by the scheme registration and deleted by its destroy notify; the origin is copied, while
// the table is only pointed to.
struct SchemeData {
  AssetOrigin origin;
  const AssetTable* table = nullptr;
};

// The body moves to the heap and GBytes deletes it in its free function, so the bytes live exactly
// as long as the stream needs them, with no copy.
void finish(WebKitURISchemeRequest* request, AssetResponse response) {
  const gsize size = response.body.size();
  auto* body = new std::string(std::move(response.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With nosniff, WebKit checks stylesheets against this header, not against the type set above:
  // without it every stylesheet (and every lazily loaded screen that brings one) is refused.
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  // no-cache makes WebKit revalidate rather than reuse a stored copy, which the handler answers
  // from the table again.
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const SchemeData*>(user_data);
  // Nothing may unwind into WebKit: a request that cannot be answered fails instead.
  try {
    finish(request, resolve_asset_request(*data->table, data->origin, webkit_uri_scheme_request_get_uri(request)));
  } catch (...) {
    // Any exception, such as a failed allocation, still completes the request once, as an error.
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "cannot serve the asset"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

}  // namespace

bool AssetOrigin::contains(std::string_view url) const {
  const GUriPtr uri = parse_uri(url);
  return uri && same_origin(uri.get(), *this);
}

AssetResponse resolve_asset_request(const AssetTable& table, const AssetOrigin& origin, std::string_view uri_text) {
  AssetResponse not_found{404, "text/plain; charset=utf-8", "not found"};
  const GUriPtr uri = parse_uri(uri_text);
  // Every failure before the lookup gives the same 404 answer.
  if (!uri || !same_origin(uri.get(), origin)) return not_found;
  // "/" as the illegal set makes an escaped slash ("%2F") return null, so such paths get 404;
  // "/a%20b.css" is looked up as "/a b.css".
  const GCharPtr path(g_uri_unescape_string(g_uri_get_path(uri.get()), "/"));
  if (!path) return not_found;
  std::string_view key = path.get();
  if (key.empty() || key == "/") key = "/index.html";
  const EmbeddedAsset* asset = table.find(key);
  if (!asset) return not_found;
  auto bytes = decompress(*asset);
  // A corrupt entry answers 500 with decompress's message as the body.
  if (!bytes) return AssetResponse{500, "text/plain; charset=utf-8", bytes.error().message};
  return AssetResponse{200, std::string(content_type_for(asset->path)), std::move(bytes.value())};
}

void register_asset_scheme(WebKitWebContext* context, const AssetOrigin& origin, const AssetTable& table) {
  g_return_if_fail(WEBKIT_IS_WEB_CONTEXT(context));
  auto* data = new SchemeData{origin, &table};
  webkit_web_context_register_uri_scheme(context, origin.scheme.c_str(), on_request, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  // These flags apply to the scheme name, so every host on it is covered; other hosts still get
  // 404 from resolve_asset_request.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, origin.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, origin.scheme.c_str());
}

}  // namespace pelimo::framework
