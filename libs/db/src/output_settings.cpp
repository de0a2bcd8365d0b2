#include "db/output_settings.hpp"

#include <utility>

namespace db::output_settings {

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

}  // namespace db::output_settings
