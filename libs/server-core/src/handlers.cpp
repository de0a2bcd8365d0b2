#include "server_core/handlers.hpp"

#include "db/auth.hpp"
#include "server_core/dto/json_writer.hpp"
#include "server_core/error.hpp"

#include <string>

namespace server_core::handlers {

http::Response health(const state::AppState& state, http::Request&) {
  auto users = db::auth::count_users(state.db->pool());
  if (!users) return from_db_error(std::move(users.error())).into_response();
  return http::Response::text(200, "ok, owners: " + std::to_string(*users));
}

http::Response system_info(const state::AppState& state, http::Request&) {
  dto::JsonWriter w;
  state.info.write(w);
  return http::Response::json(200, std::move(w).str());
}

}  // namespace server_core::handlers
