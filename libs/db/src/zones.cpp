/*
 * Stores playback zones, the endpoints that play for them and the bindings between the two, and
 * moves a play queue from one zone to another. Listing and checking functions borrow a connection
 * from the read pool, while functions that change data work on a connection the caller passes in.
 * Deleting a zone and transferring a queue touch several tables, so each opens its own transaction
 * and commits as its last step. Timestamps come from the caller as text, which lets one operation
 * stamp all its rows with the same moment.
 */
#include "db/zones.hpp"

#include "db/transaction.hpp"
#include "shared_types/expected.hpp"

#include <utility>

namespace db::zones {

tl::expected<EndpointRow, DbError> EndpointRow::from_row(const Row& row) {
  EndpointRow r;
  Decoder d(row);
  d("id", r.id)("name", r.name)("transport", r.transport)("proto_version", r.proto_version)(
      "capabilities", r.capabilities)("outputs", r.outputs)("state", r.state)("last_seen_at", r.last_seen_at)(
      "created_at", r.created_at)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

tl::expected<ZoneRow, DbError> ZoneRow::from_row(const Row& row) {
  ZoneRow r;
  Decoder d(row);
  d("id", r.id)("name", r.name)("kind", r.kind)("created_at", r.created_at)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

tl::expected<ZoneEndpointRow, DbError> ZoneEndpointRow::from_row(const Row& row) {
  ZoneEndpointRow r;
  Decoder d(row);
  d("zone_id", r.zone_id)("endpoint_id", r.endpoint_id)("added_at", r.added_at);
  return d.finish(std::move(r));
}

tl::expected<std::vector<EndpointRow>, DbError> list_endpoints(const pool::Pool& pool) {
  return pool.read([](Connection& c) {
    return c.fetch_all<EndpointRow>(
        "SELECT id, name, transport, proto_version, capabilities, outputs, state, last_seen_at, created_at, "
        "updated_at FROM endpoints ORDER BY created_at, id");
  });
}

// Serves both first contact and reconnection. On a known id the upsert refreshes the description
// but leaves created_at, state and last_seen_at alone; the second statement then handles the last
// two.
tl::expected<void, DbError> register_endpoint(Connection& connection, const Registration& e) {
  auto upsert = connection.execute(
      "INSERT INTO endpoints (id, name, transport, proto_version, capabilities, outputs, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET name = excluded.name, transport = "
      "excluded.transport, proto_version = excluded.proto_version, capabilities = excluded.capabilities, outputs = "
      "excluded.outputs, updated_at = excluded.updated_at",
      e.id, e.name, e.network ? "network" : "loopback", e.proto_version, e.capabilities, e.outputs, e.now, e.now);
  if (!upsert) return shared_types::forward_error(upsert);
  // Without a reported state only last_seen_at moves, so an endpoint that reconnects keeps the
  // state stored earlier.
  auto seen = e.state ? connection.execute("UPDATE endpoints SET state = ?, last_seen_at = ? WHERE id = ?", *e.state,
                                           e.now, e.id)
                      : connection.execute("UPDATE endpoints SET last_seen_at = ? WHERE id = ?", e.now, e.id);
  if (!seen) return shared_types::forward_error(seen);
  return {};
}

// The comparison is 1 for a local zone and 0 otherwise, so DESC puts local zones first; the id
// makes the order stable when creation times are equal.
tl::expected<std::vector<ZoneRow>, DbError> list_zones(const pool::Pool& pool) {
  return pool.read([](Connection& c) {
    return c.fetch_all<ZoneRow>(
        "SELECT id, name, kind, created_at, updated_at FROM zones ORDER BY (kind = 'local') DESC, created_at, id");
  });
}

tl::expected<std::vector<ZoneEndpointRow>, DbError> list_bindings(const pool::Pool& pool) {
  return pool.read([](Connection& c) {
    return c.fetch_all<ZoneEndpointRow>(
        "SELECT zone_id, endpoint_id, added_at FROM zone_endpoints ORDER BY zone_id, added_at");
  });
}

tl::expected<bool, DbError> zone_exists(const pool::Pool& pool, std::string_view id) {
  return pool.read(
      [&](Connection& c) { return c.fetch_one<bool>("SELECT EXISTS(SELECT 1 FROM zones WHERE id = ?)", id); });
}

// Zones made here have kind 'network', so delete_zone accepts them and zone_playable refuses them
// until an endpoint is bound.
tl::expected<void, DbError> insert_zone(Connection& connection, std::string_view id, std::string_view name,
                                        std::string_view now) {
  auto done = connection.execute(
      "INSERT INTO zones (id, name, kind, created_at, updated_at) VALUES (?, ?, 'network', ?, ?)", id, name, now, now);
  if (!done) return shared_types::forward_error(done);
  return {};
}

// Returns the number of rows changed: 0 tells the caller that no zone has this id.
tl::expected<std::int64_t, DbError> rename_zone(Connection& connection, std::string_view id, std::string_view name,
                                                std::string_view now) {
  return connection.execute("UPDATE zones SET name = ?, updated_at = ? WHERE id = ?", name, now, id);
}

namespace {

// Runs each statement with the same arguments inside one transaction; the
// first failure rolls everything back.
template <class... A>
tl::expected<void, DbError> run_all(Connection& connection, std::initializer_list<std::string_view> statements,
                                    const A&... args) {
  // Stops at the first error but opens no transaction itself: undoing the earlier statements
  // depends on the one the caller holds. Every statement gets the full argument list, so each must
  // have the same placeholders.
  for (auto sql : statements) {
    auto done = connection.execute(sql, args...);
    if (!done) return shared_types::forward_error(done);
  }
  return {};
}

}  // namespace

// The expected holds an optional, so three results are told apart before anything is written: a
// database error, no such zone, and a zone whose kind is 'local', which is never deleted.
tl::expected<DeleteZoneOutcome, DbError> delete_zone(Connection& connection, std::string_view id) {
  auto kind = connection.fetch_optional<std::string>("SELECT kind FROM zones WHERE id = ?", id);
  if (!kind) return shared_types::forward_error(kind);
  if (!*kind) return DeleteZoneOutcome::NotFound;
  if (**kind == "local") return DeleteZoneOutcome::LocalImmutable;
  auto tx = Transaction::begin(connection);
  if (!tx) return shared_types::forward_error(tx);
  // Rows that refer to the zone go first and the zone itself last, so no foreign key is left
  // pointing at a deleted zone along the way.
  auto done = run_all(connection,
                      {"DELETE FROM queue_items WHERE zone_id = ?", "DELETE FROM player_state WHERE zone_id = ?",
                       "DELETE FROM zone_dsp WHERE zone_id = ?", "DELETE FROM zone_quality WHERE zone_id = ?",
                       "DELETE FROM zone_endpoints WHERE zone_id = ?", "DELETE FROM zones WHERE id = ?"},
                      id);
  if (!done) return shared_types::forward_error(done);
  // The deletions last only from here; an earlier return drops the transaction uncommitted.
  if (auto c = tx->commit(); !c) return shared_types::forward_error(c);
  return DeleteZoneOutcome::Deleted;
}

// The conflict on endpoint_id keeps an endpoint in one zone at most: binding one that sits in zone
// A to zone B rewrites its row to B instead of adding a second. The result is 1 when bound or
// moved, and 0 when the zone or endpoint is gone.
tl::expected<std::int64_t, DbError> bind_endpoint(Connection& connection, std::string_view zone_id,
                                                  std::string_view endpoint_id, std::string_view now) {
  // The callers check both beforehand, on the read pool; one that went since
  // binds nothing here instead of failing the foreign keys.
  return connection.execute(
      "INSERT INTO zone_endpoints (zone_id, endpoint_id, added_at) SELECT ?1, ?2, ?3 WHERE EXISTS (SELECT 1 FROM "
      "zones WHERE id = ?1) AND EXISTS (SELECT 1 FROM endpoints WHERE id = ?2) ON CONFLICT(endpoint_id) DO "
      "UPDATE SET zone_id = excluded.zone_id, added_at = excluded.added_at",
      zone_id, endpoint_id, now);
}

// Both ids must match, so a late request naming the old zone leaves an endpoint that has since
// moved where it is, and returns 0.
tl::expected<std::int64_t, DbError> unbind_endpoint(Connection& connection, std::string_view zone_id,
                                                    std::string_view endpoint_id) {
  return connection.execute("DELETE FROM zone_endpoints WHERE zone_id = ? AND endpoint_id = ?", zone_id, endpoint_id);
}

// The target's own queue is replaced, not extended. With 3 items in the source and 2 in the
// target, the 2 are deleted, the 3 change zone and the result is 3. The transaction keeps others
// from seeing the queue in neither zone or half moved.
tl::expected<std::int64_t, DbError> transfer_queue(Connection& connection, std::string_view source,
                                                   std::string_view target, std::string_view now) {
  auto tx = Transaction::begin(connection);
  if (!tx) return shared_types::forward_error(tx);
  // Makes sure both zones have a player_state row: the reads below expect one for the source, and
  // the UPDATE for the target would otherwise silently change nothing. An existing row is kept as
  // it is.
  for (auto zone : {source, target}) {
    auto made = connection.execute(
        "INSERT INTO player_state (zone_id, current_item_id, position_ms, status, mode, shuffle, updated_at) "
        "VALUES (?, NULL, 0, 'stopped', 'off', 0, ?) ON CONFLICT(zone_id) DO NOTHING",
        zone, now);
    if (!made) return shared_types::forward_error(made);
  }
  // Read before the source row is cleared further down. The inner optional is the column's NULL,
  // meaning no current item, and is not an error.
  auto current = connection.fetch_one<std::optional<std::string>>(
      "SELECT current_item_id FROM player_state WHERE zone_id = ?", source);
  if (!current) return shared_types::forward_error(current);
  auto position = connection.fetch_one<std::int64_t>("SELECT position_ms FROM player_state WHERE zone_id = ?", source);
  if (!position) return shared_types::forward_error(position);
  // Has to come before the move: afterwards the same DELETE would take the moved items too.
  if (auto d = connection.execute("DELETE FROM queue_items WHERE zone_id = ?", target); !d)
    return shared_types::forward_error(d);
  // Only zone_id changes. Items keep their ids, so the current_item_id read above still names the
  // right item in the target.
  auto moved = connection.execute("UPDATE queue_items SET zone_id = ? WHERE zone_id = ?", target, source);
  if (!moved) return shared_types::forward_error(moved);
  // The target takes over the item and position but stays stopped, and keeps its own mode and
  // shuffle.
  if (auto u = connection.execute(
          "UPDATE player_state SET current_item_id = ?, position_ms = ?, status = 'stopped', updated_at = ? WHERE "
          "zone_id = ?",
          *current, *position, now, target);
      !u)
    return shared_types::forward_error(u);
  // The source's items now belong to the target, so its pointer and position are cleared.
  if (auto u = connection.execute(
          "UPDATE player_state SET current_item_id = NULL, position_ms = 0, status = 'stopped', updated_at = ? "
          "WHERE zone_id = ?",
          now, source);
      !u)
    return shared_types::forward_error(u);
  if (auto c = tx->commit(); !c) return shared_types::forward_error(c);
  return *moved;
}

// A local zone is playable by itself; a network zone needs at least one bound endpoint, whatever
// that endpoint's state. An unknown id gives false, not an error.
tl::expected<bool, DbError> zone_playable(const pool::Pool& pool, std::string_view zone_id) {
  auto playable = pool.read([&](Connection& c) {
    return c.fetch_one<std::int64_t>(
        "SELECT EXISTS(SELECT 1 FROM zones z WHERE z.id = ? AND (z.kind = 'local' OR EXISTS (SELECT 1 FROM "
        "zone_endpoints e WHERE e.zone_id = z.id)))",
        zone_id);
  });
  if (!playable) return shared_types::forward_error(playable);
  return *playable != 0;
}

}  // namespace db::zones
