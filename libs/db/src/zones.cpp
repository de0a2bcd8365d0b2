#include "db/zones.hpp"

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

tl::expected<void, DbError> register_endpoint(Connection& connection, const Registration& e) {
  auto upsert = connection.execute(
      "INSERT INTO endpoints (id, name, transport, proto_version, capabilities, outputs, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET name = excluded.name, transport = "
      "excluded.transport, proto_version = excluded.proto_version, capabilities = excluded.capabilities, outputs = "
      "excluded.outputs, updated_at = excluded.updated_at",
      e.id, e.name, e.network ? "network" : "loopback", e.proto_version, e.capabilities, e.outputs, e.now, e.now);
  if (!upsert) return tl::unexpected(std::move(upsert.error()));
  auto seen = e.state ? connection.execute("UPDATE endpoints SET state = ?, last_seen_at = ? WHERE id = ?", *e.state,
                                           e.now, e.id)
                      : connection.execute("UPDATE endpoints SET last_seen_at = ? WHERE id = ?", e.now, e.id);
  if (!seen) return tl::unexpected(std::move(seen.error()));
  return {};
}

}  // namespace db::zones
