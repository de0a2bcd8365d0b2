#pragma once

// Rows of a zone's DSP state and of a user's DSP presets.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "db/error.hpp"
#include "db/row.hpp"

namespace db::mixer {

struct ZoneDspRow {
  std::string zone_id;
  bool enabled = false;
  std::optional<std::string> preset_id;
  std::string chain;   // JSON array of DspNode
  double volume = 0;   // fader amplitude 0..1, 1 is 0 dB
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

}  // namespace db::mixer
