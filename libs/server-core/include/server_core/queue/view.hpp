#pragma once

// A zone's whole playing state in one read (the zone snapshot): its queue in
// play order with each entry's track data, cover, stream bounds,
// normalisation gain and stream quality, then its player state. Nothing is
// cached: every queue and playback answer builds it after its change.

#include "server_core/dto/queue.hpp"
#include "server_core/error.hpp"
#include "server_core/state.hpp"
#include "server_core/library/browse.hpp"
#include "server_core/stream/plan.hpp"

#include "db/mixer.hpp"
#include "db/output_settings.hpp"
#include "db/queue.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server_core::library::queue {

using transcode::StreamQuality;
using CoverMap = browse::CoverMap;

// The zone id when the zone exists; zone.not_found "No such zone" (404).
tl::expected<std::string, ApiError> require_zone(const state::AppState& s, std::string_view zone_id);

// Does not check the zone: callers run require_zone first. A zone without
// rows gives no items and the default state. The first failed read ends
// the build with internal.database.
tl::expected<dto::QueueView, ApiError> load_queue_view(const state::AppState& s, std::string_view zone_id);

// No row, or a row switched off, is mode off with pre-amp 0.
dto::NormalizationPolicy normalization_policy(const std::optional<db::mixer::ZoneDspRow>& row);

// The gain of one entry under the policy, capped by its peak; none for mode
// off, a missing gain, or a result of 0 or not finite. 32-bit arithmetic.
std::optional<dto::NormalizationInfo> entry_normalization(const db::queue::QueueTrackRow& row,
                                                          const dto::NormalizationPolicy& policy);

// The quality an entry asks for, from the zone's and the entry's container.
std::optional<StreamQuality> item_quality(const std::optional<StreamQuality>& zone,
                                          const std::optional<std::string>& container);

// The effective DSD mode text of one endpoint's rows in device order.
std::optional<std::string> endpoint_dsd_mode(const std::vector<db::output_settings::OutputSettingsRow>& rows);

// Numbered from 1 in the listing's order; entries of one track and stream
// share its view.
std::vector<dto::QueueItemView> queue_items_from_rows(db::queue::QueueListing listing, const CoverMap& covers,
                                                      const dto::NormalizationPolicy& policy,
                                                      const std::optional<StreamQuality>& zone_quality);

}  // namespace server_core::library::queue
