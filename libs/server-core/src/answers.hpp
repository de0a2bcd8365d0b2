#pragma once

// What the handlers of the zone, queue and mixer areas share: JSON answers of
// views, path segments by index, and writer jobs whose failures are API
// errors (a stopped writer internal.busy, anything else internal.database).

#include "server_core/dto/json_writer.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/state.hpp"

#include "db/db.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace server_core::answers {

template <class View>
http::Response json(std::uint16_t status, const View& view) {
  dto::JsonWriter w;
  view.write(w);
  return http::Response::json(status, std::move(w).str());
}

template <class View>
http::Response json_array(const std::vector<View>& views) {
  dto::JsonWriter w;
  w.begin_array();
  for (const auto& v : views) v.write(w);
  w.end_array();
  return http::Response::json(200, std::move(w).str());
}

inline std::string param(const http::Request& r, std::size_t i) {
  return i < r.params.size() ? r.params[i] : std::string();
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
