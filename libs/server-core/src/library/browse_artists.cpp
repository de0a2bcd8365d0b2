/*
 * Answers the artist routes: a page of artists and a single artist. Both check the query, read
 * rows, load covers through the same scope and end it before building the answer. The list goes
 * through two helpers, one gathering ids for the cover lookup and one turning rows into views.
 */
#include "server_core/library/handlers.hpp"

#include "../answers.hpp"

#include "server_core/extract.hpp"
#include "server_core/library/browse.hpp"
#include "server_core/library/images.hpp"

#include "db/db.hpp"

namespace server_core::library::handlers {

using namespace answers;

// Copies the ids, since the rows are still needed for the cut and the views.
std::vector<std::string> collect_artist_ids(const std::vector<browse::ArtistSummaryRow>& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.id);
  return ids;
}

// Takes the rows by value so that each can be moved into its view; order is kept, and the cover is
// looked up while the row's id is still intact.
std::vector<dto::ArtistView> map_artist_rows(std::vector<browse::ArtistSummaryRow> rows,
                                             const browse::CoverMap& covers) {
  std::vector<dto::ArtistView> views;
  views.reserve(rows.size());
  for (auto& row : rows) {
    auto cover = browse::cover_entry(covers, row.id);
    views.push_back(browse::artist_view(std::move(row), std::move(cover)));
  }
  return views;
}

http::Response list_artists(const state::AppState&, const Caller&, http::Request& request, db::pool::ReadScope& reads) {
  auto query = extract::query_or_malformed<dto::ListQuery>(request);
  if (!query) return error(query.error());
  const std::int64_t n = browse::clamp_limit(query->limit);
  auto key = browse::cursor_key(query->cursor, "artists");
  if (!key) return error(key.error());

  auto rows = read(db::browse::artist_page(reads, query->include_missing, *key, n + 1));
  if (!rows) return error(rows.error());
  // Runs before the cut, so the ids include the extra row read past the page.
  auto covers = browse::artist_covers(collect_artist_ids(*rows), reads, images::LIST_COVER_SIZE);
  reads.end();
  if (!covers) return error(covers.error());
  dto::Page<dto::ArtistView> page;
  // Must come before the rows are moved into map_artist_rows: it works on them in place and reads
  // their group keys.
  page.next_cursor = browse::cut_page(
      *rows, n, "artists", [](const browse::ArtistSummaryRow& r) -> const std::string& { return r.group_key; });
  page.items = map_artist_rows(std::move(*rows), *covers);
  return json(200, page);
}

http::Response get_artist(const state::AppState&, const Caller&, http::Request& request, db::pool::ReadScope& reads) {
  const std::string& id = param(request, 0);
  auto query = extract::query_or_malformed<dto::PresenceQuery>(request);
  if (!query) return error(query.error());
  auto row = db::browse::artist_by_id(reads, query->include_missing, id);
  if (!row) return error(answers::read_failure(row.error()));
  if (!*row) return error(browse::artist_not_found());
  auto covers = browse::artist_covers({id}, reads, images::DETAIL_COVER_SIZE);
  reads.end();
  if (!covers) return error(covers.error());
  // Uses the request's id because the row may be moved from before this argument is evaluated.
  return json(200, browse::artist_view(std::move(**row), browse::cover_entry(*covers, id)));
}

}  // namespace server_core::library::handlers
