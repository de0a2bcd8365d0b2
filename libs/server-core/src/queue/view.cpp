/*
 * Builds the queue view that clients see: the items with covers, loudness and stream quality, plus
 * the player state. load_queue_view does the reads one after another, gives up at the first
 * failure, and passes the rows to queue_items_from_rows, which works without the database. The
 * stored status is corrected on the way out: a zone marked as playing is shown as paused when
 * nothing has rendered it lately.
 */
#include "server_core/queue/view.hpp"

#include "../answers.hpp"

#include "server_core/library/browse.hpp"
#include "server_core/library/images.hpp"
#include "server_core/zones/outputs.hpp"
#include "server_core/zones/views.hpp"

#include "db/images.hpp"
#include "db/quality.hpp"
#include "db/zones.hpp"
#include "scanner/format/classify.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/time.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

namespace server_core::library::queue {
namespace {

using answers::read_failure;

// Missing and unknown text both mean that no strategy is named, so zone_dsd_strategy goes on to
// the next endpoint.
std::optional<dto::DsdStrategy> strategy_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "native") return dto::DsdStrategy::native;
  if (*text == "dop") return dto::DsdStrategy::dop;
  if (*text == "pcm") return dto::DsdStrategy::pcm;
  return std::nullopt;
}

// The first bound endpoint, oldest binding first, that names a strategy.
tl::expected<std::optional<dto::DsdStrategy>, ApiError> zone_dsd_strategy(const state::AppState& s,
                                                                          std::string_view zone_id) {
  auto bindings = db::zones::list_bindings(s.db->pool());
  if (!bindings) return tl::unexpected(read_failure(bindings.error()));
  for (const auto& b : *bindings) {
    if (b.zone_id != zone_id) continue;
    auto rows = db::output_settings::list_for_endpoint(s.db->pool(), b.endpoint_id);
    if (!rows) return tl::unexpected(read_failure(rows.error()));
    // Endpoints without a usable mode are passed over, and the first that has one decides for the
    // whole zone. If none does, the result is an empty value, not an error.
    if (auto found = strategy_of(endpoint_dsd_mode(*rows))) return found;
  }
  return std::optional<dto::DsdStrategy>();
}

// Track images first; an album's image stands in for tracks without one.
tl::expected<CoverMap, ApiError> load_covers(const state::AppState& s,
                                             const std::vector<db::queue::QueueTrackRow>& tracks) {
  using db::images::ImageOwnerKind;
  constexpr auto size = images::LIST_COVER_SIZE;
  // Each track once: a track listed with two streams is one image owner.
  std::vector<std::string> track_ids;
  // Holds views into the rows of tracks, which stay unchanged while the set is in use. The vector
  // beside it keeps the order of first appearance.
  std::unordered_set<std::string_view> seen;
  for (const auto& t : tracks)
    if (seen.insert(t.track_id).second) track_ids.push_back(t.track_id);
  auto links = db::images::list_for_owners(s.db->pool(), ImageOwnerKind::track, track_ids);
  if (!links) return tl::unexpected(read_failure(links.error()));
  CoverMap covers = images::image_dto_map(std::move(*links), size);
  // A set, so an album with several coverless tracks is asked for once.
  std::set<std::string> albums;
  for (const auto& t : tracks)
    if (!covers.count(t.track_id)) albums.insert(t.album_id);
  // Skips the second lookup when each track already has an image of its own.
  if (albums.empty()) return covers;
  auto album_covers = browse::load_images(s, {albums.begin(), albums.end()}, size);
  if (!album_covers) return shared_types::forward_error(album_covers);
  for (const auto& t : tracks) {
    if (covers.count(t.track_id)) continue;
    // A track whose album has no image either stays out of the map and ends up without a cover in
    // the view.
    if (auto found = album_covers->find(t.album_id); found != album_covers->end())
      covers.emplace(t.track_id, found->second);
  }
  return covers;
}

// A controller that plays declares its position every few seconds, and its
// endpoint registers as often; past this, neither is there.
constexpr std::int64_t kRenderedWithinSeconds = 30;

// A missing or unreadable stamp is not recent. The limit is inclusive: a stamp 30 seconds old
// passes and one of 31 does not. A stamp ahead of the clock also passes.
bool recent(const std::optional<std::string>& stamp, std::int64_t now) {
  const auto at = stamp ? shared_types::parse_utc(*stamp) : std::nullopt;
  return at && now - *at <= kRenderedWithinSeconds;
}

// Something renders the zone: its state was declared lately, or an
// endpoint bound to it was seen lately.
tl::expected<bool, ApiError> zone_rendered(const state::AppState& s, std::string_view zone_id,
                                           const db::queue::PlayerStateRow& row) {
  const std::int64_t now = shared_types::unix_now();
  // The state's own stamp is tested first, since it is at hand and can spare both reads below.
  if (recent(row.updated_at, now)) return true;
  auto bindings = db::zones::list_bindings(s.db->pool());
  if (!bindings) return tl::unexpected(read_failure(bindings.error()));
  auto endpoints = db::zones::list_endpoints(s.db->pool());
  if (!endpoints) return tl::unexpected(read_failure(endpoints.error()));
  for (const auto& b : *bindings) {
    if (b.zone_id != zone_id) continue;
    for (const auto& e : *endpoints)
      if (e.id == b.endpoint_id && recent(e.last_seen_at, now)) return true;
  }
  return false;
}

// The stored status is what a controller declared; a zone that nothing
// renders is not playing, whatever was declared (the row stays as stored).
dto::PlayerStateView state_view(const std::optional<db::queue::PlayerStateRow>& row, bool rendered) {
  dto::PlayerStateView v;
  // A zone without a stored state gets the default view.
  if (!row) return v;
  v.current_item_id = row->current_item_id;
  v.position_ms = row->position_ms;
  // Only "playing" is ever replaced; other statuses pass through as stored.
  v.status = row->status == "playing" && !rendered ? "paused" : row->status;
  v.repeat = row->repeat;
  v.shuffle = row->shuffle;
  return v;
}

}  // namespace

tl::expected<std::string, ApiError> require_zone(const state::AppState& s, std::string_view zone_id) {
  return zones::require_zone(s, zone_id);
}

// A missing or disabled row gives the default policy, pre-amp included. An unknown mode text
// leaves the mode at its default but still takes the pre-amp.
dto::NormalizationPolicy normalization_policy(const std::optional<db::mixer::ZoneDspRow>& row) {
  dto::NormalizationPolicy p;
  if (!row || !row->enabled) return p;
  if (row->norm_mode == "track")
    p.mode = dto::NormalizationMode::track;
  else if (row->norm_mode == "album")
    p.mode = dto::NormalizationMode::album;
  p.pre_amp_db = static_cast<float>(row->norm_pre_amp_db);
  return p;
}

// The gain to apply to one track, or nothing when normalization is off, the chosen gain is
// missing, or there would be nothing to change. Album mode does not fall back to the track's own
// values.
std::optional<dto::NormalizationInfo> entry_normalization(const db::queue::QueueTrackRow& row,
                                                          const dto::NormalizationPolicy& policy) {
  if (policy.mode == dto::NormalizationMode::off) return std::nullopt;
  const bool album = policy.mode == dto::NormalizationMode::album;
  const auto& gain = album ? row.rg_album_gain_db : row.rg_track_gain_db;
  const auto& peak = album ? row.rg_album_peak : row.rg_track_peak;
  if (!gain) return std::nullopt;
  // A gain of 4 with a pre-amp of 2 gives a target of 6 dB. A peak of 0.9 allows only about 0.92
  // dB, so that is the result and the limited flag is true. Without a peak the limit is 0 dB: the
  // track may be turned down but not up.
  const float target = *gain + policy.pre_amp_db;
  // The smallest normal float keeps a zero or negative peak finite (~758.6 dB).
  const float limit = peak ? -20.0f * std::log10(std::max(*peak, 0x1p-126f)) : 0.0f;
  const float result = limit < target ? limit : target;
  // Zero would change nothing, and a gain or pre-amp that is not finite must not reach a player.
  if (result == 0.0f || !std::isfinite(result)) return std::nullopt;
  return dto::NormalizationInfo{result, policy.mode, target > limit};
}

// Fits the zone's quality to one track's container. No value means that the zone asks for nothing
// special for this track.
std::optional<StreamQuality> item_quality(const std::optional<StreamQuality>& zone,
                                          const std::optional<std::string>& container) {
  if (!zone) return std::nullopt;
  const std::optional<std::string_view> kind = container ? std::optional<std::string_view>(*container) : std::nullopt;
  if (scanner::format::is_dsd_container(kind)) {
    // For DSD sources the strategy replaces the zone's other settings: native plays the original,
    // dop and pcm are a transcode. With no strategy the zone's quality stands as it is.
    if (!zone->dsd) return zone;
    StreamQuality q;
    q.dsd = zone->dsd;
    q.mode = *zone->dsd == dto::DsdStrategy::native ? "original" : "transcode";
    return q;
  }
  if (zone->mode == "original" && !zone->format) return std::nullopt;
  StreamQuality q = *zone;
  // The strategy concerns DSD sources alone, so other tracks do not carry it.
  q.dsd.reset();
  // Turning FLAC into FLAC with no bitrate or sample rate limit would gain nothing, so the
  // original is sent. With a sample rate set, the same track stays a transcode.
  if (q.mode == "transcode" && q.format == "flac" && !q.max_bitrate && !q.sample_rate && container == "flac") {
    StreamQuality original;
    original.mode = "original";
    return original;
  }
  return q;
}

std::optional<std::string> endpoint_dsd_mode(const std::vector<db::output_settings::OutputSettingsRow>& rows) {
  return zones::effective_dsd_mode(rows);
}

// Takes the listing by value and moves its strings out. Each entry's track is an index into
// listing.tracks, so the views must be built in that same order, with none skipped.
std::vector<dto::QueueItemView> queue_items_from_rows(db::queue::QueueListing listing, const CoverMap& covers,
                                                      const dto::NormalizationPolicy& policy,
                                                      const std::optional<StreamQuality>& zone_quality) {
  // Each track and stream is worked out once and shared by its entries.
  std::vector<std::shared_ptr<const dto::QueueTrackView>> tracks;
  tracks.reserve(listing.tracks.size());
  for (auto& r : listing.tracks) {
    auto v = std::make_shared<dto::QueueTrackView>();
    v->title = std::move(r.title);
    v->artist = std::move(r.artist);
    v->album = std::move(r.album);
    // The cover is looked up before track_id is moved out on the next line; the other way round it
    // would search for an emptied string.
    if (auto found = covers.find(r.track_id); found != covers.end()) v->cover = found->second;
    v->track_id = std::move(r.track_id);
    v->duration_ms = r.duration_ms;
    v->normalization = entry_normalization(r, policy);
    v->quality = item_quality(zone_quality, r.container);
    v->start_offset_ms = r.start_offset_ms;
    v->end_offset_ms = r.end_offset_ms;
    v->start_frame = r.start_frame;
    v->frames = r.frames;
    tracks.push_back(std::move(v));
  }
  std::vector<dto::QueueItemView> items;
  items.reserve(listing.entries.size());
  std::int64_t position = 0;
  for (auto& e : listing.entries) {
    dto::QueueItemView& v = items.emplace_back();
    v.id = std::move(e.id);
    // stream_id is copied, as several entries may share the track. The loop above left it in
    // place, unlike the moved title and artist.
    v.stream_id = listing.tracks[e.track].stream_id;
    // Positions are numbered afresh from 1 in listing order, so stored gaps do not show.
    v.position = ++position;
    v.source = std::move(e.source);
    v.track = tracks[e.track];
  }
  return items;
}

tl::expected<dto::QueueView, ApiError> load_queue_view(const state::AppState& s, std::string_view zone_id) {
  auto rows = db::queue::list_items(s.db->pool(), zone_id);
  if (!rows) return tl::unexpected(read_failure(rows.error()));
  auto dsp = db::mixer::get_zone_dsp(s.db->pool(), zone_id);
  if (!dsp) return tl::unexpected(read_failure(dsp.error()));
  auto dsd = zone_dsd_strategy(s, zone_id);
  if (!dsd) return shared_types::forward_error(dsd);
  auto quality_row = db::quality::get_zone_quality(s.db->pool(), zone_id);
  if (!quality_row) return tl::unexpected(read_failure(quality_row.error()));
  // Has to come before the rows are moved into queue_items_from_rows, since it reads their track
  // and album ids.
  auto covers = load_covers(s, rows->tracks);
  if (!covers) return shared_types::forward_error(covers);
  // Last, so its current item may name an entry added after the items were read.
  auto state = s.db->pool().read([&](db::Connection& c) { return db::queue::get_player_state(c, zone_id); });
  if (!state) return tl::unexpected(read_failure(state.error()));
  dto::QueueView view;
  view.items = queue_items_from_rows(std::move(*rows), *covers, normalization_policy(*dsp),
                                     transcode::quality_from_zone_row(*quality_row, *dsd));
  // Whether something renders the zone matters only for a state of "playing", so other states skip
  // that check and its reads.
  bool rendered = true;
  if (*state && (*state)->status == "playing") {
    auto r = zone_rendered(s, zone_id, **state);
    if (!r) return shared_types::forward_error(r);
    rendered = *r;
  }
  view.state = state_view(*state, rendered);
  return view;
}

}  // namespace server_core::library::queue
