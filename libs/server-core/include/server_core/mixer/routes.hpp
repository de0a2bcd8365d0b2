#pragma once

// The mixer routes: a zone's DSP state (switch, chain, preset link, volume,
// loudness normalisation) and the caller's own DSP presets. Every route takes
// an authenticated caller; presets are read and changed only under the
// caller's user id.

#include "server_core/auth/extractor.hpp"
#include "server_core/dto/mixer.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/mixer/chain.hpp"
#include "server_core/state.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace server_core {

void add_mixer_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::mixer {

using Caller = extract::AuthContext;

// GET /api/v1/mixer/presets: 200, the caller's presets, latest change first.
http::Response list_presets(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/mixer/presets: 201 DspPresetView.
http::Response create_preset(const state::AppState& s, const Caller& c, http::Request& r);
// PUT /api/v1/mixer/presets/{preset_id}: 200 DspPresetView; name and chain
// are checked before the preset is looked up.
http::Response update_preset(const state::AppState& s, const Caller& c, http::Request& r);
// DELETE /api/v1/mixer/presets/{preset_id}: 204; zones that applied it keep
// their chain and lose the link.
http::Response delete_preset(const state::AppState& s, const Caller& c, http::Request& r);

// The user's preset; mixer.preset_not_found "No such DSP preset" (404) when
// it is missing or another user's.
tl::expected<DspPreset, ApiError> find_preset(const state::AppState& s, std::string_view user_id,
                                              std::string_view preset_id);
// The name without surrounding Unicode white space; empty gives
// validation.field "preset name is required" on "name".
tl::expected<std::string, ApiError> validate_preset(std::string_view name);

// GET and PUT /api/v1/zones/{zone}/dsp: 200 ZoneDspView. A PUT replaces the
// switch, chain and preset link, and the volume and normalisation only when
// sent; it publishes zone.updated.
http::Response get_zone_dsp(const state::AppState& s, const Caller& c, http::Request& r);
http::Response put_zone_dsp(const state::AppState& s, const Caller& c, http::Request& r);

// The zone's state; defaults (off, empty, volume 1, no normalisation, no
// time) when it has no row. A failed read is internal.database.
tl::expected<dto::ZoneDspView, ApiError> load_zone_dsp(const state::AppState& s, std::string_view zone_id);
// A finite value within -12..12 dB, else validation.field on
// "normalization.preAmpDb".
tl::expected<void, ApiError> validate_pre_amp(float pre_amp_db);

// The value a 32-bit float is stored as: the double of its shortest decimal
// form, so 0.7f is kept as 0.7 and reads back as 0.7f.
double widen_shortest(float value);

}  // namespace library::mixer
}  // namespace server_core
