#pragma once

// The web assets compiled into the client: each file Brotli-compressed, keyed
// by its path from the page's root ("/index.html", "/assets/app.js"). The
// tables are written at build time by the embed-assets tool.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvantique_client_lib::shell {

struct EmbeddedFile {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;        // compressed
  std::size_t plain_size;  // after decompression
};

struct AssetTable {
  const EmbeddedFile* files = nullptr;
  std::size_t count = 0;
};

// The web UI (or, while it is not built, the placeholder page).
AssetTable ui_assets();
// The application icons ("/128x128.png", "/128x128@2x.png").
AssetTable icon_assets();

struct Asset {
  std::string path;          // the table entry served
  std::string content_type;  // from the entry's extension
  std::string body;          // decompressed
};

// The file of a table by its exact path; nothing when absent or when its
// bytes do not decompress to the recorded size.
std::optional<Asset> find_asset(const AssetTable& table, std::string_view path);

// What the page's web view gets for a request path: the query and fragment
// are cut off, "/" stands for "/index.html", and a path that is not in the
// table is answered with "/index.html" so the UI's own routes load the page.
// Nothing only when the table has no "/index.html" either.
std::optional<Asset> serve_asset(const AssetTable& table, std::string_view request_path);

// Content type by file extension; "application/octet-stream" for the rest.
std::string_view content_type_for(std::string_view path) noexcept;

}  // namespace corvantique_client_lib::shell
