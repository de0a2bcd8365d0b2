// Delivery of pictures and an owner's image objects, what the other image
// routes share, and the registration of them all.

#include "server_core/library/image_routes.hpp"

#include "../answers.hpp"
#include "images_common.hpp"

#include "server_core/extract.hpp"
#include "server_core/library/image_cache.hpp"

#include "db/entities.hpp"
#include "scanner/covers/store.hpp"
#include "shared_types/log.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <system_error>

namespace server_core {

namespace library::images {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "server_core::library::images";
// A picture's id and size always name the same bytes; the answer is the
// caller's own, since every picture route asks for credentials.
constexpr std::string_view kCacheControl = "private, max-age=31536000, immutable";

// The position of each text is the numeric value of its OwnerKind, used for lookups both ways.
// Reordering the enum or this array alone would give owners the wrong kind.
constexpr std::array<std::string_view, 3> kKindTexts{"album", "artist", "track"};

// Decimal unsigned 32-bit with an optional "+": leading zeros allowed.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // Only one sign is dropped: "+0256" gives 256, while "+" alone and "++1" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // 4294967295 is accepted and 4294967296 is refused at its last digit.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Any kind other than album is looked up as an artist, so callers may pass only these two. The
// owner id is parameter 0 here, whereas the {kind}/{id} routes have it at 1.
http::Response owner_images(const state::AppState& state, OwnerKind kind, const http::Request& request,
                            std::string_view not_found_code, std::string_view not_found_message) {
  const std::string& id = request.params.at(0);
  auto exists = kind == OwnerKind::album ? db::entities::album_exists(state.db->pool(), id)
                                         : db::entities::artist_exists(state.db->pool(), id);
  if (!exists) return from_db_error(std::move(exists.error())).into_response();
  // Testing existence first separates an unknown owner, which is an error, from an owner without
  // pictures, which gets a 200 with an empty list.
  if (!*exists) return ApiError(not_found_code, not_found_message).into_response();
  auto views = load_owner_images(state, kind, id);
  if (!views) return views.error().into_response();
  return answers::json(200, *views);
}

}  // namespace

// The match is exact, so "Album" or "albums" is refused with an error that names the kind field.
tl::expected<OwnerKind, ApiError> parse_owner_kind(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (kKindTexts[i] == text) return static_cast<OwnerKind>(i);
  }
  return tl::unexpected(
      ApiError("validation.owner_unknown", "image owner kind is not album, artist or track").with_field("kind"));
}

std::string_view owner_kind_text(OwnerKind kind) noexcept { return kKindTexts[static_cast<std::size_t>(kind)]; }

// Converts by number, so both OwnerKind enums must keep the same values; the compiler will not
// notice if they drift apart.
scanner::covers::OwnerKind record_kind(OwnerKind kind) noexcept {
  return static_cast<scanner::covers::OwnerKind>(static_cast<int>(kind));
}
// Relies on equal numeric values in both ImageRole enums, as record_kind does for the owner kinds.
scanner::covers::ImageRole record_role(ImageRole role) noexcept {
  return static_cast<scanner::covers::ImageRole>(static_cast<int>(role));
}

// Derived from the database path. Delivery, deletion of uploads and the cache sweep all take the
// folder from here, so they work on the same files.
fs::path store_dir(const state::AppState& state) { return scanner::covers::data_subdirs(state.db->path()).images; }

// The details carry the size asked for and the list of supported ones, so a client can choose a
// valid size from the answer.
ApiError size_unsupported(std::string_view asked) {
  auto details = dto::JsonValue::object();
  details.set("asked", std::string(asked));
  dto::JsonValue::Array sizes;
  for (const std::uint32_t size : VARIANT_SIZES) sizes.emplace_back(static_cast<std::uint64_t>(size));
  details.set("sizes", dto::JsonValue(std::move(sizes)));
  return ApiError("library.size_unsupported", "Image size is not one of the built variants")
      .with_details(std::move(details));
}

// Has three outcomes that callers must tell apart: an error for an unsupported or malformed size,
// an empty optional for the original, and a number for a variant.
tl::expected<std::optional<std::uint32_t>, ApiError> parse_size(const std::optional<std::string>& text) {
  if (!text || *text == "original") return std::optional<std::uint32_t>{};
  const auto value = parse_u32(*text);
  if (value && std::find(VARIANT_SIZES.begin(), VARIANT_SIZES.end(), *value) != VARIANT_SIZES.end())
    return std::optional<std::uint32_t>(*value);
  return tl::unexpected(size_unsupported(*text));
}

std::string_view content_type(std::string_view format) noexcept {
  if (format == "jpeg") return "image/jpeg";
  if (format == "png") return "image/png";
  if (format == "gif") return "image/gif";
  if (format == "webp") return "image/webp";
  if (format == "bmp") return "image/bmp";
  // An unlisted format is still delivered, as plain binary data.
  return "application/octet-stream";
}

// Used when no file path can be built from the stored sha256. That points to bad data in the
// database and not to a bad request, hence an internal error.
ApiError image_path_error() {
  return ApiError::internal("internal.runtime", "image path", "sha256 in the database is not a content address");
}

// The path and the system error go to the log only; the client gets a general message without
// them.
ApiError image_bytes_missing(const fs::path& path, std::string_view error) {
  shared_types::log::warn(kTarget, "картинки нет на диске", {{"path", platform::utf8_of(path)}, {"error", error}});
  return ApiError("library.image_unavailable", "Image bytes are missing");
}

// Keeps the order of the rows, so the order in which the query lists an owner's pictures is the
// order the client sees.
std::vector<dto::ImageView> collect_image_views(const std::vector<db::images::OwnedImageRow>& rows) {
  std::vector<dto::ImageView> views;
  views.reserve(rows.size());
  for (const auto& row : rows) views.push_back(image_dto(row, DETAIL_COVER_SIZE));
  return views;
}

tl::expected<std::vector<dto::ImageView>, ApiError> load_owner_images(const state::AppState& state, OwnerKind kind,
                                                                      std::string_view owner_id) {
  auto rows = db::images::list_for_owner(state.db->pool(), kind, owner_id);
  if (!rows) return tl::unexpected(from_db_error(std::move(rows.error())));
  return collect_image_views(*rows);
}

// Succeeds with an empty value when the entity exists. A failed query and a missing entity give
// different errors, so a database fault is not reported as "not found".
tl::expected<void, ApiError> ensure_owner_exists(const state::AppState& state, OwnerKind kind,
                                                 std::string_view owner_id) {
  const auto& pool = state.db->pool();
  tl::expected<bool, db::DbError> exists = kind == OwnerKind::album    ? db::entities::album_exists(pool, owner_id)
                                           : kind == OwnerKind::artist ? db::entities::artist_exists(pool, owner_id)
                                                                       : db::entities::track_exists(pool, owner_id);
  if (!exists) return tl::unexpected(from_db_error(std::move(exists.error())));
  if (*exists) return {};
  // Indexed by the numeric kind, so the order must stay album, artist, track, as in kKindTexts.
  constexpr std::array<std::string_view, 3> codes{"library.album_not_found", "library.artist_not_found",
                                                  "library.track_not_found"};
  return tl::unexpected(ApiError(codes[static_cast<std::size_t>(kind)], "no such entity"));
}

void remove_image_files(const fs::path& store, const std::vector<scanner::covers::RemovedImage>& images) {
  for (const auto& image : images) scanner::covers::remove_cover_files(store, image.sha256, image.format, kTarget);
}

// Tells listeners which owner changed by kind and id only, without the new list of pictures. Call
// it after the write has succeeded, as finish does.
void publish_owner_change(const state::AppState& state, OwnerKind kind, std::string_view owner_id) {
  auto payload = dto::JsonValue::object();
  payload.set("kind", std::string(owner_kind_text(kind)));
  payload.set("id", std::string(owner_id));
  state.events.publish("library.updated", std::move(payload));
}

// Resolves the row first, then the requested size, then the file. An unknown id is therefore
// reported as such even if the size is also unsupported.
http::Response get_image_handler(const state::AppState& state, const Caller&, http::Request& request) {
  const std::string& id = request.params.at(0);
  auto query = extract::query_or_malformed<dto::ImageSizeQuery>(request);
  if (!query) return query.error().into_response();

  auto row = db::images::image_by_id(state.db->pool(), id);
  if (!row) return from_db_error(std::move(row.error())).into_response();
  if (!*row) return ApiError("library.image_not_found", "No such image").into_response();
  const db::images::ImageRow& image = **row;
  const fs::path store = store_dir(state);

  auto size = parse_size(query->size);
  if (!size) return size.error().into_response();

  std::optional<fs::path> path;
  // The opening quote is added here and the closing one after the branches, as an etag must be
  // quoted. For the sha256 ab12 the original gets "ab12" and a variant of size N gets "ab12-N", so
  // the two never share a tag.
  std::string etag = "\"" + image.sha256;
  std::string_view type;
  // The outer optional was checked for an error above; this tests the inner one, which is empty
  // for the original.
  if (*size) {
    auto status = db::images::variant_status(state.db->pool(), image.id, **size);
    if (!status) return from_db_error(std::move(status.error())).into_response();
    // A variant with no status and one in a state other than "ready" get the same answer, and the
    // file is not looked for.
    if (!*status || **status != "ready")
      return ApiError("library.image_unavailable", "Image variant is not built yet").with_field("size").into_response();
    path = scanner::covers::variant_path(store, image.sha256, **size);
    etag += "-" + std::to_string(**size);
    // Variants are sent as JPEG whatever the format of the original; the row's format counts only
    // in the other branch.
    type = "image/jpeg";
  } else {
    path = scanner::covers::original_path(store, image.sha256, image.format);
    type = content_type(image.format);
  }
  if (!path) return image_path_error().into_response();
  etag += "\"";

  // Sent from the file: no picture is held in memory whole.
  std::error_code ec;
  const std::uint64_t length = fs::file_size(*path, ec);
  // The file can be gone although its row exists, and it can also vanish between this check and
  // the open below. Both cases end in the same answer.
  if (ec) return image_bytes_missing(*path, ec.message()).into_response();
  // Opened over the whole length before the response is built, so a failure can still become an
  // error answer instead of a 200 without a body.
  auto range = http::FileRange::open(*path, 0, length);
  if (!range) return image_bytes_missing(*path, range.error()).into_response();

  auto response = http::Response::file(200, std::move(*range));
  response.headers.set("content-type", type);
  response.headers.set("etag", etag);
  response.headers.set("cache-control", kCacheControl);
  return response;
}

http::Response album_images_handler(const state::AppState& state, const Caller&, http::Request& request) {
  return owner_images(state, OwnerKind::album, request, "library.album_not_found", "No such album");
}

http::Response artist_images_handler(const state::AppState& state, const Caller&, http::Request& request) {
  return owner_images(state, OwnerKind::artist, request, "library.artist_not_found", "No such artist");
}

}  // namespace library::images

// Handlers read path parameters by position, so the order of the placeholders is part of their
// contract: {kind}, {id} and {image_id} are 0, 1 and 2. Changing a pattern means checking its
// handler.
void add_image_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  namespace im = library::images;
  namespace cache = library::image_cache;
  r.add("GET", "/api/v1/images/{image_id}", bind_authed(s, &im::get_image_handler));
  r.add("GET", "/api/v1/library/albums/{album_id}/images", bind_authed(s, &im::album_images_handler));
  r.add("GET", "/api/v1/library/artists/{artist_id}/images", bind_authed(s, &im::artist_images_handler));
  // The two upload routes are the only ones here that pass their own body limit.
  r.add("POST", "/api/v1/library/{kind}/{id}/cover", bind_authed(s, &im::upload_cover_handler), im::UPLOAD_BODY_LIMIT);
  r.add("POST", "/api/v1/library/{kind}/{id}/images", bind_authed(s, &im::upload_image_handler), im::UPLOAD_BODY_LIMIT);
  r.add("DELETE", "/api/v1/library/{kind}/{id}/cover", bind_authed(s, &im::delete_cover_handler));
  r.add("DELETE", "/api/v1/library/{kind}/{id}/images/{image_id}", bind_authed(s, &im::delete_image_handler));
  r.add("POST", "/api/v1/library/{kind}/{id}/images/order", bind_authed(s, &im::set_image_order_handler));
  r.add("DELETE", "/api/v1/library/{kind}/{id}/images/order", bind_authed(s, &im::reset_image_order_handler));
  r.add("GET", "/api/v1/library/images/cache", bind_authed(s, &cache::cache_stats_handler));
  // Has the same depth as the {kind}/{id}/cover and {kind}/{id}/images patterns for POST, and only
  // the last segment tells it from them. A new {kind}/{id} route ending in a placeholder would
  // overlap with it.
  r.add("POST", "/api/v1/library/images/cache/purge", bind_authed(s, &cache::purge_cache_handler));
}

}  // namespace server_core
