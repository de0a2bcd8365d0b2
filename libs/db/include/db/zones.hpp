#pragma once

// Zones, registered endpoints and their membership. The server stores what
// the controller registers; it never talks to an endpoint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"

namespace db::zones {

struct EndpointRow {
  std::string id;  // the daemon's own, "ep_..."
  std::string name;
  std::string transport;  // "loopback" or "network"
  std::int64_t proto_version = 0;
  std::string capabilities;          // JSON array as registered
  std::string outputs;               // JSON array of OutputInfo
  std::optional<std::string> state;  // absent until a registration carries one
  std::optional<std::string> last_seen_at;
  std::string created_at;
  std::string updated_at;

  static tl::expected<EndpointRow, DbError> from_row(const Row& row);
};

struct ZoneRow {
  std::string id;
  std::string name;
  std::string kind;  // "local" or "network"
  std::string created_at;
  std::string updated_at;

  static tl::expected<ZoneRow, DbError> from_row(const Row& row);
};

struct ZoneEndpointRow {
  std::string zone_id;
  std::string endpoint_id;
  std::string added_at;

  static tl::expected<ZoneEndpointRow, DbError> from_row(const Row& row);
};

// First registered first, equal times by id.
tl::expected<std::vector<EndpointRow>, DbError> list_endpoints(const pool::Pool& pool);

struct Registration {
  std::string id;
  std::string name;
  bool network = false;
  std::uint32_t proto_version = 0;
  std::string capabilities;  // JSON array text, serialised by the caller
  std::string outputs;
  std::optional<std::string> state;
  std::string now;
};

// Writer job body. A known id keeps created_at, its zone and its output
// settings, and keeps its state unless the registration brings one; every
// registration refreshes last_seen_at. A blank name is a Query error.
tl::expected<void, DbError> register_endpoint(Connection& connection, const Registration& registration);

// Every zone, local first, then by creation time and id.
tl::expected<std::vector<ZoneRow>, DbError> list_zones(const pool::Pool& pool);
// Every binding, by zone and then oldest first.
tl::expected<std::vector<ZoneEndpointRow>, DbError> list_bindings(const pool::Pool& pool);
tl::expected<bool, DbError> zone_exists(const pool::Pool& pool, std::string_view id);

// Writer job bodies. Names reach them trimmed and checked; the schema still
// refuses a blank one as a Query error.
tl::expected<void, DbError> insert_zone(Connection& connection, std::string_view id, std::string_view name,
                                        std::string_view now);
// Rows changed: 0 when the zone is gone.
tl::expected<std::int64_t, DbError> rename_zone(Connection& connection, std::string_view id, std::string_view name,
                                                std::string_view now);

enum class DeleteZoneOutcome { Deleted, LocalImmutable, NotFound };
// The zone with its queue, player state, DSP state, quality and bindings, in
// one transaction; its endpoints stay registered, unbound.
tl::expected<DeleteZoneOutcome, DbError> delete_zone(Connection& connection, std::string_view id);

// Binding an endpoint that lies in another zone moves it; binding it again
// to its own zone places it last. Rows written: 0 when the zone or the
// endpoint is gone.
tl::expected<std::int64_t, DbError> bind_endpoint(Connection& connection, std::string_view zone_id,
                                                  std::string_view endpoint_id, std::string_view now);
// Rows deleted: 0 when the endpoint is not bound to that zone.
tl::expected<std::int64_t, DbError> unbind_endpoint(Connection& connection, std::string_view zone_id,
                                                    std::string_view endpoint_id);

// Moves the source's queue, current item and position to the target (whose
// own queue goes), stops both players; one transaction. The ids differ.
// Answers the number of items moved.
tl::expected<std::int64_t, DbError> transfer_queue(Connection& connection, std::string_view source,
                                                   std::string_view target, std::string_view now);

// Whether the zone exists and can play: local, or with a bound endpoint
// (read pool).
tl::expected<bool, DbError> zone_playable(const pool::Pool& pool, std::string_view zone_id);

}  // namespace db::zones
