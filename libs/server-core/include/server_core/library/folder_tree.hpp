#pragma once

// The scanned library as it lies on disk: the root folder of every library
// path, one folder with its breadcrumb, a folder's subfolders and the
// tracks of a folder or its whole subtree. Read-only: the tree is the scan's
// projection, and a track belongs to the folder of its preferred stream's
// file, found from the file's path at every read.

#include "server_core/auth/extractor.hpp"
#include "server_core/dto/library.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include "db/folders.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace server_core {

void add_folder_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::folders {

using Caller = extract::AuthContext;
using db::folders::FolderRow;
using db::folders::FolderTrackRow;

// The folder's row; library.folder_not_found (404) "The library has no
// such folder; run a scan if it is new" when no folder has the id.
tl::expected<FolderRow, ApiError> require_folder(const db::Db& database, std::string_view folder_id);

// One view per row, in row order, each with its representative album's
// cover (one read for all distinct albums) or null.
tl::expected<std::vector<dto::FolderView>, ApiError> to_folder_views(const state::AppState& state,
                                                                     const std::vector<FolderRow>& rows);

// The present files of a folder (of its subtree when recursive) with the
// track of each file's preferred stream, in natural order of the path.
tl::expected<std::vector<FolderTrackRow>, ApiError> folder_track_rows(const db::Db& database, const FolderRow& folder,
                                                                      bool recursive);

// Stable sort by the natural-order key of the whole relative path.
void sort_naturally(std::vector<FolderTrackRow>& rows);

// GET /api/v1/library/folders: 200 the roots.
http::Response list_folders(const state::AppState& s, const Caller& c, http::Request& r);
// GET /api/v1/library/folders/{folder_id}: 200 FolderDetail, ancestors root first.
http::Response get_folder(const state::AppState& s, const Caller& c, http::Request& r);
// GET /api/v1/library/folders/{folder_id}/subfolders: 200 the children.
http::Response subfolders(const state::AppState& s, const Caller& c, http::Request& r);
// GET /api/v1/library/folders/{folder_id}/tracks?recursive=: 200 track views.
http::Response folder_tracks(const state::AppState& s, const Caller& c, http::Request& r);

}  // namespace library::folders
}  // namespace server_core
