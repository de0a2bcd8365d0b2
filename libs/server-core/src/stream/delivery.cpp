#include "server_core/stream/delivery.hpp"

#include "server_core/text.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/expected.hpp"

#include "platform/contained.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"

#include <memory>
#include <system_error>
#include <utility>

namespace server_core::library::stream {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "server_core::library::stream";

bool under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The stored relative path as the file system names it: a name that is not
// UTF-8 is stored with each such byte escaped, and the disk has the raw
// bytes. The stored text itself when it holds no escape; else the raw form,
// kept in `raw`.
std::string_view on_disk(std::string_view stored, std::string& raw) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (stored.find(kReplacement) == std::string_view::npos) return stored;
  raw = shared_types::text::unescaped_utf8(stored);
  return raw;
}

// The root, then each piece of the relative path; empty and "." pieces are
// skipped, ".." is kept for canonicalising to judge.
fs::path candidate_path(const std::string& root, std::string_view relative) {
  fs::path candidate = platform::path_from_utf8(root);
  while (true) {
    const auto slash = relative.find('/');
    const std::string_view piece = relative.substr(0, slash);
    if (!piece.empty() && piece != ".") candidate /= platform::path_from_utf8(piece);
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return candidate;
}

ApiError outside_the_library(const fs::path& path, const fs::path& root) {
  shared_types::log::error(kTarget, "путь потока вышел за корень библиотеки",
                           {{"path", platform::utf8_of(path)}, {"root", platform::utf8_of(root)}});
  return ApiError("media.file_missing", "The file is outside the library");
}

ApiError not_readable() { return ApiError("media.file_missing", "The file is not readable"); }

ApiError no_size(std::string_view error) {
  shared_types::log::warn(kTarget, "файла нет на диске", {{"error", error}});
  return not_readable();
}

http::Response empty_body(std::uint16_t status) {
  auto r = http::Response::empty(status);
  insert_content_length(r.headers, 0);
  return r;
}

// A library root held open for the next request of a connection. While it
// is held its folder keeps its identity, so a root path that still reaches
// that very folder proves that opening the path now would reach it: one
// metadata read instead of an open and a close, a twentieth of a range
// request's processor time. A root renamed, removed or replaced, or a link
// now leading elsewhere, fails that check and the root is opened afresh,
// answering as ever. It lives no longer than its connection, so it does not
// hold a disk's file system busy once no player reads from it.
struct KeptRoot {
  std::string path;
  platform::Root::Method method;
  platform::Root root;
};

// The root as its path stands now, kept in `keep` when given; none when it
// does not open.
const platform::Root* open_root(const std::string& root, platform::Root::Method method, std::shared_ptr<void>* keep,
                                std::optional<platform::Root>& fresh) {
  if (keep && *keep) {
    const auto* kept = static_cast<const KeptRoot*>(keep->get());
    if (kept->path == root && kept->method == method && kept->root.still_at(platform::path_from_utf8(root)))
      return &kept->root;
    keep->reset();
  }
  auto opened = platform::Root::open(platform::path_from_utf8(root), method);
  if (!opened) return nullptr;
  if (!keep) return &fresh.emplace(std::move(*opened));
  auto kept = std::make_shared<KeptRoot>(KeptRoot{root, method, std::move(*opened)});
  const platform::Root* held = &kept->root;
  *keep = std::move(kept);
  return held;
}

// The file opened beneath its root, which refuses every way out of it: one
// open where canonicalising reads every component of both paths (18 link
// reads a request on a four-level library). None when the root or the file
// does not open there: resolve_under_root then tells those cases apart.
std::optional<platform::Handle> open_inside(const std::string& root, std::string_view stored,
                                            platform::Root::Method method, std::shared_ptr<void>* keep) {
  std::string raw;
  const std::string_view relative = on_disk(stored, raw);
  std::optional<platform::Root> fresh;
  const platform::Root* held = open_root(root, method, keep, fresh);
  if (!held) return std::nullopt;
  auto file = held->open_file(relative);
  if (!file) return std::nullopt;
  return std::move(*file);
}

// 200, 206 or 416 for a file of `size` bytes; open_body(status, start,
// length) makes the answer with its body.
template <class OpenBody>
tl::expected<http::Response, ApiError> file_answer(std::uint64_t size, const std::optional<RangeRequest>& range,
                                                   std::string_view content_type, std::string_view etag,
                                                   OpenBody&& open_body) {
  const auto decision = resolve_range(range, size);
  if (decision.kind == RangeDecision::Kind::unsatisfiable) return tl::unexpected(range_not_satisfiable(decision.total));
  const bool partial = decision.kind == RangeDecision::Kind::partial;
  const auto start = static_cast<std::uint64_t>(partial ? decision.start : 0);
  const auto length = static_cast<std::uint64_t>(partial ? decision.length() : decision.total);
  tl::expected<http::Response, ApiError> response = open_body(static_cast<std::uint16_t>(partial ? 206 : 200), start,
                                                              length);
  if (!response) return response;
  insert_media_headers(response->headers, content_type, etag);
  if (partial)
    response->headers.set("content-range", "bytes " + std::to_string(decision.start) + "-" +
                                               std::to_string(decision.end) + "/" + std::to_string(decision.total));
  insert_content_length(response->headers, length);
  return response;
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

std::optional<RangeRequest> range_if_unchanged(const std::optional<RangeRequest>& range, const http::Headers& headers,
                                               std::initializer_list<std::string_view> current) {
  if (!range) return range;
  auto asked = headers.get("if-range");
  if (!asked) return range;
  const auto tag = shared_types::text::trim(*asked);
  for (auto c : current)
    if (tag == c) return range;
  return std::nullopt;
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

tl::expected<std::filesystem::path, ApiError> resolve_under_root(const std::string& root, const std::string& relative) {
  std::string raw;
  const fs::path candidate = candidate_path(root, on_disk(relative, raw));
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(platform::path_from_utf8(root), ec);
  if (ec) {
    shared_types::log::warn(kTarget, "корень библиотеки не открылся", {{"path", root}, {"error", ec.message()}});
    return tl::unexpected(ApiError("media.file_missing", "The library root is not reachable"));
  }
  const fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return tl::unexpected(not_readable());
  if (!under(canonical, canonical_root)) return tl::unexpected(outside_the_library(canonical, canonical_root));
  return canonical;
}

ApiError delivery_task_failed(std::string_view cause) {
  return ApiError::internal("internal.runtime", "задача отдачи", cause);
}

tl::expected<http::Response, ApiError> open_range_body(const std::filesystem::path& path, std::uint16_t status,
                                                       std::uint64_t start, std::uint64_t length) {
  if (length == 0) return empty_body(status);
  auto range = http::FileRange::open(path, start, length);
  if (!range) {
    shared_types::log::warn(kTarget, "файл не открылся для отдачи",
                            {{"error", range.error()}, {"path", platform::utf8_of(path)}});
    return tl::unexpected(not_readable());
  }
  return http::Response::file(status, std::move(*range));
}

tl::expected<http::Response, ApiError> serve_complete_file(const std::filesystem::path& path,
                                                           const std::optional<RangeRequest>& range,
                                                           std::string_view content_type, std::string_view etag) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return tl::unexpected(no_size(ec.message()));
  return file_answer(size, range, content_type, etag,
                     [&](std::uint16_t status, std::uint64_t start, std::uint64_t length) {
                       return open_range_body(path, status, start, length);
                     });
}

tl::expected<http::Response, ApiError> serve_library_file(const std::string& root, const std::string& relative,
                                                          const std::optional<RangeRequest>& range,
                                                          std::string_view content_type, std::string_view etag,
                                                          std::shared_ptr<void>* keep, platform::Root::Method method) {
  auto opened = open_inside(root, relative, method, keep);
  if (!opened) {
    auto path = resolve_under_root(root, relative);
    if (!path) return shared_types::forward_error(path);
    return serve_complete_file(*path, range, content_type, etag);
  }
  const auto info = platform::info_of(*opened);
  if (!info) return tl::unexpected(no_size(info.error().message));
  if (info->kind != platform::FileKind::file) return tl::unexpected(no_size("not a regular file"));
  return file_answer(
      info->size, range, content_type, etag,
      [&](std::uint16_t status, std::uint64_t start, std::uint64_t length) -> tl::expected<http::Response, ApiError> {
        if (length == 0) return empty_body(status);
        return http::Response::file(status, http::FileRange::adopt(opened->release(), start, length));
      });
}

}  // namespace server_core::library::stream
