/*
 * Keeps output settings per pair of endpoint and device, with at most one device of an endpoint
 * marked active by the writes made here. Reads go through the pool and decode whole rows; the
 * single write, upsert_output_settings, moves the active mark and stores the row in one
 * transaction.
 */
#include "db/output_settings.hpp"

#include <utility>

#include "db/transaction.hpp"
#include "shared_types/expected.hpp"

namespace db::output_settings {

// The queries below use SELECT *, so each name decoded here must be a column of output_settings.
tl::expected<OutputSettingsRow, DbError> OutputSettingsRow::from_row(const Row& row) {
  OutputSettingsRow r;
  Decoder d(row);
  d("endpoint_id", r.endpoint_id)("device", r.device)("open_mode", r.open_mode)("dsd_mode", r.dsd_mode)(
      "rate_hz", r.rate_hz)("rate_filter", r.rate_filter)("dsd_rate_hz", r.dsd_rate_hz)(
      "dsd_rate_filter", r.dsd_rate_filter)("convert_order", r.convert_order)("convert_filter", r.convert_filter)(
      "volume_mode", r.volume_mode)("label", r.label)("is_active", r.is_active)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

tl::expected<std::vector<OutputSettingsRow>, DbError> list_for_endpoint(const pool::Pool& pool,
                                                                        std::string_view endpoint_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_all<OutputSettingsRow>("SELECT * FROM output_settings WHERE endpoint_id = ? ORDER BY device",
                                          endpoint_id);
  });
}

tl::expected<std::vector<OutputSettingsRow>, DbError> list_all(const pool::Pool& pool) {
  return pool.read([](Connection& c) {
    return c.fetch_all<OutputSettingsRow>("SELECT * FROM output_settings ORDER BY endpoint_id, device");
  });
}

// The pair is the table's conflict key, so at most one row matches; an empty optional means
// nothing was saved for that device.
tl::expected<std::optional<OutputSettingsRow>, DbError> get(const pool::Pool& pool, std::string_view endpoint_id,
                                                            std::string_view device) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<OutputSettingsRow>("SELECT * FROM output_settings WHERE endpoint_id = ? AND device = ?",
                                               endpoint_id, device);
  });
}

// Begins its own transaction instead of joining an open one, so call it with none open on this
// connection. An early return rolls back, which also restores the marks cleared first.
tl::expected<void, DbError> upsert_output_settings(Connection& connection, const OutputSettingsRow& r) {
  auto tx = Transaction::begin(connection);
  if (!tx) return shared_types::forward_error(tx);
  // Saving device B as active when A was active sets A to 0 here and B to 1 below. The other rows
  // keep their updated_at.
  if (r.is_active) {
    auto cleared = connection.execute("UPDATE output_settings SET is_active = 0 WHERE endpoint_id = ? AND device <> ?",
                                      r.endpoint_id, r.device);
    if (!cleared) return shared_types::forward_error(cleared);
  }
  // An existing row gets all its settings replaced, but is_active is OR-ed: a stored 1 with an
  // incoming 0 stays 1. Saving a device as inactive therefore never switches it off; only
  // activating another device of the endpoint does.
  auto stored = connection.execute(
      "INSERT INTO output_settings (endpoint_id, device, open_mode, dsd_mode, rate_hz, rate_filter, dsd_rate_hz, "
      "dsd_rate_filter, convert_order, convert_filter, volume_mode, label, is_active, updated_at) VALUES (?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(endpoint_id, device) DO UPDATE SET open_mode = excluded.open_mode, "
      "dsd_mode = excluded.dsd_mode, rate_hz = excluded.rate_hz, rate_filter = excluded.rate_filter, dsd_rate_hz = "
      "excluded.dsd_rate_hz, dsd_rate_filter = excluded.dsd_rate_filter, convert_order = excluded.convert_order, "
      "convert_filter = excluded.convert_filter, volume_mode = excluded.volume_mode, label = excluded.label, "
      "is_active = output_settings.is_active OR excluded.is_active, updated_at = excluded.updated_at",
      r.endpoint_id, r.device, r.open_mode, r.dsd_mode, r.rate_hz, r.rate_filter, r.dsd_rate_hz, r.dsd_rate_filter,
      r.convert_order, r.convert_filter, r.volume_mode, r.label, r.is_active ? 1 : 0, r.updated_at);
  if (!stored) return shared_types::forward_error(stored);
  return tx->commit();
}

}  // namespace db::output_settings
