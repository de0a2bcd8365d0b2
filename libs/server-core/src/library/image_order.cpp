// Removal of uploaded pictures and the pinned order of an owner's pictures:
// each route is one writer job, then the files of the pictures it deleted,
// then library.updated and 204.

#include "server_core/library/image_routes.hpp"

#include "images_common.hpp"

#include "server_core/extract.hpp"
#include "shared_types/expected.hpp"

#include <functional>

namespace server_core::library::images {

namespace {

// The owner named by a request's path; owner_of returns one only after the kind is parsed and the
// entity is found in the database.
struct Owner {
  OwnerKind kind;
  std::string id;
};

// Reads the path parameters by position, so a route that uses it must have {kind} first and {id}
// second. The kind is checked before the database is asked.
tl::expected<Owner, ApiError> owner_of(const state::AppState& state, const http::Request& request) {
  auto kind = parse_owner_kind(request.params.at(0));
  if (!kind) return shared_types::forward_error(kind);
  Owner owner{*kind, request.params.at(1)};
  if (auto exists = ensure_owner_exists(state, owner.kind, owner.id); !exists)
    return shared_types::forward_error(exists);
  return owner;
}

using Removed = std::vector<scanner::covers::RemovedImage>;

// Runs the job, removes the files of what it deleted, announces the change.
http::Response finish(const state::AppState& state, const Owner& owner,
                      std::function<tl::expected<Removed, db::DbError>(db::Connection&)> job) {
  // The jobs capture locals of their handlers by reference, so they must finish before the handler
  // returns; the result is needed here anyway. A failed job ends the request with no file touched
  // and no event sent.
  auto removed = state.db->writer().call(std::move(job));
  if (!removed) return from_write_error(removed.error()).into_response();
  // Files go only after the database job succeeded, so a failure in between leaves files without
  // rows rather than rows without files.
  remove_image_files(store_dir(state), *removed);
  publish_owner_change(state, owner.kind, owner.id);
  return http::Response::empty(204);
}

}  // namespace

http::Response delete_cover_handler(const state::AppState& state, const Caller&, http::Request& request) {
  auto owner = owner_of(state, request);
  if (!owner) return owner.error().into_response();
  // The primary role comes as text and is dereferenced unchecked, so primary_role must return a
  // text that parse_role accepts for each owner kind.
  const auto role = record_role(*parse_role(db::images::primary_role(owner->kind)));
  return finish(state, *owner, [&](db::Connection& c) {
    return scanner::covers::remove_role_uploads(c, record_kind(owner->kind), owner->id, role);
  });
}

http::Response delete_image_handler(const state::AppState& state, const Caller&, http::Request& request) {
  auto owner = owner_of(state, request);
  if (!owner) return owner.error().into_response();
  const std::string& image_id = request.params.at(2);
  return finish(state, *owner, [&](db::Connection& c) -> tl::expected<Removed, db::DbError> {
    auto one = scanner::covers::remove_upload(c, record_kind(owner->kind), owner->id, image_id);
    if (!one) return shared_types::forward_error(one);
    Removed out;
    // When no upload was removed the list stays empty, and finish still publishes the change and
    // answers 204.
    if (*one) out.push_back(std::move(**one));
    return out;
  });
}

http::Response set_image_order_handler(const state::AppState& state, const Caller&, http::Request& request) {
  auto body = extract::json_body_plain<dto::ImageOrderRequest>(request);
  // The error here is already a complete response, unlike the ApiError values below that need
  // into_response.
  if (!body) return std::move(body.error());
  auto owner = owner_of(state, request);
  if (!owner) return owner.error().into_response();

  // An empty list has nothing to check and goes to set_order as it is.
  if (!body->image_ids.empty()) {
    auto links = db::images::list_for_owner(state.db->pool(), owner->kind, owner->id);
    if (!links) return from_db_error(std::move(links.error())).into_response();
    // Each id must be linked to this owner, but the list need not name all the links. With links
    // A, B and C, the order [C, A] passes, while [C, D] is refused because of D.
    for (const std::string& id : body->image_ids) {
      const bool linked = std::any_of(links->begin(), links->end(), [&](const auto& l) { return l.image_id == id; });
      if (!linked)
        return ApiError("library.image_not_found", "image does not belong to this owner")
            .with_field("imageIds")
            .into_response();
    }
  }
  const auto& ids = body->image_ids;
  return finish(state, *owner, [&](db::Connection& c) -> tl::expected<Removed, db::DbError> {
    auto r = scanner::covers::set_order(c, record_kind(owner->kind), owner->id, ids);
    if (!r) return shared_types::forward_error(r);
    // Ordering deletes no picture, so finish gets an empty list, removes no files and goes on to
    // the event.
    return Removed{};
  });
}

http::Response reset_image_order_handler(const state::AppState& state, const Caller&, http::Request& request) {
  auto owner = owner_of(state, request);
  if (!owner) return owner.error().into_response();
  return finish(state, *owner, [&](db::Connection& c) -> tl::expected<Removed, db::DbError> {
    auto r = scanner::covers::reset_order(c, record_kind(owner->kind), owner->id);
    if (!r) return shared_types::forward_error(r);
    return Removed{};
  });
}

}  // namespace server_core::library::images
