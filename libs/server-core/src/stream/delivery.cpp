#include "server_core/stream/delivery.hpp"

#include "server_core/text.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

#include <system_error>

namespace server_core::library::stream {

namespace {

constexpr std::string_view kTarget = "server_core::library::stream";

bool under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> media_token_param(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "mt" && eq + 1 < piece.size())
      return std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

std::optional<RangeRequest> request_range(const http::Headers& headers) {
  auto value = headers.get("range");
  if (!value || !text::visible_ascii(*value)) return std::nullopt;
  return parse_range_header(*value);
}

ApiError range_not_satisfiable(std::int64_t total) {
  auto details = dto::JsonValue::object();
  details.set("contentLength", dto::JsonValue(total));
  return ApiError("media.range_not_satisfiable", "The requested range is outside the file")
      .with_details(std::move(details))
      .with_content_range(static_cast<std::uint64_t>(total));
}

std::string_view media_content_type(const std::optional<std::string>& container) noexcept {
  if (!container) return "application/octet-stream";
  const std::string& c = *container;
  if (c == "flac") return "audio/flac";
  if (c == "mp3") return "audio/mpeg";
  if (c == "mp4" || c == "m4a" || c == "m4b") return "audio/mp4";
  if (c == "aac") return "audio/aac";
  if (c == "ogg" || c == "vorbis") return "audio/ogg";
  if (c == "opus") return "audio/ogg; codecs=opus";
  if (c == "wav") return "audio/wav";
  if (c == "aiff") return "audio/aiff";
  if (c == "ape") return "audio/x-ape";
  if (c == "wv" || c == "wavpack") return "audio/x-wavpack";
  return "application/octet-stream";
}

void insert_media_headers(http::Headers& headers, std::string_view content_type, std::string_view etag) {
  headers.set("content-type", content_type);
  headers.set("accept-ranges", "bytes");
  headers.set("etag", etag);
  headers.set("cache-control", "private, no-store");
}

void insert_content_length(http::Headers& headers, std::uint64_t count) {
  headers.set("content-length", std::to_string(count));
}

tl::expected<std::filesystem::path, ApiError> resolve_under_root(const std::string& root,
                                                                 const std::string& relative) {
  namespace fs = std::filesystem;
  fs::path candidate(root);
  std::string_view rest = relative;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty() && piece != ".") candidate /= fs::path(std::string(piece));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) {
    shared_types::log::warn(kTarget, "корень библиотеки не открылся", {{"path", root}, {"error", ec.message()}});
    return tl::unexpected(ApiError("media.file_missing", "The library root is not reachable"));
  }
  const fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return tl::unexpected(ApiError("media.file_missing", "The file is not readable"));
  if (!under(canonical, canonical_root)) {
    shared_types::log::error(kTarget, "путь потока вышел за корень библиотеки",
                             {{"path", canonical.string()}, {"root", canonical_root.string()}});
    return tl::unexpected(ApiError("media.file_missing", "The file is outside the library"));
  }
  return canonical;
}

ApiError delivery_task_failed(std::string_view cause) {
  return ApiError::internal("internal.runtime", "задача отдачи", cause);
}

tl::expected<http::Response, ApiError> open_range_body(const std::filesystem::path& path, std::uint16_t status,
                                                       std::uint64_t start, std::uint64_t length) {
  if (length == 0) {
    auto r = http::Response::empty(status);
    insert_content_length(r.headers, 0);
    return r;
  }
  auto range = http::FileRange::open(path, start, length);
  if (!range) {
    shared_types::log::warn(kTarget, "файл не открылся для отдачи", {{"error", range.error()}, {"path", path.string()}});
    return tl::unexpected(ApiError("media.file_missing", "The file is not readable"));
  }
  return http::Response::file(status, std::move(*range));
}

tl::expected<http::Response, ApiError> serve_complete_file(const std::filesystem::path& path,
                                                           const std::optional<RangeRequest>& range,
                                                           std::string_view content_type, std::string_view etag) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    shared_types::log::warn(kTarget, "файла нет на диске", {{"error", ec.message()}});
    return tl::unexpected(ApiError("media.file_missing", "The file is not readable"));
  }
  const auto decision = resolve_range(range, size);
  if (decision.kind == RangeDecision::Kind::unsatisfiable) return tl::unexpected(range_not_satisfiable(decision.total));
  const bool partial = decision.kind == RangeDecision::Kind::partial;
  const auto start = static_cast<std::uint64_t>(partial ? decision.start : 0);
  const auto length = static_cast<std::uint64_t>(partial ? decision.length() : decision.total);
  auto response = open_range_body(path, partial ? 206 : 200, start, length);
  if (!response) return response;
  insert_media_headers(response->headers, content_type, etag);
  if (partial)
    response->headers.set("content-range", "bytes " + std::to_string(decision.start) + "-" +
                                               std::to_string(decision.end) + "/" + std::to_string(decision.total));
  insert_content_length(response->headers, length);
  return response;
}

}  // namespace server_core::library::stream
