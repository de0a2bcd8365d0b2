#pragma once

// The metadata routes: the egress setting and contact with the queue's
// counts, and per artist or album what is known from the web service and a
// re-queue of its request. Every route takes an authenticated caller; none
// of them sends anything to the service.

#include "server_core/auth/extractor.hpp"
#include "server_core/dto/metadata.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include "db/connection.hpp"
#include "db/error.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace server_core {

void add_metadata_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace metadata::handlers {

using Caller = extract::AuthContext;

// GET and PUT /api/v1/metadata/config: 200 MetadataConfigView. The PUT's
// body failures answer in plain text (415, 400, 422, 413).
http::Response get_config(const state::AppState& s, const Caller& c, http::Request& r);
http::Response put_config(const state::AppState& s, const Caller& c, http::Request& r);
// GET /api/v1/library/{kind}/{id}/external: 200 MetadataLookup.
http::Response get_external(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/library/{kind}/{id}/external/refresh: 200 MetadataLookup,
// 409 metadata.id_missing for an entity without an identifier.
http::Response refresh_external(const state::AppState& s, const Caller& c, http::Request& r);

// The trimmed contact (none when blank), or "contact is too long" (over
// 200 bytes, checked first) / "contact must be printable ASCII".
tl::expected<std::optional<std::string>, ApiError> validate_contact(std::string_view contact);

// Writer job: re-queues the pair, or inserts it queued; false only when the
// insert met an existing row.
tl::expected<bool, db::DbError> claim_request(db::Connection& writer, std::string_view kind, std::string_view mbid,
                                              std::string_view now);

}  // namespace metadata::handlers
}  // namespace server_core
