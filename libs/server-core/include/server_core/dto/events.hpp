#pragma once

// The query string of the event channel, GET /api/v1/ws. A failure answers
// in plain text; `since` is only logged, since no event history is kept.

#include "server_core/dto/common.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace server_core::dto {

struct EventsQuery {
  std::optional<std::string> token;
  std::optional<std::string> topics;  // comma-separated
  std::optional<std::int64_t> since;
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Record<server_core::dto::EventsQuery> {
  using T = server_core::dto::EventsQuery;
  static constexpr std::string_view name = "EventsQuery";
  static constexpr auto members = json_decode::members(optional("token", &T::token), optional("topics", &T::topics),
                                                       optional("since", &T::since));
};

}  // namespace json_decode

SERVER_CORE_DTO_QUERY(server_core::dto::EventsQuery)
