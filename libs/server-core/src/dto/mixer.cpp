/*
 * Writes saved DSP presets and a zone's DSP settings as JSON, and expands the body macro for the
 * matching requests.
 */
#include "server_core/dto/mixer.hpp"

namespace server_core::dto {

void DspPresetView::write(JsonWriter& w) const {
  w.begin_object().member("id", id).member("name", name);
  write_member(w, "chain", chain);
  w.member("createdAt", created_at).member("updatedAt", updated_at).end_object();
}

// Chain and normalization are nested values, so the member chain is broken twice and updatedAt
// closes the object.
void ZoneDspView::write(JsonWriter& w) const {
  w.begin_object().member("enabled", enabled).member("presetId", preset_id);
  write_member(w, "chain", chain);
  w.member("volume", volume);
  write_member(w, "normalization", normalization);
  w.member("updatedAt", updated_at).end_object();
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(server_core::dto::SetZoneDspRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::SaveDspPresetRequest)
