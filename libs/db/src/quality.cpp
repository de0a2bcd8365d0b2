/*
 * Reads and writes the streaming quality chosen for a zone, one row per zone. Reads go through the
 * pool, writes use the caller's connection.
 */
#include "db/quality.hpp"
#include "shared_types/expected.hpp"

#include <utility>

namespace db::quality {

tl::expected<ZoneQualityRow, DbError> ZoneQualityRow::from_row(const Row& row) {
  ZoneQualityRow r;
  Decoder d(row);
  d("mode", r.mode)("codec", r.codec)("bitrate_kbps", r.bitrate_kbps)("sample_rate", r.sample_rate)("updated_at",
                                                                                                    r.updated_at);
  return d.finish(std::move(r));
}

// An empty optional means nothing was stored for the zone. The zone id is not selected, as the
// caller already has it.
tl::expected<std::optional<ZoneQualityRow>, DbError> get_zone_quality(const pool::Pool& pool,
                                                                      std::string_view zone_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<ZoneQualityRow>(
        "SELECT mode, codec, bitrate_kbps, sample_rate, updated_at FROM zone_quality WHERE zone_id = ?", zone_id);
  });
}

// On a conflict every setting is replaced, none merged, so the caller must also pass the values it
// wants to keep.
tl::expected<void, DbError> upsert_zone_quality(Connection& connection, const ZoneQualityWrite& w) {
  auto done = connection.execute(
      "INSERT INTO zone_quality (zone_id, mode, codec, bitrate_kbps, sample_rate, updated_at) VALUES (?, ?, ?, ?, ?, "
      "?) ON CONFLICT(zone_id) DO UPDATE SET mode = excluded.mode, codec = excluded.codec, bitrate_kbps = "
      "excluded.bitrate_kbps, sample_rate = excluded.sample_rate, updated_at = excluded.updated_at",
      w.zone_id, w.mode, w.codec, w.bitrate_kbps, w.sample_rate, w.now);
  if (!done) return shared_types::forward_error(done);
  return {};
}

}  // namespace db::quality
