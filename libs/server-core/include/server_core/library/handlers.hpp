#pragma once

// The library routes: library paths, scan requests and scan jobs, and the
// browse lists and details of artists, albums and tracks.

#include "server_core/auth/extractor.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include "server_core/dto/library.hpp"

#include "db/entity_rows.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace server_core {

// Registers every library route on the router.
void add_library_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::handlers {

using Caller = extract::AuthContext;

// POST /api/v1/library/paths: 201 LibraryPathView.
http::Response add_library_path(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/paths: 200 [LibraryPathView], oldest first.
http::Response list_library_paths(const state::AppState& state, const Caller& caller, http::Request& request);
// PATCH /api/v1/library/paths/{path_id}: 200 LibraryPathView.
http::Response update_library_path(const state::AppState& state, const Caller& caller, http::Request& request);
// DELETE /api/v1/library/paths/{path_id}: 204; refused while a scan is open.
http::Response delete_library_path(const state::AppState& state, const Caller& caller, http::Request& request);

// POST /api/v1/library/scan: 202 ScanJobView.
http::Response start_scan(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/scan/jobs: 200 [ScanJobView], newest first.
http::Response list_scan_jobs(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/scan/jobs/active: 200 ScanJobView or null.
http::Response active_scan_job(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/scan/jobs/{job_id}: 200 ScanJobView.
http::Response get_scan_job(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/scan/jobs/{job_id}/errors: 200 [ScanErrorView].
http::Response scan_job_errors(const state::AppState& state, const Caller& caller, http::Request& request);

// The ids of the rows, in order, for the cover reader.
std::vector<std::string> collect_artist_ids(const std::vector<db::entities::ArtistSummaryRow>& rows);
// The rows as views in order, each with a copy of its cover map entry.
std::vector<dto::ArtistView> map_artist_rows(std::vector<db::entities::ArtistSummaryRow> rows,
                                             const std::unordered_map<std::string, dto::ImageView>& covers);

// The three lists, the three details and an album's tracks read in the
// scope their caller's session was read in (extract::bind_authed_reading)
// and end it before answering.
// GET /api/v1/library/artists: 200 Page of ArtistView by group key.
http::Response list_artists(const state::AppState& state, const Caller& caller, http::Request& request,
                            db::pool::ReadScope& reads);
// GET /api/v1/library/artists/{artist_id}: 200 ArtistView, whatever its counts.
http::Response get_artist(const state::AppState& state, const Caller& caller, http::Request& request,
                          db::pool::ReadScope& reads);

// GET /api/v1/library/albums: 200 Page of AlbumView by group key.
http::Response list_albums(const state::AppState& state, const Caller& caller, http::Request& request,
                           db::pool::ReadScope& reads);
// GET /api/v1/library/albums/{album_id}: 200 AlbumView.
http::Response get_album(const state::AppState& state, const Caller& caller, http::Request& request,
                         db::pool::ReadScope& reads);
// GET /api/v1/library/albums/{album_id}/tracks: 200 [TrackView] in disc and track order.
http::Response album_tracks(const state::AppState& state, const Caller& caller, http::Request& request,
                            db::pool::ReadScope& reads);
// GET /api/v1/library/albums/{album_id}/credits: 200 [CreditView].
http::Response album_credits(const state::AppState& state, const Caller& caller, http::Request& request);

// GET /api/v1/library/tracks: 200 Page of TrackView by id.
http::Response list_tracks(const state::AppState& state, const Caller& caller, http::Request& request,
                           db::pool::ReadScope& reads);
// GET /api/v1/library/tracks/{track_id}: 200 TrackView.
http::Response get_track(const state::AppState& state, const Caller& caller, http::Request& request,
                         db::pool::ReadScope& reads);
// GET /api/v1/library/tracks/{track_id}/technical: 200 TrackTechnical.
http::Response track_technical(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/tracks/{track_id}/credits: 200 [CreditView].
http::Response track_credits(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/tracks/{track_id}/lyrics: 200 LyricsView (found false without lyrics).
http::Response track_lyrics(const state::AppState& state, const Caller& caller, http::Request& request);

}  // namespace library::handlers
}  // namespace server_core
