// The web UI's files, compiled into the executable brotli-compressed, and how they are looked up.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace pelimo::framework {

struct EmbeddedAsset {
  std::string_view path;  // absolute URL path, e.g. "/index.html"
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;
};

/** Entries sorted by path (the generator sorts them). */
struct AssetTable {
  std::span<const EmbeddedAsset> entries;

  const EmbeddedAsset* find(std::string_view path) const;
};

/** The table the build generated from ui/dist (defined in the generated source). */
AssetTable embedded_asset_table();

/** The original bytes of an asset. */
Result<std::string> decompress(const EmbeddedAsset& asset);

/** The Content-Type for a path, by its extension; text types carry "charset=utf-8". */
std::string_view content_type_for(std::string_view path);

}  // namespace pelimo::framework
