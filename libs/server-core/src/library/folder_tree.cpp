#include "server_core/library/folder_tree.hpp"

#include "server_core/extract.hpp"
#include "server_core/library/browse.hpp"
#include "server_core/library/images.hpp"
#include "server_core/library/list_helpers.hpp"

#include "../answers.hpp"

#include "db/db.hpp"
#include "db/entities.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/path.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace server_core::library::folders {
namespace {

std::string folder_select(std::string_view tail) {
  return "SELECT " + std::string(db::folders::kFolderColumns) + ", " + std::string(db::folders::kSubfolderCountSql) +
         std::string(tail);
}

constexpr std::string_view kChainSql =
    "WITH RECURSIVE chain(id, library_path_id, relative_path, name, parent_id, depth, track_count, duration_ms, "
    "representative_album_id, subfolder_count) AS ( SELECT id, library_path_id, relative_path, name, parent_id, "
    "depth, track_count, duration_ms, representative_album_id, (SELECT COUNT(*) FROM folders c WHERE c.parent_id = "
    "folders.id) FROM folders WHERE id = ? UNION ALL SELECT f.id, f.library_path_id, f.relative_path, f.name, "
    "f.parent_id, f.depth, f.track_count, f.duration_ms, f.representative_album_id, (SELECT COUNT(*) FROM folders "
    "cc WHERE cc.parent_id = f.id) FROM folders f JOIN chain c ON f.id = c.parent_id ) SELECT id, library_path_id, "
    "relative_path, name, parent_id, depth, track_count, duration_ms, representative_album_id, subfolder_count FROM "
    "chain ORDER BY depth";

constexpr std::string_view kTrackBaseSql =
    "SELECT t.id AS track_id, m.relative_path AS relative_path FROM media_files m JOIN track_streams s ON "
    "s.media_file_id = m.id AND s.preferred = 1 JOIN tracks t ON t.id = s.track_id WHERE m.missing = 0 AND "
    "m.library_path_id = ?";

ApiError folder_not_found() {
  return ApiError("library.folder_not_found", "The library has no such folder; run a scan if it is new");
}

// The statement's own failures are always Query errors: internal.database.
ApiError read_failure(const db::DbError& e) { return ApiError::internal("internal.database", "database", e.text()); }

tl::expected<std::vector<FolderRow>, ApiError> read_folders(const db::Db& database, const std::string& sql,
                                                           const std::optional<std::string>& id) {
  auto rows = database.pool().read([&](db::Connection& c) {
    return id ? c.fetch_all<FolderRow>(sql, *id) : c.fetch_all<FolderRow>(sql);
  });
  if (!rows) return tl::unexpected(read_failure(rows.error()));
  return std::move(*rows);
}

http::Response folder_list(const state::AppState& s, const tl::expected<std::vector<FolderRow>, ApiError>& rows) {
  if (!rows) return rows.error().into_response();
  auto views = to_folder_views(s, *rows);
  if (!views) return views.error().into_response();
  return answers::json(200, *views);
}

}  // namespace

tl::expected<FolderRow, ApiError> require_folder(const db::Db& database, std::string_view folder_id) {
  auto row = db::folders::get_folder(database.pool(), folder_id);
  if (!row) return tl::unexpected(from_db_error(std::move(row.error())));
  if (!*row) return tl::unexpected(folder_not_found());
  return std::move(**row);
}

tl::expected<std::vector<dto::FolderView>, ApiError> to_folder_views(const state::AppState& state,
                                                                     const std::vector<FolderRow>& rows) {
  std::vector<FolderAlbumPair> pairs;
  for (const auto& r : rows)
    if (r.representative_album_id) pairs.emplace_back(r.id, *r.representative_album_id);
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
    if (r.representative_album_id)
      if (auto found = covers->find(*r.representative_album_id); found != covers->end()) v.cover = found->second;
    views.push_back(std::move(v));
  }
  return views;
}

void sort_naturally(std::vector<FolderTrackRow>& rows) {
  shared_types::path::sort_natural(rows, [](const FolderTrackRow& r) -> const std::string& { return r.relative_path; });
}

tl::expected<std::vector<FolderTrackRow>, ApiError> folder_track_rows(const db::Db& database, const FolderRow& folder,
                                                                     bool recursive) {
  const std::string& lib = folder.library_path_id;
  // Bounds on the column itself keep the (library_path_id, relative_path)
  // index usable: "0" follows "/", so [P/, P0) is exactly the subtree.
  const std::string lo = folder.relative_path + "/";
  const std::string hi = folder.relative_path + "0";
  std::string sql(kTrackBaseSql);
  auto rows = database.pool().read([&](db::Connection& c) {
    if (folder.relative_path.empty()) {
      sql += recursive ? " ORDER BY m.relative_path" : " AND instr(m.relative_path, '/') = 0 ORDER BY m.relative_path";
      return c.fetch_all<FolderTrackRow>(sql, lib);
    }
    if (recursive) {
      sql += " AND m.relative_path >= ? AND m.relative_path < ? ORDER BY m.relative_path";
      return c.fetch_all<FolderTrackRow>(sql, lib, lo, hi);
    }
    sql +=
        " AND m.relative_path >= ? AND m.relative_path < ? AND instr(substr(m.relative_path, length(?) + 1), '/') = 0 "
        "ORDER BY m.relative_path";
    return c.fetch_all<FolderTrackRow>(sql, lib, lo, hi, lo);
  });
  if (!rows) return tl::unexpected(read_failure(rows.error()));
  sort_naturally(*rows);
  return std::move(*rows);
}

http::Response list_folders(const state::AppState& s, const Caller&, http::Request&) {
  return folder_list(s, read_folders(*s.db, folder_select(" FROM folders WHERE depth = 0 ORDER BY sort_key, id"),
                                     std::nullopt));
}

http::Response get_folder(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string id = answers::param(r, 0);
  auto chain = read_folders(*s.db, std::string(kChainSql), id);
  if (!chain) return chain.error().into_response();
  auto views = to_folder_views(s, *chain);
  if (!views) return views.error().into_response();
  auto self = std::find_if(views->begin(), views->end(), [&](const dto::FolderView& v) { return v.id == id; });
  if (self == views->end()) return folder_not_found().into_response();
  dto::FolderDetail detail;
  detail.folder = std::move(*self);
  views->erase(self);
  detail.ancestors = std::move(*views);
  return answers::json(200, detail);
}

http::Response subfolders(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string id = answers::param(r, 0);
  if (auto found = require_folder(*s.db, id); !found) return found.error().into_response();
  return folder_list(s, read_folders(*s.db, folder_select(" FROM folders WHERE parent_id = ? ORDER BY sort_key, id"), id));
}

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
  for (auto& row : *rows) by_id.emplace(row.id, &row);

  // Path order; a track met again (several files, one track) keeps its first place.
  std::vector<browse::TrackSummaryRow> ordered;
  ordered.reserve(ids.size());
  std::unordered_set<std::string> placed;
  for (const auto& tid : ids) {
    auto found = by_id.find(tid);
    if (found == by_id.end() || !placed.insert(tid).second) continue;
    ordered.push_back(std::move(*found->second));
  }
  auto covers = browse::load_tracks(s, ordered, images::LIST_COVER_SIZE);
  if (!covers) return covers.error().into_response();

  std::vector<dto::TrackView> views;
  views.reserve(ordered.size());
  for (auto& row : ordered) {
    std::optional<dto::ImageView> cover;
    if (auto found = covers->find(row.id); found != covers->end()) cover = found->second;
    views.push_back(browse::track_view(std::move(row), std::move(cover)));
  }
  return answers::json(200, views);
}

}  // namespace server_core::library::folders

namespace server_core {

void add_folder_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  namespace f = library::folders;
  r.add("GET", "/api/v1/library/folders", bind_authed(s, &f::list_folders));
  r.add("GET", "/api/v1/library/folders/{folder_id}", bind_authed(s, &f::get_folder));
  r.add("GET", "/api/v1/library/folders/{folder_id}/subfolders", bind_authed(s, &f::subfolders));
  r.add("GET", "/api/v1/library/folders/{folder_id}/tracks", bind_authed(s, &f::folder_tracks));
}

}  // namespace server_core
