/*
 * Handles a factory reset request: it confirms the password, signs the user out everywhere, marks
 * the data directory for the reset and, after a delay, fires the reset signal. No data is deleted
 * here; the handler leaves only the mark. Each step runs only if the one before it succeeded.
 */
#include "server_core/auth/client_info.hpp"
#include "server_core/auth/limiter.hpp"
#include "server_core/auth/passwords.hpp"
#include "server_core/auth/routes.hpp"
#include "server_core/auth/service.hpp"
#include "server_core/dto/auth.hpp"
#include "server_core/extract.hpp"
#include "server_core/library/service.hpp"
#include "shared_types/log.hpp"
#include "platform/path_text.hpp"

#include <thread>

namespace server_core::reset {
namespace {

constexpr std::string_view kTarget = "server_core::reset";

}  // namespace

http::Response factory_reset(const state::AppState& state, const extract::AuthContext& caller, http::Request& request) {
  const auto client = extract::client_info(request);
  auto body = extract::map_json_rejection<dto::FactoryResetRequest>(request);
  if (!body) return body.error().into_response();
  // Counted under its own action, so reset attempts do not use up the login attempts of the same
  // address.
  if (auto ok = auth::limiter::enforce_rate_limit(*state.limiter, auth::limiter::RateAction::factory_reset,
                                                  client.address);
      !ok)
    return ok.error().into_response();

  auto user = db::auth::get_user(state.db->pool(), caller.user_id);
  if (!user) return from_db_error(std::move(user.error())).into_response();
  if (!*user) return ApiError("not_found.user", "The owner of this token is no longer in the database").into_response();
  // The caller's token is not enough: the password is asked for again, and a wrong one ends the
  // request before anything is changed.
  if (!auth::passwords::verify_password(body->password, (*user)->password_hash)) {
    shared_types::log::info(kTarget, "заводской сброс: неверный пароль", {{"user", (*user)->username}});
    return auth::passwords::wrong_credentials().into_response();
  }
  auto signed_out = auth::service::global_sign_out(state, caller.user_id);
  if (!signed_out) return signed_out.error().into_response();
  // If marking fails, the sign-out above has already taken effect, but no signal is scheduled.
  if (auto marked = library::service::mark_reset_pending(state.config->data_dir); !marked)
    return ApiError::internal("internal.runtime", "заводской сброс", marked.error().message()).into_response();
  shared_types::log::warn(kTarget, "заводской сброс помечен: база и оба кэша будут снесены при следующем старте",
                          {{"data_dir", platform::utf8_of(state.config->data_dir)}, {"revoked", signed_out->revoked}});

  // Late enough for the answer to reach the client; the signal is kept if
  // nobody waits yet. Detached: it holds only the signal and ends after the
  // delay, and the handler must answer now.
  std::thread([signal = state.reset_signal] {
    std::this_thread::sleep_for(kShutdownDelay);
    signal->notify();
  }).detach();
  // 202, because the reset is accepted but not yet carried out; the body is the result of the
  // sign-out.
  return http::Response::json(202, dto::body_of(*signed_out));
}

}  // namespace server_core::reset
