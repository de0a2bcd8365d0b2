#pragma once

// How a zone's streams are delivered; a zone without a row plays files as
// they are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"

namespace db::quality {

struct ZoneQualityRow {
  std::string mode;                  // "original" or "transcode"
  std::optional<std::string> codec;  // present for transcode
  std::optional<std::int64_t> bitrate_kbps;
  std::optional<std::int64_t> sample_rate;
  std::string updated_at;

  static tl::expected<ZoneQualityRow, DbError> from_row(const Row& row);
};

// None for a zone without a row.
tl::expected<std::optional<ZoneQualityRow>, DbError> get_zone_quality(const pool::Pool& pool, std::string_view zone_id);

struct ZoneQualityWrite {
  std::string zone_id;
  std::string mode;
  std::optional<std::string> codec;
  std::optional<std::int64_t> bitrate_kbps;
  std::optional<std::int64_t> sample_rate;
  std::string now;
};

// Writer job body: an absent value is written NULL, so a new choice clears
// what it does not name. A row breaking the table's checks is a Query error.
tl::expected<void, DbError> upsert_zone_quality(Connection& connection, const ZoneQualityWrite& write);

}  // namespace db::quality
