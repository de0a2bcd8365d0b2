/*
 * Checks the files embedded in the client: that each one unpacks to its recorded size, that
 * unknown paths are answered with the page, and that damaged data yields nothing. The tests share
 * no state; each fetches or builds its own table and passes it to the lookup functions. Exact
 * lookup and serving with a fallback are tested apart, since only the latter replaces a path it
 * doesn't know.
 */
#include "corvantique_client_lib/shell/assets.hpp"

#include <gtest/gtest.h>

namespace {

using namespace corvantique_client_lib::shell;

TEST(EmbeddedAssets, PlaceholderOrUiHasThePageAndEveryFileDecompresses) {
  const AssetTable table = ui_assets();
  // An empty table would let the loop below pass without checking anything.
  ASSERT_GT(table.count, 0u);
  for (std::size_t i = 0; i < table.count; ++i) {
    const EmbeddedFile& f = table.files[i];
    auto asset = find_asset(table, f.path);
    ASSERT_TRUE(asset) << f.path;
    EXPECT_EQ(asset->body.size(), f.plain_size) << f.path;
    EXPECT_EQ(f.path.front(), '/');
  }
  auto page = find_asset(table, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<div id=\"root\""), std::string::npos);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
}

TEST(EmbeddedAssets, UnknownPathsFallBackToThePage) {
  const AssetTable table = ui_assets();
  const auto page = find_asset(table, "/index.html")->body;
  // A missing script gets the page too, not a failure.
  for (const char* path : {"/", "", "/library/albums/al_1", "/settings?tab=zones", "/assets/none.js", "/#x"}) {
    auto served = serve_asset(table, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->path, "/index.html") << path;
    EXPECT_EQ(served->body, page) << path;
  }
  // A real file keeps its own path; the query does not matter.
  for (std::size_t i = 0; i < table.count; ++i) {
    const std::string path(table.files[i].path);
    // For example, "/index.html?v=2" is served as "/index.html".
    EXPECT_EQ(serve_asset(table, path + "?v=2")->path, path);
  }
}

TEST(EmbeddedAssets, IconsAreThereAsPng) {
  const AssetTable icons = icon_assets();
  for (const char* path : {"/128x128.png", "/128x128@2x.png"}) {
    auto icon = find_asset(icons, path);
    ASSERT_TRUE(icon) << path;
    // A PNG starts with a non-text byte, so the letters sit at offsets 1 to 3.
    EXPECT_EQ(icon->body.substr(1, 3), "PNG");
    EXPECT_EQ(icon->content_type, "image/png");
  }
}

TEST(EmbeddedAssets, DamagedDataIsRefused) {
  static const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  // Four junk bytes that claim to unpack to 10.
  const EmbeddedFile files[] = {{"/index.html", junk, sizeof junk, 10}};
  const AssetTable table{files, 1};
  EXPECT_FALSE(find_asset(table, "/index.html"));
  // "/x" falls back to the page, which is the damaged entry itself, so nothing can be served.
  EXPECT_FALSE(serve_asset(table, "/x"));
}

TEST(EmbeddedAssets, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-4f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/index-99.css", "text/css; charset=utf-8"},
      {"/assets/logo.png", "image/png"},
      {"/assets/no-cover.jpg", "image/jpeg"},
      {"/assets/file", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/font.woff2", "font/woff2"},
  };
  // In "/dir.v2/file" the dot belongs to a folder, so it must not count as an extension.
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
