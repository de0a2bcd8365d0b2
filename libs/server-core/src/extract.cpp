/*
 * Turns body and decoding failures into values and responses that handlers can return.
 */
#include "server_core/extract.hpp"

namespace server_core::extract {

// The view points into request.body, so the request must outlive it. A body of exactly body_limit
// bytes passes, and the size failure wins over a read error.
tl::expected<std::string_view, json_decode::BodyFailure> read_body_bytes(const http::Request& request) {
  if (request.body_too_large || request.body.size() > request.body_limit)
    return tl::unexpected(json_decode::BodyFailure::over_limit());
  if (request.body_error) return tl::unexpected(json_decode::BodyFailure::unreadable_body(*request.body_error));
  return std::string_view(request.body);
}

ApiError rejection_error(const json_decode::Rejection& rejection) {
  return ApiError(std::string(rejection.code), rejection.message);
}

http::Response rejection_response(const json_decode::Rejection& rejection) {
  if (rejection.form == json_decode::RejectionForm::envelope) return rejection_error(rejection).into_response();
  return http::Response::text(rejection.status, rejection.message);
}

}  // namespace server_core::extract
