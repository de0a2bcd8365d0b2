/*
 * Keeps token rows in the database in step with the tokens handed to clients. Issuing a session
 * signs first and then inserts a row under the same id; sign-out and revocation act on those rows
 * through the database writer. Functions that answer a request directly turn failures into
 * ApiError, while the thin row helpers pass DbError on for their caller to translate. The liveness
 * test and the row conversion work on rows already read and touch no database.
 */
#include "server_core/auth/service.hpp"

#include "server_core/auth/tokens.hpp"
#include "server_core/state.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

namespace server_core::auth::service {
namespace {

constexpr std::string_view kTarget = "server_core::auth::service";

}  // namespace

tl::expected<dto::SessionCreated, ApiError> issue_session(const state::AppState& state, const UserRef& user,
                                                          db::auth::Audience audience,
                                                          const extract::ClientInfo& client) {
  // One id serves as both the jti claim and the row's primary identity, which is what lets a
  // presented token be matched to its row.
  const std::string session_id = shared_types::new_id("to");
  const std::int64_t now = shared_types::unix_now();
  auto issued = tokens::issue_session_token(*state.keys, user.id, session_id, audience, user.tokens_epoch, now);
  // Signing comes before the insert, so a signing failure leaves no row behind. If the insert
  // fails instead, the signed token is dropped here and never reaches the client.
  if (!issued) return shared_types::forward_error(issued);

  db::auth::NewToken row;
  row.id = session_id;
  row.user_id = user.id;
  row.kind = db::auth::TokenKind::session;
  row.audience = audience;
  // Both times come from the signed token rather than a second clock reading, so the row and the
  // claims cannot disagree.
  row.issued_at = shared_types::format_utc(issued->issued_at);
  row.expires_at = shared_types::format_utc(issued->expires_at);
  row.client_agent = client.agent;
  row.client_address = client.address;
  auto inserted = state.db->writer().call([&row](db::Connection& c) { return db::auth::insert_token(c, row); });
  if (!inserted) return tl::unexpected(from_write_error(inserted.error()));

  shared_types::log::info(
      kTarget, "сессия выдана",
      {{"user", user.username}, {"session", session_id}, {"audience", tokens::audience_text(audience)}});
  dto::SessionCreated out;
  out.session_id = session_id;
  out.token = std::move(issued->token);
  out.audience = audience;
  out.issued_at = std::move(row.issued_at);
  // The row's strings may be moved out only now, after the insert has finished with them. The
  // dereference is sound because expires_at was set unconditionally above.
  out.expires_at = std::move(*row.expires_at);
  out.user = dto::UserView{user.id, user.username, user.created_at};
  return out;
}

tl::expected<dto::SignOutResult, ApiError> global_sign_out(const state::AppState& state, std::string_view user_id) {
  const std::string now = shared_types::now_utc();
  const std::string id(user_id);
  auto done = state.db->writer().call(
      [&now, &id](db::Connection& c) { return db::auth::revoke_all_sessions(c, now, id); });
  if (!done) return tl::unexpected(from_write_error(done.error()));
  // Sockets are closed only once the revocation has succeeded. Closing them earlier would let a
  // client reconnect on a session that is still valid, and a failed write would have cut
  // connections for nothing.
  state.event_sockets->close_sessions_of(id);
  const auto revoked = static_cast<std::uint64_t>(done->sessions_revoked);
  shared_types::log::info(kTarget, "отозваны все сессии", {{"revoked", revoked}, {"tokens_epoch", done->tokens_epoch}});
  return dto::SignOutResult{revoked, done->tokens_epoch};
}

tl::expected<bool, db::DbError> revoke_one(const db::Db& database, std::string_view token_id, std::string_view now) {
  const std::string id(token_id), at(now);
  // The database call takes the time before the id, the reverse of this function's own parameters.
  // Both are strings, so swapping them would still compile.
  return database.writer().call([&](db::Connection& c) { return db::auth::revoke_token(c, at, id); });
}

// Unlike a session row, this one carries a label and the hash of the secret; the key itself is not
// part of the input. The expiry is passed through as given, so a key without one stays without
// one.
tl::expected<void, db::DbError> insert_api_key(const db::Db& database, const NewApiKeyRow& key) {
  db::auth::NewToken row;
  row.id = key.id;
  row.user_id = key.user_id;
  row.kind = db::auth::TokenKind::api_key;
  row.audience = key.audience;
  row.label = key.label;
  row.secret_hash = key.secret_hash;
  row.issued_at = key.issued_at;
  row.expires_at = key.expires_at;
  row.client_agent = key.client.agent;
  row.client_address = key.client.address;
  return database.writer().call([&row](db::Connection& c) { return db::auth::insert_token(c, row); });
}

tl::expected<void, db::DbError> touch_last_used(const db::Db& database, std::string_view token_id,
                                                std::string_view now) {
  const std::string id(token_id), at(now);
  return database.writer().call([&](db::Connection& c) { return db::auth::touch_token(c, at, id); });
}

bool token_is_live(const db::auth::SessionRow& row, std::string_view now) noexcept {
  if (row.revoked_at) return false;
  if (!row.expires_at) return true;
  // This compares text, which gives time order only while both strings share one fixed-width UTC
  // format. The bound is exclusive: when now equals the expiry, the token is already dead, with
  // none of the leeway that the signed claims get.
  return now < std::string_view(*row.expires_at);
}

tl::expected<dto::ApiKeyView, ApiError> api_key_from_row(const db::auth::ApiTokenRow& row) {
  auto audience = tokens::parse_audience(row.audience);
  // An audience the parser does not know is reported as a storage error instead of being mapped to
  // a default, which could show a key with the wrong audience.
  if (!audience) {
    shared_types::log::error(kTarget, "строка api_tokens противоречит схеме CHECK");
    return tl::unexpected(ApiError("internal.database", "Token storage is inconsistent"));
  }
  dto::ApiKeyView v;
  v.id = row.id;
  v.label = row.label;
  v.audience = *audience;
  v.issued_at = row.issued_at;
  v.expires_at = row.expires_at;
  v.last_used_at = row.last_used_at;
  v.revoked_at = row.revoked_at;
  return v;
}

}  // namespace server_core::auth::service
