#include "framework/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/asset_scheme.hpp"

namespace fs = std::filesystem;
using namespace pelimo::framework;

namespace {

const AssetOrigin kOrigin{"app", "pelimo"};

// Reads in binary mode so the comparison is byte for byte. A file that cannot be opened yields an
// empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Each regular file is mapped to a slash-rooted generic path, for example dist/assets/a.js becomes
// "/assets/a.js", and must be in the table and decompress to the same bytes. The size bound allows
// stored data to grow by at most 15 bytes over the original. Comparing the file count with the
// number of entries means the table holds nothing beyond the built files.
TEST(EmbeddedAssets, EveryBuiltUiFileIsEmbeddedWithItsExactBytes) {
  const AssetTable table = embedded_asset_table();
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(PELIMO_UI_DIST)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + fs::relative(entry.path(), PELIMO_UI_DIST).generic_string();
    const EmbeddedAsset* asset = table.find(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_LT(asset->compressed_size, asset->size + 16) << path;
    auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes.ok()) << path;
    EXPECT_EQ(bytes.value(), read(entry.path())) << path;
  }
  EXPECT_EQ(files, table.entries.size());
  EXPECT_NE(table.find("/index.html"), nullptr);
}

// The check is strictly less-than, so it also rules out duplicate paths.
TEST(EmbeddedAssets, TableIsSortedSoLookupsCanBisect) {
  const AssetTable table = embedded_asset_table();
  for (size_t i = 1; i < table.entries.size(); ++i) EXPECT_LT(table.entries[i - 1].path, table.entries[i].path);
}

struct TypeCase {
  const char* path;
  const char* type;
};

// Lets gtest print each parameter by its path in test output.
void PrintTo(const TypeCase& value, std::ostream* out) {
  *out << value.path;
}

class ContentTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypes, ComeFromTheExtension) {
  EXPECT_EQ(content_type_for(GetParam().path), GetParam().type);
}

// The extension match ignores case (".SVG"). A path with no extension, or with a dot only in a
// directory name, falls back to application/octet-stream.
INSTANTIATE_TEST_SUITE_P(ByExtension, ContentTypes,
                         testing::Values(TypeCase{"/index.html", "text/html; charset=utf-8"},
                                         TypeCase{"/assets/index-uri-4Pys.js", "text/javascript; charset=utf-8"},
                                         TypeCase{"/startup.css", "text/css; charset=utf-8"},
                                         TypeCase{"/manifest.webmanifest", "application/manifest+json"},
                                         TypeCase{"/icons/icon.SVG", "image/svg+xml"},
                                         TypeCase{"/favicon.ico", "image/x-icon"},
                                         TypeCase{"/fonts/inter.woff2", "font/woff2"},
                                         TypeCase{"/data.json", "application/json"},
                                         TypeCase{"/LICENSE", "application/octet-stream"},
                                         TypeCase{"/dir.d/file", "application/octet-stream"}));

// Both "/" and an index.html URI carrying a query and a fragment are expected to give the start
// page byte for byte.
TEST(AssetScheme, ServesTheStartPageForTheRootAndByName) {
  const AssetTable table = embedded_asset_table();
  const std::string index = read(fs::path(PELIMO_UI_DIST) / "index.html");
  for (const char* uri : {"app://pelimo/", "app://pelimo/index.html", "app://pelimo/index.html?x=1#/mail"}) {
    const AssetResponse response = resolve_asset_request(table, kOrigin, uri);
    EXPECT_EQ(response.status, 200) << uri;
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8") << uri;
    EXPECT_EQ(response.body, index) << uri;
  }
}

TEST(AssetScheme, EveryTableEntryIsServedWithItsType) {
  const AssetTable table = embedded_asset_table();
  for (const auto& asset : table.entries) {
    const AssetResponse response = resolve_asset_request(table, kOrigin, kOrigin.url(asset.path));
    EXPECT_EQ(response.status, 200) << asset.path;
    EXPECT_EQ(response.content_type, content_type_for(asset.path)) << asset.path;
    EXPECT_EQ(response.body.size(), asset.size) << asset.path;
  }
}

// Covers a missing file, a directory, a dot-dot path, an encoded slash, another host, a port,
// another scheme and a non-URI. None of these may fall back to serving an HTML page.
TEST(AssetScheme, UnknownPathsAndForeignOriginsAnswer404) {
  const AssetTable table = embedded_asset_table();
  for (const char* uri :
       {"app://pelimo/missing.js", "app://pelimo/assets/", "app://pelimo/../index.html/x", "app://pelimo/%2Findex.html",
        "app://other/index.html", "app://pelimo:8080/index.html", "other://pelimo/index.html", "not a uri"}) {
    const AssetResponse response = resolve_asset_request(table, kOrigin, uri);
    EXPECT_EQ(response.status, 404) << uri;
    EXPECT_TRUE(response.body.find("<html") == std::string::npos) << uri;
  }
}

// Scheme and host compare without regard to case, and a host that only begins with "pelimo" does
// not match.
TEST(AssetOrigin, RecognisesItsOwnUrlsOnly) {
  EXPECT_EQ(kOrigin.origin(), "app://pelimo");
  EXPECT_TRUE(kOrigin.contains("app://pelimo/index.html#/mail"));
  EXPECT_TRUE(kOrigin.contains("APP://PELIMO/"));
  EXPECT_FALSE(kOrigin.contains("app://pelimo.evil/index.html"));
  EXPECT_FALSE(kOrigin.contains("https://pelimo/index.html"));
  EXPECT_FALSE(kOrigin.contains("about:blank"));
}
