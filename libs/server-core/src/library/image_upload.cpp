// Uploaded pictures: checked and resized by the cover pipeline, written into
// the image store, then recorded by one writer job.

#include "server_core/library/image_routes.hpp"

#include "../answers.hpp"
#include "images_common.hpp"

#include "server_core/extract.hpp"

#include "cover_pipeline/upload.hpp"
#include "scanner/covers/store.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/time.hpp"

#include <limits>
#include <semaphore>

namespace server_core::library::images {

namespace {

// Decoding holds the whole picture in memory; the header limits bound one
// decode, this bounds how many run at once.
std::counting_semaphore<MAX_CONCURRENT_DECODES> g_decodes(MAX_CONCURRENT_DECODES);

// Waits on the calling thread until one of the decode slots is free, so uploads beyond the limit
// queue here rather than fail. An empty result means the pipeline could not make a cover from the
// bytes; upload_image turns it into the client's error.
std::optional<cover_pipeline::PreparedCover> prepare(std::span<const std::uint8_t> bytes) {
  g_decodes.acquire();
  // The slot goes back in a destructor, so it is returned on every way out, an exception from the
  // pipeline included. A slot that was never returned would lower the number of decodes for the
  // rest of the process.
  struct Release {
    ~Release() { g_decodes.release(); }
  } release;
  return cover_pipeline::prepare_upload(bytes, VARIANT_SIZES);
}

ApiError storage_error(const std::error_code& ec) {
  return ApiError::internal("internal.runtime", "cover storage", ec.message());
}

// Shared path of both handlers. The kind, the owner and the role are settled before the body goes
// to the pipeline, so a request for an unknown owner costs no decode. The route must supply two
// path parameters, kind first and then owner id, because at() throws when one is absent.
http::Response upload(const state::AppState& state, const http::Request& request,
                      const std::optional<std::string>& role_text, bool role_from_query) {
  const std::string& kind_text = request.params.at(0);
  const std::string& owner_id = request.params.at(1);
  auto kind = parse_owner_kind(kind_text);
  if (!kind) return kind.error().into_response();
  if (auto exists = ensure_owner_exists(state, *kind, owner_id); !exists) return exists.error().into_response();

  // Dereferenced without a check: this relies on the primary role of each owner kind being a text
  // that parse_role knows. A new primary role has to be in the role table as well.
  ImageRole role = *parse_role(db::images::primary_role(*kind));
  // An absent role keeps the primary one, while a role that is present but unknown is refused
  // instead of falling back to it.
  if (role_from_query && role_text) {
    auto asked = parse_role(*role_text);
    if (!asked)
      return ApiError("validation.role_unknown", "role is not one of the known image roles")
          .with_field("role")
          .into_response();
    role = *asked;
  }

  auto bytes = read_upload_body(request);
  if (!bytes) return bytes.error().into_response();
  auto view = upload_image(state, *kind, owner_id, role, *bytes);
  if (!view) return view.error().into_response();
  return answers::json(200, *view);
}

}  // namespace

// The span returned points into request.body and copies nothing, so the request must stay alive
// and unchanged while the bytes are in use. An empty body passes here and is left to the decoder.
tl::expected<std::span<const std::uint8_t>, ApiError> read_upload_body(const http::Request& request) {
  // Size is tested before body_error, so a request with both conditions is answered as too large,
  // not as a transfer to retry.
  if (request.body_too_large || request.body.size() > UPLOAD_BODY_LIMIT)
    return tl::unexpected(ApiError("library.image_too_large", "cover image exceeds the size limit"));
  // A cut transfer is not an oversized picture: the client may simply retry.
  if (request.body_error)
    return tl::unexpected(
        ApiError("validation.malformed", "Failed to buffer the request body: " + *request.body_error));
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(request.body.data()), request.body.size());
}

// Works in a fixed order: decode, write the files, record them, delete what the record replaced,
// announce, read back. A file that cannot be written returns before the database is touched, so no
// record is made for a picture whose files failed to write.
tl::expected<dto::ImageView, ApiError> upload_image(const state::AppState& state, OwnerKind kind,
                                                    std::string_view owner_id, ImageRole role,
                                                    std::span<const std::uint8_t> bytes) {
  auto prepared = prepare(bytes);
  if (!prepared) return tl::unexpected(ApiError("library.image_unsupported", "body is not a decodable image"));

  const std::filesystem::path store = store_dir(state);
  const std::string_view format = cover_pipeline::format_name(prepared->format);
  // The path is built from the content hash and the format, so the same picture uploaded again
  // leads to the same file. What is written there is the body as received; only the variants come
  // from the pipeline.
  auto original = scanner::covers::original_path(store, prepared->sha256, format);
  if (!original) return tl::unexpected(image_path_error());
  if (auto written = scanner::covers::write_cover_file(*original, bytes); !written)
    return tl::unexpected(storage_error(written.error()));

  scanner::covers::UploadRecord record;
  for (const auto& variant : prepared->variants) {
    auto path = scanner::covers::variant_path(store, prepared->sha256, variant.size);
    if (!path) return tl::unexpected(image_path_error());
    if (auto written = scanner::covers::write_cover_file(*path, variant.bytes); !written)
      return tl::unexpected(storage_error(written.error()));
    // Added after its file is written, so the record lists only variants that reached the store.
    record.variants.push_back(
        {variant.size, variant.width, variant.height, static_cast<std::int64_t>(variant.bytes.size())});
  }

  record.kind = record_kind(kind);
  record.role = record_role(role);
  record.owner_id = std::string(owner_id);
  record.sha256 = prepared->sha256;
  record.format = std::string(format);
  record.width = prepared->width;
  record.height = prepared->height;
  // Capped before the cast, so that a size beyond the signed range could not turn negative in the
  // record.
  record.bytes = static_cast<std::int64_t>(
      std::min<std::uint64_t>(bytes.size(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  record.dominant_color = prepared->dominant_color;
  record.now = shared_types::now_utc();

  auto stored = state.db->writer().call([&](db::Connection& c) { return scanner::covers::store_upload(c, record); });
  if (!stored) return tl::unexpected(from_write_error(stored.error()));
  // Old files go only after the new record is stored. Deleting them earlier would leave the old
  // record without its files if the write failed.
  remove_image_files(store, stored->removed);
  publish_owner_change(state, kind, owner_id);

  // The answer is built from a fresh read of the owner's images, matched by the id the store
  // returned, so it shows the linked state and not the values sent in.
  auto views = load_owner_images(state, kind, owner_id);
  if (!views) return shared_types::forward_error(views);
  for (auto& view : *views) {
    if (view.id == stored->image_id) return std::move(view);
  }
  return tl::unexpected(ApiError::internal("internal.runtime", "cover vanished", "not linked after upload"));
}

http::Response upload_cover_handler(const state::AppState& state, const Caller&, http::Request& request) {
  return upload(state, request, std::nullopt, false);
}

// Unlike the cover route, which always uses the owner's primary role, this one takes the role from
// the query; a malformed query is answered before the owner is looked up.
http::Response upload_image_handler(const state::AppState& state, const Caller&, http::Request& request) {
  auto query = extract::query_or_malformed<dto::ImageRoleQuery>(request);
  if (!query) return query.error().into_response();
  return upload(state, request, query->role, true);
}

}  // namespace server_core::library::images
