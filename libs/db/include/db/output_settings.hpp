#pragma once

// The settings of one output: an endpoint and one device from its greeting
// ('' holds the endpoint's defaults).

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

namespace db::output_settings {

struct OutputSettingsRow {
  std::string endpoint_id;
  std::string device;
  std::optional<std::string> open_mode;  // "shared", "exclusive"
  std::optional<std::string> dsd_mode;   // "native", "dop", "pcm"
  std::optional<std::int64_t> rate_hz;   // absent: the material's own rate
  std::optional<std::string> rate_filter;
  std::optional<std::int64_t> dsd_rate_hz;
  std::optional<std::string> dsd_rate_filter;
  std::optional<std::int64_t> convert_order;  // absent: no PCM-to-DSD conversion
  std::optional<std::string> convert_filter;
  std::optional<std::string> volume_mode;
  std::optional<std::string> label;
  bool is_active = false;
  std::string updated_at;

  static tl::expected<OutputSettingsRow, DbError> from_row(const Row& row);
};

// By device name, so the endpoint's defaults ('') come first.
tl::expected<std::vector<OutputSettingsRow>, DbError> list_for_endpoint(const pool::Pool& pool,
                                                                        std::string_view endpoint_id);

// Every row, by endpoint and then device.
tl::expected<std::vector<OutputSettingsRow>, DbError> list_all(const pool::Pool& pool);
tl::expected<std::optional<OutputSettingsRow>, DbError> get(const pool::Pool& pool, std::string_view endpoint_id,
                                                            std::string_view device);

// Writer job body: replaces every setting of the (endpoint, device) row.
// An active row first clears the activity of the endpoint's other rows, in
// the same transaction, so a failure leaves the endpoint's active output as
// it was; an inactive write never deactivates the row.
tl::expected<void, DbError> upsert_output_settings(Connection& connection, const OutputSettingsRow& row);

}  // namespace db::output_settings
