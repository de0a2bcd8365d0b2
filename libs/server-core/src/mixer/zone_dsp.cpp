/*
 * Reads and replaces the DSP settings of a zone: chain, volume, normalization and the preset it
 * refers to. A PUT checks every field first, then writes in one transaction, announces the change
 * and answers with the settings read back. Volume and pre-amp arrive as float but are stored as
 * double, which is why they pass through widen_shortest. A zone without a stored row is valid and
 * shows the default view.
 */
#include "server_core/mixer/routes.hpp"

#include "server_core/extract.hpp"
#include "server_core/zones/views.hpp"

#include "../answers.hpp"

#include "db/mixer.hpp"
#include "db/transaction.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/time.hpp"

#include <charconv>
#include <cmath>

namespace server_core::library::mixer {
namespace {

using answers::param;

using answers::error;

// Any text other than "track" or "album" reads as off, so an unexpected stored value does not fail
// the request.
dto::NormalizationMode norm_mode(const std::string& text) {
  if (text == "track") return dto::NormalizationMode::track;
  if (text == "album") return dto::NormalizationMode::album;
  return dto::NormalizationMode::off;
}

// Normalization sits apart from the main update because it has its own statement, which is skipped
// when the request leaves it out.
struct ZoneDspChange {
  db::mixer::ZoneDspUpdate update;
  std::optional<dto::NormalizationPolicy> normalization;
};

// One transaction, so a failing statement leaves the zone as it was.
tl::expected<void, db::DbError> apply_zone_dsp(db::Connection& c, const ZoneDspChange& change) {
  auto tx = db::Transaction::begin(c);
  if (!tx) return shared_types::forward_error(tx);
  const auto& u = change.update;
  // The row must exist before the updates below, and a zone that was never configured has none
  // yet.
  if (auto r = db::mixer::ensure_zone_dsp(c, u.zone_id, u.now); !r) return r;
  if (auto r = db::mixer::update_zone_dsp(c, u); !r) return r;
  if (change.normalization) {
    // The enum value indexes the table of JSON spellings, so the mode is stored under the same
    // word the API uses.
    const auto mode = json_decode::Enumeration<dto::NormalizationMode>::spellings[static_cast<std::size_t>(
        change.normalization->mode)];
    if (auto r = db::mixer::set_zone_normalization(c, u.zone_id, mode, widen_shortest(change.normalization->pre_amp_db),
                                                   u.now);
        !r)
      return r;
  }
  return tx->commit();
}

http::Response dsp_answer(const state::AppState& s, std::string_view zone) {
  auto view = load_zone_dsp(s, zone);
  if (!view) return error(view.error());
  return answers::json(200, *view);
}

}  // namespace

// Goes through the shortest decimal text that identifies the float. A direct cast of 0.1f gives
// 0.10000000149011612, while here it is written as "0.1" and read back as the double 0.1.
double widen_shortest(float value) {
  char buf[32];
  auto written = std::to_chars(buf, buf + sizeof buf, value);
  double wide = value;
  std::from_chars(buf, written.ptr, wide);
  return wide;
}

tl::expected<dto::ZoneDspView, ApiError> load_zone_dsp(const state::AppState& s, std::string_view zone_id) {
  auto row = db::mixer::get_zone_dsp(s.db->pool(), zone_id);
  if (!row) return tl::unexpected(answers::read_failure(row.error()));
  dto::ZoneDspView v;
  if (!*row) return v;
  const auto& r = **row;
  v.enabled = r.enabled;
  v.preset_id = r.preset_id;
  v.chain = parse_stored_chain(r.chain);
  v.volume = static_cast<float>(r.volume);
  v.normalization.mode = norm_mode(r.norm_mode);
  v.normalization.pre_amp_db = static_cast<float>(r.norm_pre_amp_db);
  v.updated_at = r.updated_at;
  return v;
}

// Both limits are included: -12 and 12 pass, 12.5 does not, and neither do NaN or infinity.
tl::expected<void, ApiError> validate_pre_amp(float pre_amp_db) {
  if (std::isfinite(pre_amp_db) && std::fabs(pre_amp_db) <= 12.0f) return {};
  return tl::unexpected(validation_field("normalization.preAmpDb", "pre-amp must be between -12 and 12 dB"));
}

http::Response get_zone_dsp(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string zone = param(r, 0);
  if (auto found = zones::require_zone(s, zone); !found) return error(found.error());
  return dsp_answer(s, zone);
}

http::Response put_zone_dsp(const state::AppState& s, const Caller& caller, http::Request& r) {
  const std::string zone = param(r, 0);
  auto body = extract::map_json_rejection<dto::SetZoneDspRequest>(r);
  if (!body) return error(body.error());
  if (auto found = zones::require_zone(s, zone); !found) return error(found.error());
  auto chain = chain_to_json(body->chain);
  if (!chain) return error(chain.error());
  // The condition states what is allowed and negates it, so NaN is refused too. An omitted volume
  // is not checked and stays unset in the update.
  if (body->volume && !(std::isfinite(*body->volume) && *body->volume >= 0.0f && *body->volume <= 1.0f))
    return error(validation_field("volume", "volume must be a fader position between 0 and 1"));
  if (body->normalization)
    if (auto ok = validate_pre_amp(body->normalization->pre_amp_db); !ok) return error(ok.error());
  ZoneDspChange change;
  if (body->preset_id) {
    // The preset must be found for this caller before its id is linked to the zone. The chain
    // still comes from the request body, not from the preset.
    auto preset = find_preset(s, caller.user_id, *body->preset_id);
    if (!preset) return error(preset.error());
    change.update.preset_id = preset->id;
  }
  change.update.zone_id = zone;
  change.update.now = shared_types::now_utc();
  change.update.enabled = body->enabled;
  change.update.chain = std::move(*chain);
  if (body->volume) change.update.volume = widen_shortest(*body->volume);
  change.normalization = body->normalization;
  if (auto done = answers::write(s, [&](db::Connection& c) { return apply_zone_dsp(c, change); }); !done)
    return error(done.error());
  // Published only after the write succeeded, so listeners that reload the zone find the new
  // settings.
  zones::publish_zone_updated(s, zone);
  return dsp_answer(s, zone);
}

}  // namespace server_core::library::mixer
