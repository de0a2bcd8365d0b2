#pragma once

// What the handlers of every area share to answer: the error envelope, JSON
// bodies of views (one view, a list or an optional view, through
// dto::body_of), path segments by index, a read of the pool and a writer job
// whose failures are already API errors (a stopped writer internal.busy,
// anything else internal.database).

#include "server_core/dto/common.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/state.hpp"

#include "db/db.hpp"
#include "db/error.hpp"
#include "shared_types/expected.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace server_core::answers {

inline http::Response error(const ApiError& e) { return e.into_response(); }

template <class Body>
http::Response json(std::uint16_t status, const Body& body) {
  return http::Response::json(status, dto::body_of(body));
}

// The i-th captured path segment, empty when the route has fewer.
inline std::string param(const http::Request& r, std::size_t i) {
  return i < r.params.size() ? r.params[i] : std::string();
}

// A failed read of the pool: always internal.database (only the writer can
// have stopped), with the cause logged under the context.
inline ApiError read_failure(const db::DbError& e, std::string_view context = "database") {
  return ApiError::internal("internal.database", context, e.text());
}

template <class T>
tl::expected<T, ApiError> read(tl::expected<T, db::DbError> r) {
  if (!r) return tl::unexpected(from_db_error(std::move(r.error())));
  return std::move(*r);
}

template <class F>
using JobValue = typename std::invoke_result_t<F, db::Connection&>::value_type;

template <class F>
tl::expected<JobValue<F>, ApiError> write(const state::AppState& s, F job) {
  auto result = s.db->writer().call(std::move(job));
  if (!result) return tl::unexpected(from_write_error(result.error()));
  if constexpr (std::is_void_v<JobValue<F>>)
    return {};
  else
    return std::move(*result);
}

}  // namespace server_core::answers
