#include "corvantique_client_lib/shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace corvantique_client_lib::shell {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".svg", "image/svg+xml"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain; charset=utf-8"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) noexcept {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const auto ext = path.substr(dot);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::optional<Asset> find_asset(const AssetTable& table, std::string_view path) {
  for (std::size_t i = 0; i < table.count; ++i) {
    const EmbeddedFile& f = table.files[i];
    if (f.path != path) continue;
    Asset asset{std::string(f.path), std::string(content_type_for(f.path)), {}};
    asset.body.resize(f.plain_size);
    std::size_t out_size = f.plain_size;
    const auto rc = BrotliDecoderDecompress(f.size, f.data, &out_size, reinterpret_cast<uint8_t*>(asset.body.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != f.plain_size) return std::nullopt;
    return asset;
  }
  return std::nullopt;
}

std::optional<Asset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  if (auto asset = find_asset(table, path)) return asset;
  return find_asset(table, "/index.html");
}

}  // namespace corvantique_client_lib::shell
