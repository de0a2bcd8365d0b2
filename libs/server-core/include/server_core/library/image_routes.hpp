#pragma once

// The image API: delivery of pictures and their size variants, an owner's
// image objects, uploads, the removal of uploaded pictures and the pinned
// order of an owner's pictures. Handlers run on the handler threads; every
// change goes through the single writer.

#include "server_core/auth/extractor.hpp"
#include "server_core/dto/images.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/library/images.hpp"
#include "server_core/state.hpp"

#include "db/images.hpp"
#include "scanner/covers/records.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server_core {

// Registers the image routes and the cover cache routes.
void add_image_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::images {

using OwnerKind = db::images::ImageOwnerKind;
using Caller = extract::AuthContext;

// The only variants the store builds and the image route serves.
inline constexpr std::array<std::uint32_t, 3> VARIANT_SIZES{64, 256, 512};
// An upload body of exactly this many bytes is still taken.
inline constexpr std::uint64_t UPLOAD_BODY_LIMIT = 20ull * 1024 * 1024;
// Decodes of uploads at once: each may hold a picture of up to the cover
// pipeline's decode limit in memory.
inline constexpr std::ptrdiff_t MAX_CONCURRENT_DECODES = 2;

// "album", "artist", "track" exactly; anything else is 400
// validation.owner_unknown with details field "kind".
tl::expected<OwnerKind, ApiError> parse_owner_kind(std::string_view text);
std::string_view owner_kind_text(OwnerKind kind) noexcept;

// The image store beside the database file.
std::filesystem::path store_dir(const state::AppState& state);

// No size or "original" gives the original (nothing); "064", "+256" and the
// like give that variant; anything else is size_unsupported(text).
tl::expected<std::optional<std::uint32_t>, ApiError> parse_size(const std::optional<std::string>& text);
// 400 library.size_unsupported with details {asked, sizes}.
ApiError size_unsupported(std::string_view asked);
// The content type of an original by its stored format; octet-stream for
// anything unknown.
std::string_view content_type(std::string_view format) noexcept;
// 500 internal.runtime: a stored key that names no file.
ApiError image_path_error();
// Logs "картинки нет на диске" and gives 404 library.image_unavailable
// "Image bytes are missing".
ApiError image_bytes_missing(const std::filesystem::path& path, std::string_view error);

// The image objects of rows in their order, each URL capped at 512.
std::vector<dto::ImageView> collect_image_views(const std::vector<db::images::OwnedImageRow>& rows);
// The owner's image objects in its image order (read pool).
tl::expected<std::vector<dto::ImageView>, ApiError> load_owner_images(const state::AppState& state, OwnerKind kind,
                                                                      std::string_view owner_id);

// Nothing when the owner exists; 404 with the kind's not-found code and
// "no such entity", or internal.database.
tl::expected<void, ApiError> ensure_owner_exists(const state::AppState& state, OwnerKind kind,
                                                 std::string_view owner_id);

// Deletes the original and the variant files of each picture; missing files
// are passed over, other failures are warnings. Never fails.
void remove_image_files(const std::filesystem::path& store, const std::vector<scanner::covers::RemovedImage>& images);

// The body of an upload: 413 library.image_too_large past the limit, 400
// validation.malformed when its transfer broke.
tl::expected<std::span<const std::uint8_t>, ApiError> read_upload_body(const http::Request& request);

// Stores one picture for the owner in the role and answers its image
// object: 415 library.image_unsupported unless it is a JPEG or PNG picture
// within the decoder's limits; internal errors for the store and the writer.
// Publishes library.updated {kind, id} once the rows are written.
tl::expected<dto::ImageView, ApiError> upload_image(const state::AppState& state, OwnerKind kind,
                                                    std::string_view owner_id, ImageRole role,
                                                    std::span<const std::uint8_t> bytes);

// GET /api/v1/images/{image_id}[?size=]: the picture's bytes from its file.
http::Response get_image_handler(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/albums/{album_id}/images and the artist's: [ImageView].
http::Response album_images_handler(const state::AppState& state, const Caller& caller, http::Request& request);
http::Response artist_images_handler(const state::AppState& state, const Caller& caller, http::Request& request);

// POST /api/v1/library/{kind}/{id}/cover and .../images[?role=]: 200 ImageView.
http::Response upload_cover_handler(const state::AppState& state, const Caller& caller, http::Request& request);
http::Response upload_image_handler(const state::AppState& state, const Caller& caller, http::Request& request);

// DELETE .../cover, DELETE .../images/{image_id}, POST and DELETE
// .../images/order: 204 and library.updated {kind, id}.
http::Response delete_cover_handler(const state::AppState& state, const Caller& caller, http::Request& request);
http::Response delete_image_handler(const state::AppState& state, const Caller& caller, http::Request& request);
http::Response set_image_order_handler(const state::AppState& state, const Caller& caller, http::Request& request);
http::Response reset_image_order_handler(const state::AppState& state, const Caller& caller, http::Request& request);

}  // namespace library::images
}  // namespace server_core
