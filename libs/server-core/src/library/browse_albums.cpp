/*
 * Answers the album routes: a page of albums, one album, its tracks and its credits. Each handler
 * checks its input, reads rows, and returns at the first error. The three that show covers load
 * them in one call for all rows, end the read scope, and only then build views and JSON. Credits
 * take no read scope and go through the state's database instead.
 */
#include "server_core/library/handlers.hpp"

#include "../answers.hpp"

#include "server_core/extract.hpp"
#include "server_core/library/browse.hpp"
#include "server_core/library/images.hpp"

#include "db/db.hpp"
#include "db/entities.hpp"
#include "shared_types/expected.hpp"

namespace server_core::library::handlers {

using namespace answers;

namespace {

// The album check of the album routes: not found, or internal.busy /
// internal.database when the read fails.
tl::expected<void, ApiError> ensure_album(db::pool::Reads db, const std::string& id) {
  auto exists = read(db::entities::album_exists(db, id));
  if (!exists) return shared_types::forward_error(exists);
  if (!*exists) return tl::unexpected(browse::album_not_found());
  return {};
}

}  // namespace

http::Response list_albums(const state::AppState&, const Caller&, http::Request& request, db::pool::ReadScope& reads) {
  auto query = extract::query_or_malformed<dto::AlbumListQuery>(request);
  if (!query) return error(query.error());
  // The list name must match the one given to cut_page below, or the cursors this route issues
  // would be refused when they come back.
  auto key = browse::cursor_key(query->cursor, "albums");
  if (!key) return error(key.error());
  if (auto artist = browse::ensure_artist_exists(reads, query->artist_id); !artist) return error(artist.error());
  const std::int64_t n = browse::clamp_limit(query->limit);

  // One row more than the page holds, so that a further page shows without a count: a limit of 20
  // asks for 21 rows.
  auto rows = read(db::browse::album_page(reads, query->include_missing, query->artist_id, *key, n + 1));
  if (!rows) return error(rows.error());
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (const auto& r : *rows) ids.push_back(r.id);
  auto covers = browse::load_images(reads, ids, images::LIST_COVER_SIZE);
  // Ended before the covers are checked, so the scope is closed on the error path too and not held
  // while the answer is built.
  reads.end();
  if (!covers) return error(covers.error());

  dto::Page<dto::AlbumView> page;
  // Has to run before the loop below, which moves the rows away together with their group keys.
  // The lambda names its return type to hand out a reference rather than a copy.
  page.next_cursor = browse::cut_page(
      *rows, n, "albums", [](const browse::AlbumSummaryRow& r) -> const std::string& { return r.group_key; });
  page.items.reserve(rows->size());
  for (auto& row : *rows) {
    // Looked up before the move, which may leave row.id empty.
    auto cover = browse::cover_entry(*covers, row.id);
    page.items.push_back(browse::album_view(std::move(row), std::move(cover)));
  }
  return json(200, page);
}

http::Response get_album(const state::AppState&, const Caller&, http::Request& request, db::pool::ReadScope& reads) {
  const std::string& id = param(request, 0);
  auto query = extract::query_or_malformed<dto::PresenceQuery>(request);
  if (!query) return error(query.error());
  auto row = read(db::browse::album_by_id(reads, query->include_missing, id));
  if (!row) return error(row.error());
  // Two levels: the outer one is a failed read, handled above, the inner one an album that is not
  // there.
  if (!*row) return error(browse::album_not_found());
  auto covers = browse::load_images(reads, {id}, images::DETAIL_COVER_SIZE);
  reads.end();
  if (!covers) return error(covers.error());
  // The cover is found by the request's id, not the row's: the order in which arguments are
  // evaluated is unspecified, and the row may already have been moved from.
  return json(200, browse::album_view(std::move(**row), browse::cover_entry(*covers, id)));
}

http::Response album_tracks(const state::AppState&, const Caller&, http::Request& request, db::pool::ReadScope& reads) {
  const std::string& id = param(request, 0);
  auto query = extract::query_or_malformed<dto::PresenceQuery>(request);
  if (!query) return error(query.error());
  // Tells an unknown album, which is an error, from a known one without matching tracks, which
  // gets an empty list.
  if (auto album = ensure_album(reads, id); !album) return error(album.error());

  auto rows = read(db::browse::album_track_rows(reads, id, query->include_missing));
  if (!rows) return error(rows.error());
  auto covers = browse::track_covers(reads, *rows, images::LIST_COVER_SIZE);
  reads.end();
  if (!covers) return error(covers.error());
  std::vector<dto::TrackView> views;
  views.reserve(rows->size());
  for (auto& row : *rows) {
    auto cover = browse::cover_entry(*covers, row.id);
    views.push_back(browse::track_view(std::move(row), std::move(cover)));
  }
  return json(200, views);
}

http::Response album_credits(const state::AppState& state, const Caller&, http::Request& request) {
  const std::string& id = param(request, 0);
  if (auto album = ensure_album(*state.db, id); !album) return error(album.error());
  auto views = browse::album_credit_views(*state.db, id);
  if (!views) return error(views.error());
  return json(200, *views);
}

}  // namespace server_core::library::handlers
