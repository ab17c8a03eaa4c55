/*
 * Looks up the brotli-compressed files built into the executable, restores their bytes, and
 * chooses a Content-Type from a path's extension. find needs the entries sorted by path for its
 * binary search. decompress writes into a buffer of the recorded original size. content_type_for
 * does not use the table.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace pelimo::framework {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  // lower_bound returns the first entry not less than the path; the equality check turns a near
  // miss into null. In an unsorted table, present entries can be missed.
  const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const EmbeddedAsset& entry, std::string_view key) { return entry.path < key; });
  if (it == entries.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  // The buffer has exactly the recorded size: a stream that decodes to more fails in the decoder,
  // and one that decodes to fewer fails the size check; both are reported as corrupt.
  std::string bytes(asset.size, '\0');
  size_t size = bytes.size();
  const auto status =
      BrotliDecoderDecompress(asset.compressed_size, asset.data, &size, reinterpret_cast<uint8_t*>(bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return fail("embedded asset " + std::string(asset.path) + " is corrupt");
  }
  return bytes;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".xml", "application/xml"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // Only a dot after the last slash counts: "/a.b/c" has no extension and gets
  // application/octet-stream.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string extension(path.substr(dot));
  // ASCII-only lowercasing, so "/LOGO.PNG" becomes ".png" and image/png; bytes of 128 and above
  // stay as they are.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // Exact match on the text after the last dot, so "/x.tar.gz" tries ".gz" and falls through to
  // octet-stream.
  for (const auto& [suffix, type] : types) {
    if (suffix == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace pelimo::framework
