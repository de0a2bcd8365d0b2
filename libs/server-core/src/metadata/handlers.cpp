/*
 * Serves the HTTP calls that show and change the external metadata settings, and those that show
 * or renew what is cached for one artist or album. The handlers here do not contact the external
 * service: a refresh puts a request row back in the queue and answers with what the database holds
 * at that moment. Both entity handlers resolve the path through path_entity and end in
 * lookup_answer, so they reply in the same shape. Reads go through the connection pool and changes
 * run as writer jobs. The helpers pass failures up as ApiError, and the handler turns them into a
 * response.
 */
#include "server_core/metadata/handlers.hpp"

#include "server_core/extract.hpp"
#include "server_core/metadata/entity.hpp"

#include "../answers.hpp"

#include "db/entities.hpp"
#include "db/metadata.hpp"
#include "db/settings.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

namespace server_core::metadata::handlers {
namespace {

constexpr std::string_view kTarget = "server_core::metadata::handlers";
constexpr std::size_t kContactMax = 200;

using db::metadata::EntityKind;

using answers::error;
using answers::param;
using answers::read;

// An album in the path is a "release_group" in the request and response tables. Lookups and claims
// must both use this word, or a refresh would queue a row that the lookup never finds.
std::string_view request_kind(EntityKind k) { return k == EntityKind::album ? "release_group" : "artist"; }

// The match is exact and case-sensitive: "album" passes, while "Album" or "albums" gets a
// validation error on the kind field.
tl::expected<EntityKind, ApiError> parse_kind(std::string_view segment) {
  if (segment == "artist") return EntityKind::artist;
  if (segment == "album") return EntityKind::album;
  return tl::unexpected(validation_field("kind", "external metadata kind is not artist or album"));
}

tl::expected<dto::MetadataConfigView, ApiError> config_view(const state::AppState& s) {
  dto::MetadataConfigView view;
  auto egress = read(db::settings::get(s.db->pool(), "metadata.egress"));
  if (!egress) return shared_types::forward_error(egress);
  // A setting that was never stored reads as off, and so does any value other than "1".
  view.egress = *egress && **egress == "1";
  auto contact = read(db::settings::get(s.db->pool(), "metadata.contact"));
  if (!contact) return shared_types::forward_error(contact);
  view.contact = contact->value_or("");
  auto counts = read(db::metadata::counts(s.db->pool()));
  if (!counts) return shared_types::forward_error(counts);
  view.counts = {counts->queued, counts->found, counts->not_found, counts->refused, counts->error};
  return view;
}

// The result has three cases: an error, an empty optional for an entity that exists but has no
// mbid, and the mbid itself. Callers must keep the first two apart.
tl::expected<std::optional<std::string>, ApiError> entity_mbid(const state::AppState& s, EntityKind kind,
                                                               const std::string& id) {
  // Existence is checked first so that an unknown id gives a not-found error instead of looking
  // like an entity without an mbid.
  auto exists = read(kind == EntityKind::album ? db::entities::album_exists(s.db->pool(), id)
                                               : db::entities::artist_exists(s.db->pool(), id));
  if (!exists) return shared_types::forward_error(exists);
  if (!*exists)
    return tl::unexpected(ApiError(kind == EntityKind::album ? "library.album_not_found" : "library.artist_not_found",
                                   "entity not found"));
  return read(db::metadata::entity_mbid(s.db->pool(), kind, id));
}

tl::expected<dto::MetadataLookup, ApiError> lookup(const state::AppState& s, EntityKind kind,
                                                   std::optional<std::string> mbid) {
  const std::string_view k = request_kind(kind);
  // Having no mbid is a normal state, not a failure: the caller gets a default-constructed lookup
  // and no query is made.
  if (!mbid) return dto::MetadataLookup{};
  auto request = read(db::metadata::find_request(s.db->pool(), k, *mbid));
  if (!request) return shared_types::forward_error(request);
  auto response = read(db::metadata::find_response(s.db->pool(), k, *mbid));
  if (!response) return shared_types::forward_error(response);
  // mbid is moved only here because both queries above still read it. Either row may be missing,
  // and parse_cached_entity receives them as they were found.
  return parse_cached_entity(k, std::move(mbid), std::move(*response), std::move(*request));
}

struct PathEntity {
  EntityKind kind;
  std::optional<std::string> mbid;
};

// The {kind} and {id} segments: the kind checked, the entity found, its mbid read.
tl::expected<PathEntity, ApiError> path_entity(const state::AppState& s, const http::Request& r) {
  // The kind is checked before any query, and it also decides which table the id is looked up in.
  auto kind = parse_kind(param(r, 0));
  if (!kind) return shared_types::forward_error(kind);
  auto mbid = entity_mbid(s, *kind, param(r, 1));
  if (!mbid) return shared_types::forward_error(mbid);
  return PathEntity{*kind, std::move(*mbid)};
}

http::Response lookup_answer(const state::AppState& s, EntityKind kind, std::optional<std::string> mbid) {
  auto answer = lookup(s, kind, std::move(mbid));
  if (!answer) return error(answer.error());
  return answers::json(200, *answer);
}

// Submits a writer job; the reply's wait logs a long mutation itself.
template <class F>
auto write(const state::AppState& s, F job) {
  auto result = s.db->writer().call(std::move(job));
  using Value = typename decltype(result)::value_type;
  if (!result) return tl::expected<Value, ApiError>(tl::unexpect, from_write_error(result.error()));
  // A void job has no value to move out of the result, so that case needs its own branch to
  // compile.
  if constexpr (std::is_void_v<Value>)
    return tl::expected<Value, ApiError>();
  else
    return tl::expected<Value, ApiError>(std::move(*result));
}

}  // namespace

// Surrounding blanks are dropped before the checks, so 200 characters padded with spaces still
// pass. Blank input is not an error: it yields an empty optional, and the caller decides whether a
// contact is required.
tl::expected<std::optional<std::string>, ApiError> validate_contact(std::string_view contact) {
  const std::string_view trimmed = shared_types::text::trim(contact);
  if (trimmed.empty()) return std::optional<std::string>{};
  if (trimmed.size() > kContactMax) return tl::unexpected(validation_field("contact", "contact is too long"));
  // Bytes are compared as unsigned, so each byte of a multi-byte UTF-8 character is above 126 and
  // is refused. A tab or line break inside the text is refused as well.
  for (unsigned char ch : trimmed)
    if (ch < 32 || ch > 126) return tl::unexpected(validation_field("contact", "contact must be printable ASCII"));
  return std::optional<std::string>(std::string(trimmed));
}

// An existing row is requeued if possible, and only when that reports false is a new one enqueued.
// Both steps share the caller's connection and timestamp. The result tells whether either of them
// took effect.
tl::expected<bool, db::DbError> claim_request(db::Connection& writer, std::string_view kind, std::string_view mbid,
                                              std::string_view now) {
  auto requeued = db::metadata::requeue(writer, kind, mbid, now);
  if (!requeued) return shared_types::forward_error(requeued);
  if (*requeued) return true;
  return db::metadata::enqueue(writer, kind, mbid, now);
}

http::Response get_config(const state::AppState& s, const Caller&, http::Request&) {
  auto view = config_view(s);
  if (!view) return error(view.error());
  return answers::json(200, *view);
}

http::Response put_config(const state::AppState& s, const Caller&, http::Request& r) {
  auto body = extract::json_body_plain<dto::SetMetadataConfigRequest>(r);
  if (!body) return std::move(body.error());
  auto contact = validate_contact(body->contact);
  if (!contact) return error(contact.error());
  // Egress may be switched off with a blank contact, which is then stored as an empty string.
  // Switching it on without one is refused before anything is written.
  if (body->egress && !*contact)
    return error(validation_field("contact", "egress requires a contact for the User-Agent"));
  const std::string egress_text = body->egress ? "1" : "0";
  const std::string contact_text = contact->value_or("");
  const std::string now = shared_types::now_utc();
  auto done = write(s, [&](db::Connection& c) -> tl::expected<void, db::DbError> {
    if (auto e = db::settings::put(c, "metadata.egress", egress_text, now); !e) return e;
    return db::settings::put(c, "metadata.contact", contact_text, now);
  });
  if (!done) return error(done.error());
  // The log says only whether a contact is set, not what it is.
  shared_types::log::info(kTarget, "настройка внешних метаданных",
                          {{"egress", body->egress}, {"contact_set", !contact_text.empty()}});
  // The reply is read back from the database, so the client sees the trimmed contact and the
  // current counts rather than an echo of its own body.
  auto view = config_view(s);
  if (!view) return error(view.error());
  return answers::json(200, *view);
}

http::Response get_external(const state::AppState& s, const Caller&, http::Request& r) {
  auto entity = path_entity(s, r);
  if (!entity) return error(entity.error());
  return lookup_answer(s, entity->kind, std::move(entity->mbid));
}

http::Response refresh_external(const state::AppState& s, const Caller&, http::Request& r) {
  auto entity = path_entity(s, r);
  if (!entity) return error(entity.error());
  // Without an mbid there is no key to queue under, so a refresh fails here, while get_external
  // answers the same entity with an empty lookup.
  if (!entity->mbid) return error(ApiError("metadata.id_missing", "entity has no external id in its tags"));
  // This refers into entity, so entity->mbid must not be moved until the job and the log line
  // below are done with it.
  const std::string& mbid = *entity->mbid;
  const std::string_view k = request_kind(entity->kind);
  const std::string now = shared_types::now_utc();
  auto claimed = write(s, [&](db::Connection& c) { return claim_request(c, k, mbid, now); });
  if (!claimed) return error(claimed.error());
  shared_types::log::info(kTarget, "повторная попытка внешних метаданных",
                          {{"kind", k}, {"mbid", mbid}, {"claimed", *claimed}});
  // The answer is 200 whether or not the claim took effect. It shows the cached state after the
  // claim, not a freshly fetched entity.
  return lookup_answer(s, entity->kind, std::move(entity->mbid));
}

}  // namespace server_core::metadata::handlers

namespace server_core {

// Handlers read path segments by position: in the external routes {kind} is segment 0 and {id} is
// segment 1, so reordering them would break path_entity.
void add_metadata_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  namespace m = metadata::handlers;
  r.add("GET", "/api/v1/metadata/config", bind_authed(s, &m::get_config));
  r.add("PUT", "/api/v1/metadata/config", bind_authed(s, &m::put_config));
  r.add("GET", "/api/v1/library/{kind}/{id}/external", bind_authed(s, &m::get_external));
  r.add("POST", "/api/v1/library/{kind}/{id}/external/refresh", bind_authed(s, &m::refresh_external));
}

}  // namespace server_core
