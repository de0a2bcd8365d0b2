#pragma once

// What the library handlers share to answer: JSON of one view or a list,
// the error envelope, the captured path segment and a read of the pool
// whose failure is already an API error.

#include "server_core/dto/json_writer.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"

#include "db/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace server_core::library::handlers::support {

inline http::Response error(const ApiError& e) { return e.into_response(); }

template <dto::View V>
http::Response json(std::uint16_t status, const V& view) {
  dto::JsonWriter w;
  view.write(w);
  return http::Response::json(status, std::move(w).str());
}

template <dto::View V>
http::Response json_list(const std::vector<V>& items) {
  dto::JsonWriter w;
  dto::write_list(w, items);
  return http::Response::json(200, std::move(w).str());
}

inline const std::string& path_param(const http::Request& request) { return request.params.at(0); }

// A read's database failure as internal.database (internal.busy when the
// writer has stopped), logged with the context "database".
template <class T>
tl::expected<T, ApiError> read(tl::expected<T, db::DbError> r) {
  if (!r) return tl::unexpected(from_db_error(std::move(r.error())));
  return std::move(*r);
}

}  // namespace server_core::library::handlers::support
