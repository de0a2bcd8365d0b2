#pragma once

// Taking a handler's inputs from the request: the body under the route's
// limit, a JSON body as a request type, the query string as a query type.
// Path captures arrive in Request::params (decoded by the router).

#include "server_core/error.hpp"
#include "server_core/http/message.hpp"

#include "json_decode/query.hpp"
#include "json_decode/record.hpp"
#include "json_decode/rejection.hpp"
#include "shared_types/wire/json.hpp"
#include "shared_types/expected.hpp"

#include <tl/expected.hpp>

#include <string_view>

namespace server_core::extract {

// The whole body, or body too long / body unreadable. The limit travels with
// the request (the HTTP layer stops reading past it).
tl::expected<std::string_view, json_decode::BodyFailure> read_body_bytes(const http::Request& request);

// Content type, then the body, then the decode with the API's reading rules
// (shared_types/wire/json.hpp): the first failure.
template <class T>
tl::expected<T, json_decode::BodyFailure> json_body(const http::Request& request) {
  if (!json_decode::is_json_content_type(request.headers.get("content-type")))
    return tl::unexpected(json_decode::BodyFailure::wrong_content_type());
  auto bytes = read_body_bytes(request);
  if (!bytes) return shared_types::forward_error(bytes);
  auto value = json_decode::decode_body<T>(*bytes, shared_types::wire::api_reading);
  if (!value) return tl::unexpected(json_decode::BodyFailure::decoding(std::move(value.error())));
  return std::move(*value);
}

// The rejection as an answer: the envelope, or plain text with its status.
ApiError rejection_error(const json_decode::Rejection& rejection);
http::Response rejection_response(const json_decode::Rejection& rejection);

// The JSON body of the API's routes: validation.too_large (413) or
// validation.malformed (400) with the fixed description.
template <class T>
tl::expected<T, ApiError> map_json_rejection(const http::Request& request) {
  auto v = json_body<T>(request);
  if (!v) return tl::unexpected(rejection_error(json_decode::reject(v.error(), json_decode::RejectionForm::envelope)));
  return std::move(*v);
}

// The two routes whose body failures answer in plain text (415, 413, 400,
// 422): the failure is the finished response.
template <class T>
tl::expected<T, http::Response> json_body_plain(const http::Request& request) {
  auto v = json_body<T>(request);
  if (!v)
    return tl::unexpected(rejection_response(json_decode::reject(v.error(), json_decode::RejectionForm::plain_text)));
  return std::move(*v);
}

// The query string (empty without '?') as T: validation.malformed on failure.
template <class T>
tl::expected<T, ApiError> query_or_malformed(const http::Request& request) {
  auto v = json_decode::decode_query<T>(request.query);
  if (!v)
    return tl::unexpected(rejection_error(
        json_decode::reject(json_decode::QueryFailure{std::move(v.error())}, json_decode::RejectionForm::envelope)));
  return std::move(*v);
}

}  // namespace server_core::extract
