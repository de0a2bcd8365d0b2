/*
 * Serves the library as a folder tree: root folders, one folder with its ancestors, its subfolders
 * and its tracks. Folder rows from the database go through to_folder_views, which loads the covers
 * for a whole list at once. Tracks take a longer path: file rows are sorted naturally by path,
 * their ids are looked up in bulk, and the track rows are put back into path order with duplicates
 * removed. The routes at the end bind the four handlers.
 */
#include "server_core/library/folder_tree.hpp"

#include "server_core/extract.hpp"
#include "server_core/library/browse.hpp"
#include "server_core/library/images.hpp"
#include "server_core/library/list_helpers.hpp"

#include "../answers.hpp"

#include "db/db.hpp"
#include "db/entities.hpp"
#include "db/folders.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/path.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace server_core::library::folders {
namespace {

using answers::read_failure;

ApiError folder_not_found() {
  return ApiError("library.folder_not_found", "The library has no such folder; run a scan if it is new");
}

// Turns the database error into an API error up front, so folder_list and get_folder deal with one
// error type.
tl::expected<std::vector<FolderRow>, ApiError> read_folders(tl::expected<std::vector<FolderRow>, db::DbError> rows) {
  if (!rows) return tl::unexpected(read_failure(rows.error()));
  return std::move(*rows);
}

// Accepts a result that may already have failed, which lets list_folders and subfolders hand over
// their query directly.
http::Response folder_list(const state::AppState& s, const tl::expected<std::vector<FolderRow>, ApiError>& rows) {
  if (!rows) return rows.error().into_response();
  auto views = to_folder_views(s, *rows);
  if (!views) return views.error().into_response();
  return answers::json(200, *views);
}

}  // namespace

// Yields the row itself or an error, so callers may use the folder without a further check for
// absence.
tl::expected<FolderRow, ApiError> require_folder(const db::Db& database, std::string_view folder_id) {
  auto row = db::folders::get_folder(database.pool(), folder_id);
  if (!row) return tl::unexpected(from_db_error(std::move(row.error())));
  if (!*row) return tl::unexpected(folder_not_found());
  return std::move(**row);
}

// Gives one view per row in the same order. Covers come from each folder's representative album; a
// folder without one, or whose album has no picture, is still listed with no cover.
tl::expected<std::vector<dto::FolderView>, ApiError> to_folder_views(const state::AppState& state,
                                                                     const std::vector<FolderRow>& rows) {
  std::vector<FolderAlbumPair> pairs;
  for (const auto& r : rows)
    if (r.representative_album_id) pairs.emplace_back(r.id, *r.representative_album_id);
  // Starts empty on each call, so album ids are filtered only within this list of folders.
  std::unordered_set<std::string> seen;
  auto covers = browse::load_images(state, filter_unseen_ids(pairs, seen).collect(), images::LIST_COVER_SIZE);
  if (!covers) return shared_types::forward_error(covers);

  std::vector<dto::FolderView> views;
  views.reserve(rows.size());
  for (const auto& r : rows) {
    dto::FolderView v;
    v.id = r.id;
    v.name = r.name;
    v.library_path_id = r.library_path_id;
    v.relative_path = r.relative_path;
    v.depth = r.depth;
    v.track_count = r.track_count;
    v.duration_ms = r.duration_ms;
    v.subfolder_count = r.subfolder_count;
    // Copies the cover, since several folders may have the same representative album.
    if (r.representative_album_id)
      if (auto found = covers->find(*r.representative_album_id); found != covers->end()) v.cover = found->second;
    views.push_back(std::move(v));
  }
  return views;
}

// Natural order compares runs of digits as numbers, so "2.flac" comes before "10.flac", which
// plain text order would reverse.
void sort_naturally(std::vector<FolderTrackRow>& rows) {
  shared_types::path::sort_natural(rows, [](const FolderTrackRow& r) -> const std::string& { return r.relative_path; });
}

// Returns one row per file in natural path order, so the same track id can appear more than once.
// recursive is passed straight to the query.
tl::expected<std::vector<FolderTrackRow>, ApiError> folder_track_rows(const db::Db& database, const FolderRow& folder,
                                                                      bool recursive) {
  auto rows = db::folders::folder_tracks(database.pool(), folder.library_path_id, folder.relative_path, recursive);
  if (!rows) return tl::unexpected(read_failure(rows.error()));
  sort_naturally(*rows);
  return std::move(*rows);
}

http::Response list_folders(const state::AppState& s, const Caller&, http::Request&) {
  return folder_list(s, read_folders(db::folders::root_folders(s.db->pool())));
}

http::Response get_folder(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string id = answers::param(r, 0);
  // The chain query returns the folder and its ancestors together, so one read serves the whole
  // answer.
  auto chain = read_folders(db::folders::folder_chain(s.db->pool(), id));
  if (!chain) return chain.error().into_response();
  auto views = to_folder_views(s, *chain);
  if (!views) return views.error().into_response();
  // The folder is found by id, not by its place in the chain. An empty chain ends here as not
  // found.
  auto self = std::find_if(views->begin(), views->end(), [&](const dto::FolderView& v) { return v.id == id; });
  if (self == views->end()) return folder_not_found().into_response();
  dto::FolderDetail detail;
  detail.folder = std::move(*self);
  // The view has been moved from, so it is erased before the rest become the ancestors. A chain A,
  // B, C asked for C gives folder C and ancestors A, B in their original order.
  views->erase(self);
  detail.ancestors = std::move(*views);
  return answers::json(200, detail);
}

http::Response subfolders(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string id = answers::param(r, 0);
  // Without this check an unknown id could not be told from a folder that has no subfolders.
  if (auto found = require_folder(*s.db, id); !found) return found.error().into_response();
  return folder_list(s, read_folders(db::folders::child_folders(s.db->pool(), id)));
}

// The order of the answer is set by the file paths, not by the order in which the bulk track read
// returns its rows.
http::Response folder_tracks(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string id = answers::param(r, 0);
  auto query = extract::query_or_malformed<dto::FolderTracksQuery>(r);
  if (!query) return query.error().into_response();
  auto folder = require_folder(*s.db, id);
  if (!folder) return folder.error().into_response();
  auto listed = folder_track_rows(*s.db, *folder, query->recursive);
  if (!listed) return listed.error().into_response();

  std::vector<std::string> ids;
  ids.reserve(listed->size());
  for (const auto& row : *listed) ids.push_back(row.track_id);
  auto rows = db::entities::tracks_by_ids(s.db->pool(), ids);
  if (!rows) return from_db_error(std::move(rows.error())).into_response();
  std::unordered_map<std::string, browse::TrackSummaryRow*> by_id;
  // The map holds pointers into rows, so that vector must not grow or shrink while the map is in
  // use.
  for (auto& row : *rows) by_id.emplace(row.id, &row);

  // Path order; a track met again (several files, one track) keeps its first place.
  std::vector<browse::TrackSummaryRow> ordered;
  ordered.reserve(ids.size());
  std::unordered_set<std::string> placed;
  for (const auto& tid : ids) {
    auto found = by_id.find(tid);
    // Ids t1, t2, t1 give t1, t2. The second t1 must be skipped because its row has already been
    // moved out. An id with no track row is dropped, so the answer can be shorter than the file
    // list.
    if (found == by_id.end() || !placed.insert(tid).second) continue;
    ordered.push_back(std::move(*found->second));
  }
  // Runs on the reduced list, so covers are looked up once per track shown.
  auto covers = browse::load_tracks(s, ordered, images::LIST_COVER_SIZE);
  if (!covers) return covers.error().into_response();

  std::vector<dto::TrackView> views;
  views.reserve(ordered.size());
  for (auto& row : ordered) {
    std::optional<dto::ImageView> cover;
    // The id is read here because the next statement moves the row away.
    if (auto found = covers->find(row.id); found != covers->end()) cover = found->second;
    views.push_back(browse::track_view(std::move(row), std::move(cover)));
  }
  return answers::json(200, views);
}

}  // namespace server_core::library::folders

namespace server_core {

// All four routes go through bind_authed, so the handlers receive a Caller even though they do not
// use it.
void add_folder_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  namespace f = library::folders;
  r.add("GET", "/api/v1/library/folders", bind_authed(s, &f::list_folders));
  r.add("GET", "/api/v1/library/folders/{folder_id}", bind_authed(s, &f::get_folder));
  r.add("GET", "/api/v1/library/folders/{folder_id}/subfolders", bind_authed(s, &f::subfolders));
  r.add("GET", "/api/v1/library/folders/{folder_id}/tracks", bind_authed(s, &f::folder_tracks));
}

}  // namespace server_core
