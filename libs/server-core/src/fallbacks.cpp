/*
 * Builds the error responses for an unknown route and for a known route called with an unsupported
 * method.
 */
#include "server_core/fallbacks.hpp"

#include "server_core/error.hpp"

namespace server_core::handlers {

http::Response no_such_route() {
  return ApiError("not_found.route", "No such route in this API version").into_response();
}

http::Response method_not_allowed() {
  return ApiError("validation.method_not_allowed", "Route exists, but not for this method").into_response();
}

}  // namespace server_core::handlers
