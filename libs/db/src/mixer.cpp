#include "db/mixer.hpp"

#include <utility>

namespace db::mixer {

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

}  // namespace db::mixer
