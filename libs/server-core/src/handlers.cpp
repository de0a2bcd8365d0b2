/*
 * Answers two plain requests: health counts the users in the database, so it also fails when that
 * query fails, and system_info returns the info held in the state.
 */
#include "server_core/handlers.hpp"

#include "answers.hpp"

#include "db/auth.hpp"
#include "server_core/error.hpp"

#include <string>

namespace server_core::handlers {

http::Response health(const state::AppState& state, http::Request&) {
  auto users = db::auth::count_users(state.db->pool());
  if (!users) return from_db_error(std::move(users.error())).into_response();
  return http::Response::text(200, "ok, owners: " + std::to_string(*users));
}

http::Response system_info(const state::AppState& state, http::Request&) { return answers::json(200, state.info); }

}  // namespace server_core::handlers
