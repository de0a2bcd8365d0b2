#pragma once

// Rows and statements of a zone's DSP state (zone_dsp) and of a user's DSP
// presets (dsp_presets). Reads use the pool; the rest are writer job steps.
// Every preset statement filters by its owner, so another user's preset is
// exactly like a missing one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"

namespace db::mixer {

struct ZoneDspRow {
  std::string zone_id;
  bool enabled = false;
  std::optional<std::string> preset_id;
  std::string chain;      // JSON array of DspNode
  double volume = 0;      // fader amplitude 0..1, 1 is 0 dB
  std::string norm_mode;  // "off", "track", "album"
  double norm_pre_amp_db = 0;
  std::string updated_at;

  static tl::expected<ZoneDspRow, DbError> from_row(const Row& row);
};

struct DspPresetRow {
  std::string id;
  std::string name;
  std::string chain;
  std::string created_at;
  std::string updated_at;

  static tl::expected<DspPresetRow, DbError> from_row(const Row& row);
};

// Zero or one row.
tl::expected<std::optional<ZoneDspRow>, DbError> get_zone_dsp(const pool::Pool& pool, std::string_view zone_id);

// A new row is switched off, empty, at full volume, without normalisation;
// an existing row stays as it is.
tl::expected<void, DbError> ensure_zone_dsp(Connection& connection, std::string_view zone_id, std::string_view now);

// What every PUT of a zone's DSP state replaces; volume only when given.
struct ZoneDspUpdate {
  std::string zone_id;
  std::string now;
  bool enabled = false;
  std::optional<std::string> preset_id;  // absent: the link is cleared
  std::string chain;
  std::optional<double> volume;
};
tl::expected<void, DbError> update_zone_dsp(Connection& connection, const ZoneDspUpdate& update);
// Ensures the row, then sets mode ("off", "track", "album") and pre-amp.
tl::expected<void, DbError> set_zone_normalization(Connection& connection, std::string_view zone_id,
                                                   std::string_view mode, double pre_amp_db, std::string_view now);

// Most recently updated first.
tl::expected<std::vector<DspPresetRow>, DbError> list_presets(const pool::Pool& pool, std::string_view user_id);
tl::expected<std::optional<DspPresetRow>, DbError> get_preset(const pool::Pool& pool, std::string_view user_id,
                                                              std::string_view preset_id);
// Answers the new id ("dp" prefix); created_at = updated_at = now.
tl::expected<std::string, DbError> insert_preset(Connection& connection, std::string_view user_id,
                                                 std::string_view name, std::string_view chain, std::string_view now);
// True when a row changed / went.
tl::expected<bool, DbError> update_preset(Connection& connection, std::string_view user_id, std::string_view preset_id,
                                          std::string_view name, std::string_view chain, std::string_view now);
tl::expected<bool, DbError> delete_preset(Connection& connection, std::string_view user_id, std::string_view preset_id);

}  // namespace db::mixer
