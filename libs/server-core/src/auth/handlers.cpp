/*
 * Answers the account endpoints over HTTP: first-owner setup, login, logout, the current session,
 * signing out everywhere, and creating, listing and revoking API keys. Each handler works through
 * the auth helpers and the database and turns the first failure into an error response at once.
 * Login and setup have no authenticated caller, so they pass the rate limiter before any database
 * or password work; the others act on the caller's own user or tokens. Plain reads go to the pool,
 * while setup inserts the owner through the writer.
 */
#include "server_core/auth/client_info.hpp"
#include "server_core/auth/limiter.hpp"
#include "server_core/auth/passwords.hpp"
#include "server_core/auth/routes.hpp"
#include "server_core/auth/service.hpp"
#include "server_core/auth/tokens.hpp"
#include "server_core/dto/auth.hpp"
#include "server_core/extract.hpp"

#include "../answers.hpp"

#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/name.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

#include <exception>

namespace server_core::handlers {
namespace {

constexpr std::string_view kTarget = "server_core::auth::service";

using auth::limiter::RateAction;

using answers::error;
using answers::json;

// API keys do not manage API keys: a leaked key cannot mint more of itself.
std::optional<ApiError> refuse_api_key(const extract::AuthContext& caller) {
  // Sessions pass with no error. The three key-management handlers below return this error before
  // they touch the database.
  if (caller.kind != extract::TokenKind::api_key) return std::nullopt;
  return validation_field("kind", "API keys are managed with a session, not with an API key");
}

// The first user whose name folds to the same text.
const db::auth::UserRow* find_user_by_folded_name(const std::vector<db::auth::UserRow>& users,
                                                  std::string_view folded) {
  // The result points into users, so the vector must outlive it. Only the stored names are folded
  // here; the caller passes text that is folded already.
  for (const auto& u : users)
    if (shared_types::name::fold_for_search(u.username) == folded) return &u;
  return nullptr;
}

}  // namespace

http::Response login(const state::AppState& state, http::Request& request) {
  const auto client = extract::client_info(request);
  auto body = extract::map_json_rejection<dto::LoginRequest>(request);
  if (!body) return error(body.error());
  // Runs after the body has parsed, so a malformed body uses up no attempt, but before the
  // credentials are checked, so correct logins count against the limit too.
  if (auto ok = auth::limiter::enforce_rate_limit(*state.limiter, RateAction::login, client.address); !ok)
    return error(ok.error());

  const std::string_view name = shared_types::text::trim(body->username);
  const std::string folded = shared_types::name::fold_for_search(name);
  auto users = db::auth::list_users(state.db->pool());
  if (!users) return error(from_db_error(std::move(users.error())));
  const db::auth::UserRow* user = find_user_by_folded_name(*users, folded);
  if (!user) {
    // Counted only after a miss: with zero users no name can match, and the client is told to run
    // setup instead of hearing that its credentials are wrong.
    auto count = db::auth::count_users(state.db->pool());
    if (!count) return error(from_db_error(std::move(count.error())));
    if (*count == 0)
      return error(
          ApiError("auth.setup_required", "This server has no owner yet — call POST /api/v1/auth/setup first"));
    shared_types::log::info(kTarget, "вход: неизвестное имя", {{"username", name}});
    // The same answer as for a wrong password, so the response text does not tell whether the name
    // exists; only the log lines differ.
    return error(auth::passwords::wrong_credentials());
  }
  if (!auth::passwords::verify_password(body->password, user->password_hash)) {
    shared_types::log::info(kTarget, "вход: неверный пароль", {{"user", user->username}});
    return error(auth::passwords::wrong_credentials());
  }
  // user still points into users here, so that vector must not be changed or moved before this
  // call.
  auto session = auth::service::issue_session(state, {user->id, user->username, user->created_at, user->tokens_epoch},
                                              body->audience, client);
  if (!session) return error(session.error());
  return json(200, *session);
}

// Creates the first user and signs it in at once. The cheap checks come before the costly password
// hash, and the hash is ready before the writer is called, so hashing does not hold the writer up.
http::Response setup(const state::AppState& state, http::Request& request) {
  const auto client = extract::client_info(request);
  auto body = extract::map_json_rejection<dto::SetupRequest>(request);
  if (!body) return error(body.error());
  if (auto ok = auth::limiter::enforce_rate_limit(*state.limiter, RateAction::setup, client.address); !ok)
    return error(ok.error());

  // Trimmed once here, because validate_username does not trim: the name that is checked, stored
  // and logged is this one text.
  const std::string name(shared_types::text::trim(body->username));
  if (auto ok = auth::passwords::validate_username(name); !ok) return error(ok.error());
  if (auto ok = auth::passwords::validate_password(name, body->password); !ok) return error(ok.error());
  auto count = db::auth::count_users(state.db->pool());
  if (!count) return error(from_db_error(std::move(count.error())));
  const ApiError done("auth.setup_done", "Setup already completed: this server has an owner");
  // Comes before the loopback check, so a remote caller on a server that already has an owner gets
  // this message and not the one about the server's own machine.
  if (*count > 0) return error(done);
  // Whoever reaches a fresh server first would own it: only someone at the
  // server's own machine may.
  if (!extract::peer_is_loopback(request))
    return error(ApiError("auth.setup_done", "Setup must be done on the server's own machine"));

  // Starts out holding an error because it has to exist outside the try block; the result of
  // hash_password replaces it, and an exception returns from the catch.
  tl::expected<std::string, ApiError> hash = tl::unexpected(ApiError("internal.runtime", "Internal failure"));
  try {
    hash = auth::passwords::hash_password(body->password);
  } catch (const std::exception& e) {
    return error(ApiError::internal("internal.runtime", "blocking pool", e.what()));
  }
  if (!hash) return error(hash.error());
  const std::string id = shared_types::new_id("us");
  const std::string now = shared_types::now_utc();
  auto inserted = state.db->writer().call(
      [&](db::Connection& c) { return db::auth::create_user(c, id, name, *hash, now); });
  // There are two layers: the outer error is a failed write, while an inner false means that no
  // user was created, which is answered like an owner that already exists.
  if (!inserted) return error(from_write_error(inserted.error()));
  if (!*inserted) return error(done);
  shared_types::log::info(kTarget, "создан владелец библиотеки", {{"user", name}});

  // Built from the values just written, without reading the row back; the new user is given tokens
  // epoch 0.
  auto session = auth::service::issue_session(state, {id, name, now, 0}, db::auth::Audience::native, client);
  if (!session) return error(session.error());
  return json(201, *session);
}

http::Response logout(const state::AppState& state, const extract::AuthContext& caller, http::Request&) {
  if (caller.kind == extract::TokenKind::api_key)
    return error(validation_field("kind", "API keys are revoked at DELETE /api/v1/auth/api-keys/{id}"));
  auto changed = auth::service::revoke_one(*state.db, caller.token_id, shared_types::now_utc());
  if (!changed) return error(from_write_error(changed.error()));
  // The token is revoked before its sockets are closed: the other way round, there would be a
  // moment with the sockets gone and the token not yet revoked.
  state.event_sockets->close_token(caller.token_id);
  // A false result means the token had been revoked already. It changes only the log line; the
  // client gets 204 either way.
  if (*changed)
    shared_types::log::info(kTarget, "сессия отозвана", {{"session", caller.token_id}});
  else
    shared_types::log::debug(kTarget, "токен был отозван раньше", {{"session", caller.token_id}});
  return http::Response::empty(204);
}

http::Response current_session(const state::AppState& state, const extract::AuthContext& caller, http::Request&) {
  auto user = db::auth::get_user(state.db->pool(), caller.user_id);
  if (!user) return error(from_db_error(std::move(user.error())));
  // The lookup can succeed and still find no row: the outer error is a database failure, the empty
  // optional a missing user.
  if (!*user) return error(ApiError("not_found.user", "The owner of this token is no longer in the database"));
  dto::SessionView view;
  // Name and creation time come from the row just read; the remaining fields are copied from the
  // caller context.
  view.user = dto::UserView{caller.user_id, (*user)->username, (*user)->created_at};
  view.session_id = caller.token_id;
  view.audience = caller.audience;
  view.issued_at = caller.issued_at;
  view.expires_at = caller.expires_at;
  view.client_agent = caller.client_agent;
  view.client_address = caller.client_address;
  return json(200, view);
}

http::Response revoke_all_sessions(const state::AppState& state, const extract::AuthContext& caller, http::Request&) {
  auto result = auth::service::global_sign_out(state, caller.user_id);
  if (!result) return error(result.error());
  return json(200, *result);
}

// Only the key's hash goes into the row. The key's text is given out in this one response, and
// only after the insert has succeeded, so a failed insert hands out no key.
http::Response create_api_key(const state::AppState& state, const extract::AuthContext& caller,
                              http::Request& request) {
  const auto client = extract::client_info(request);
  auto body = extract::map_json_rejection<dto::CreateApiKeyRequest>(request);
  if (!body) return error(body.error());
  if (auto refused = refuse_api_key(caller)) return error(*refused);
  auto label = auth::passwords::validate_label(body->label);
  if (!label) return error(label.error());
  auto expires = auth::passwords::validate_expires_at(body->expires_at, shared_types::unix_now());
  if (!expires) return error(expires.error());
  auto key = auth::tokens::new_api_key();
  if (!key) return error(key.error());

  auth::service::NewApiKeyRow row;
  row.id = shared_types::new_id("to");
  row.user_id = caller.user_id;
  row.audience = body->audience;
  row.label = std::move(*label);
  row.secret_hash = key->hash;
  row.issued_at = shared_types::now_utc();
  row.expires_at = std::move(*expires);
  row.client = client;
  if (auto inserted = auth::service::insert_api_key(*state.db, row); !inserted)
    return error(from_write_error(inserted.error()));
  // Logs the id, audience and expiry, but neither the key nor its hash.
  shared_types::log::info(kTarget, "создан API-ключ",
                          {{"key", row.id},
                           {"audience", auth::tokens::audience_text(row.audience)},
                           {"expires", row.expires_at.value_or("none")}});
  // Label and expiry are read from row, since the local variables they came from have been moved
  // from.
  dto::ApiKeyCreated out{row.id, row.label, row.audience, row.issued_at, row.expires_at, std::move(key->key)};
  return json(201, out);
}

http::Response list_api_keys(const state::AppState& state, const extract::AuthContext& caller, http::Request&) {
  if (auto refused = refuse_api_key(caller)) return error(*refused);
  auto rows = db::auth::list_tokens(state.db->pool(), caller.user_id);
  if (!rows) return error(from_db_error(std::move(rows.error())));
  dto::JsonWriter w;
  w.begin_array();
  for (const auto& row : *rows) {
    // The rows may hold tokens of other kinds, which are skipped. If none are left, the answer is
    // an empty array.
    if (row.kind != "api_key") continue;
    auto view = auth::service::api_key_from_row(row);
    // The array is built in memory and nothing has been sent yet, so one row that cannot be
    // converted still turns the whole answer into an error.
    if (!view) return error(view.error());
    view->write(w);
  }
  w.end_array();
  return http::Response::json(200, std::move(w).str());
}

http::Response revoke_api_key(const state::AppState& state, const extract::AuthContext& caller,
                              http::Request& request) {
  if (auto refused = refuse_api_key(caller)) return error(*refused);
  // A missing path parameter becomes an empty id instead of an access past the end of params.
  const std::string key_id = request.params.empty() ? std::string() : request.params[0];
  auto row = db::auth::get_token(state.db->pool(), key_id);
  if (!row) return error(from_db_error(std::move(row.error())));
  // An unknown id, another user's key and a token that is not an API key get the same answer, so
  // the caller cannot tell which it was. The empty optional has to be tested first, before the row
  // is dereferenced.
  if (!*row || (*row)->user_id != caller.user_id || (*row)->kind != "api_key")
    return error(ApiError("not_found.token", "Key not found"));
  auto changed = auth::service::revoke_one(*state.db, key_id, shared_types::now_utc());
  if (!changed) return error(from_write_error(changed.error()));
  // Done even when the key had been revoked earlier; as in logout, the revocation is written
  // first.
  state.event_sockets->close_token(key_id);
  if (*changed) shared_types::log::info(kTarget, "API-ключ отозван", {{"key", key_id}});
  return http::Response::empty(204);
}

}  // namespace server_core::handlers
