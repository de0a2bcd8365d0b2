/*
 * Answers the per-track detail requests: technical file facts, credits and lyrics. Each handler
 * takes the track id from the path and calls ensure_track first, so an unknown track gives a
 * not-found error, while a known track with nothing stored gives a normal 200 answer. After that
 * check each one runs its own reads and copies the rows into a view; nothing is shared between
 * requests.
 */
#include "server_core/library/handlers.hpp"

#include "../answers.hpp"

#include "server_core/library/browse.hpp"

#include "db/db.hpp"
#include "db/entities.hpp"
#include "db/lyrics.hpp"
#include "scanner/format/classify.hpp"
#include "shared_types/expected.hpp"

namespace server_core::library::handlers {

using namespace answers;

namespace {

// Separates a failed read from a missing track; callers need only the error, as success carries no
// value.
tl::expected<void, ApiError> ensure_track(const state::AppState& state, const std::string& id) {
  auto exists = read(db::entities::track_exists(state.db->pool(), id));
  if (!exists) return shared_types::forward_error(exists);
  if (!*exists) return tl::unexpected(browse::track_not_found());
  return {};
}

}  // namespace

http::Response track_technical(const state::AppState& state, const Caller&, http::Request& request) {
  const std::string& id = param(request, 0);
  if (auto track = ensure_track(state, id); !track) return error(track.error());

  // File facts and section bounds come from one stream row, so a track
  // never shows the bounds of one stream over the file of another.
  auto stream = db::entities::chosen_stream(state.db->pool(), id);
  if (!stream) return error(read_failure(stream.error()));

  dto::TrackTechnical t;
  // A track without a chosen stream is still answered with 200; its file facts and bounds then
  // keep the view's defaults. The same holds for the facts when the stream's file row is not
  // found.
  if (*stream) {
    auto file = db::entities::media_file_facts(state.db->pool(), (*stream)->media_file_id);
    if (!file) return error(read_failure(file.error()));
    if (*file) {
      auto& f = **file;
      t.container = std::move(f.container);
      t.codec = std::move(f.codec);
      t.sample_rate = f.sample_rate;
      t.bit_depth = f.bit_depth;
      t.channels = f.channels;
      t.bitrate_bps = f.bitrate_bps;
      t.size_bytes = f.size_bytes;
      t.file_path = std::move(f.relative_path);
      t.rg_track_gain_db = f.rg_track_gain_db;
      t.rg_track_peak = f.rg_track_peak;
      t.rg_album_gain_db = f.rg_album_gain_db;
      t.rg_album_peak = f.rg_album_peak;
    }
    const auto& b = (*stream)->bounds;
    // One bound is enough to make the track virtual. start_frame counts towards this flag although
    // the view does not report it.
    t.is_virtual = b.start_offset_ms || b.end_offset_ms || b.start_frame;
    t.start_offset_ms = b.start_offset_ms;
    t.end_offset_ms = b.end_offset_ms;
  }
  // A view into t.container, so that string must stay unchanged until the check below has run.
  std::optional<std::string_view> container;
  if (t.container) container = *t.container;
  // Depends on the container and path filled in above, so it must come after the file block. A DSD
  // container rules decoding out whatever the extension says.
  t.decodable = !scanner::format::is_dsd_container(container) &&
                scanner::format::classify_extension(t.file_path) == scanner::format::MediaKind::Native;
  return json(200, t);
}

http::Response track_credits(const state::AppState& state, const Caller&, http::Request& request) {
  const std::string& id = param(request, 0);
  if (auto track = ensure_track(state, id); !track) return error(track.error());
  auto views = browse::track_credit_views(*state.db, id);
  if (!views) return error(views.error());
  return json(200, *views);
}

http::Response track_lyrics(const state::AppState& state, const Caller&, http::Request& request) {
  const std::string& id = param(request, 0);
  if (auto track = ensure_track(state, id); !track) return error(track.error());
  auto row = db::lyrics::track_lyrics(state.db->pool(), id);
  if (!row) return error(read_failure(row.error()));
  dto::LyricsView v;
  // Without a lyrics row the view goes out with its defaults, so the client tells the cases apart
  // by found and not by the status code.
  if (*row) {
    v.found = true;
    v.source = std::move((*row)->source);
    // The stored number is reduced to a flag: 0 is unsynced, any other value is synced.
    v.synced = (*row)->synced != 0;
    v.language = std::move((*row)->language);
    v.text = std::move((*row)->text);
  }
  return json(200, v);
}

}  // namespace server_core::library::handlers
