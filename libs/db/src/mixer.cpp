/*
 * Stores each zone's DSP settings and each user's DSP presets. Reads borrow a connection from the
 * pool, while writes run on the connection the caller passes and open no transaction of their own,
 * so several of them can be grouped into one by the caller. A zone's row has to exist before
 * update_zone_dsp can change it; ensure_zone_dsp creates it. Preset statements match on the user
 * id as well as the preset id, so one user's call cannot reach another's preset.
 */
#include "db/mixer.hpp"

#include "query_support.hpp"
#include "shared_types/expected.hpp"

#include <utility>

#include <shared_types/id.hpp>

namespace db::mixer {

namespace {

// Ends in a space so that a WHERE clause can be appended directly. The names must cover what
// DspPresetRow::from_row decodes.
constexpr std::string_view kPresetColumns = "SELECT id, name, chain, created_at, updated_at FROM dsp_presets ";

using db::detail::done;

}  // namespace

tl::expected<ZoneDspRow, DbError> ZoneDspRow::from_row(const Row& row) {
  ZoneDspRow r;
  Decoder d(row);
  d("zone_id", r.zone_id)("enabled", r.enabled)("preset_id", r.preset_id)("chain", r.chain)("volume", r.volume)(
      "norm_mode", r.norm_mode)("norm_pre_amp_db", r.norm_pre_amp_db)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

tl::expected<DspPresetRow, DbError> DspPresetRow::from_row(const Row& row) {
  DspPresetRow r;
  Decoder d(row);
  d("id", r.id)("name", r.name)("chain", r.chain)("created_at", r.created_at)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

// An empty optional means the zone has no row yet; no defaults are filled in here.
tl::expected<std::optional<ZoneDspRow>, DbError> get_zone_dsp(const pool::Pool& pool, std::string_view zone_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<ZoneDspRow>(
        "SELECT zone_id, enabled, preset_id, chain, volume, norm_mode, norm_pre_amp_db, updated_at FROM zone_dsp "
        "WHERE zone_id = ?",
        zone_id);
  });
}

// Creates the zone's row switched off, with no preset, an empty chain and volume 1.0. An existing
// row is kept as it is, its updated_at included, so repeated calls are harmless. The normalization
// columns are not named and take the table's defaults.
tl::expected<void, DbError> ensure_zone_dsp(Connection& connection, std::string_view zone_id, std::string_view now) {
  return done(connection.execute(
      "INSERT INTO zone_dsp (zone_id, enabled, preset_id, chain, volume, updated_at) VALUES (?, 0, NULL, '[]', 1.0, "
      "?) ON CONFLICT(zone_id) DO NOTHING",
      zone_id, now));
}

// Three or four separate statements: without a transaction around them, a failure in a later one
// leaves the earlier columns changed. A zone without a row matches nothing and still returns
// success, because done drops the row count; call ensure_zone_dsp first.
tl::expected<void, DbError> update_zone_dsp(Connection& connection, const ZoneDspUpdate& u) {
  if (auto r = done(connection.execute("UPDATE zone_dsp SET enabled = ?, updated_at = ? WHERE zone_id = ?",
                                       u.enabled ? 1 : 0, u.now, u.zone_id));
      !r)
    return r;
  if (auto r = done(connection.execute("UPDATE zone_dsp SET preset_id = ?, updated_at = ? WHERE zone_id = ?",
                                       u.preset_id, u.now, u.zone_id));
      !r)
    return r;
  if (auto r = done(connection.execute("UPDATE zone_dsp SET chain = ?, updated_at = ? WHERE zone_id = ?", u.chain,
                                       u.now, u.zone_id));
      !r)
    return r;
  // No volume given means the stored one stays, unlike preset_id, which is always overwritten.
  if (!u.volume) return {};
  return done(connection.execute("UPDATE zone_dsp SET volume = ?, updated_at = ? WHERE zone_id = ?", *u.volume, u.now,
                                 u.zone_id));
}

tl::expected<void, DbError> set_zone_normalization(Connection& connection, std::string_view zone_id,
                                                   std::string_view mode, double pre_amp_db, std::string_view now) {
  // Makes sure the UPDATE below has a row to hit; for a new zone the other settings start at the
  // defaults given there.
  if (auto r = ensure_zone_dsp(connection, zone_id, now); !r) return r;
  return done(
      connection.execute("UPDATE zone_dsp SET norm_mode = ?, norm_pre_amp_db = ?, updated_at = ? WHERE zone_id = ?",
                         mode, pre_amp_db, now, zone_id));
}

tl::expected<std::vector<DspPresetRow>, DbError> list_presets(const pool::Pool& pool, std::string_view user_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_all<DspPresetRow>(std::string(kPresetColumns) + "WHERE user_id = ? ORDER BY updated_at DESC",
                                     user_id);
  });
}

tl::expected<std::optional<DspPresetRow>, DbError> get_preset(const pool::Pool& pool, std::string_view user_id,
                                                              std::string_view preset_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<DspPresetRow>(std::string(kPresetColumns) + "WHERE user_id = ? AND id = ?", user_id,
                                          preset_id);
  });
}

tl::expected<std::string, DbError> insert_preset(Connection& connection, std::string_view user_id,
                                                 std::string_view name, std::string_view chain, std::string_view now) {
  // The id is made here and returned, as the caller has no other way to learn it. Both timestamps
  // get the same `now`.
  std::string id = shared_types::new_id("dp");
  auto r = connection.execute(
      "INSERT INTO dsp_presets (id, user_id, name, chain, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)", id,
      user_id, name, chain, now, now);
  if (!r) return shared_types::forward_error(r);
  return id;
}

// False means no row matched: the preset does not exist or belongs to another user. SQLite counts
// matched rows, so saving identical values still gives true.
tl::expected<bool, DbError> update_preset(Connection& connection, std::string_view user_id, std::string_view preset_id,
                                          std::string_view name, std::string_view chain, std::string_view now) {
  return connection
      .execute("UPDATE dsp_presets SET name = ?, chain = ?, updated_at = ? WHERE user_id = ? AND id = ?", name, chain,
               now, user_id, preset_id)
      .map([](std::int64_t n) { return n > 0; });
}

// Deleting a preset twice gives true, then false; the second call is not an error.
tl::expected<bool, DbError> delete_preset(Connection& connection, std::string_view user_id,
                                          std::string_view preset_id) {
  return connection.execute("DELETE FROM dsp_presets WHERE user_id = ? AND id = ?", user_id, preset_id)
      .map([](std::int64_t n) { return n > 0; });
}

}  // namespace db::mixer
