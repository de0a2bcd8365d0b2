/*
 * Serves the paged track list and the single track. list_tracks validates the query, the cursor
 * and the artist in that order, reads one row more than the page needs, then adds roles and covers
 * before building the views. The cursor is a three-part key: order_key_of writes it from a row and
 * order_key takes it apart again, so the two must change together and stay in step with the order
 * of the track query. Both handlers do their reads through the caller's ReadScope and end it
 * before they build the answer.
 */
#include "server_core/library/handlers.hpp"

#include "../answers.hpp"

#include "server_core/extract.hpp"
#include "server_core/library/browse.hpp"
#include "server_core/library/images.hpp"

#include "db/browse.hpp"
#include "db/db.hpp"
#include "db/entities.hpp"
#include "db/track_order.hpp"

namespace server_core::library::handlers {

using namespace answers;

namespace {

using Relation = db::browse::TrackRelation;

// albumId first, then relation against artistId.
tl::expected<Relation, ApiError> relation_of(const dto::BrowseQuery& q) {
  // An albumId is refused even alongside a valid artistId, because album tracklists have their own
  // route.
  if (q.album_id)
    return tl::unexpected(validation_field("albumId", "Use GET /library/albums/{id}/tracks for an album tracklist"));
  if (!q.artist_id) {
    if (q.relation)
      return tl::unexpected(validation_field("relation", "relation needs artistId: it filters the artist's own list"));
    return Relation::none;
  }
  // With an artist given, a missing relation means performing; none is returned only when there is
  // no artist. list_tracks relies on this when it dereferences artist_id.
  if (!q.relation || *q.relation == "performing") return Relation::performing;
  if (*q.relation == "credit") return Relation::credit;
  return tl::unexpected(validation_field("relation", "Expected performing or credit (or omit for performing)"));
}

// The list's order is (title key, artist group key, id); a cursor carries the
// three, joined by U+001F, which no folded text and no id holds.
constexpr char kKeySep = '\x1f';

// The position after which the next page starts. All three parts empty means the start of the
// list.
struct OrderKey {
  std::string title, artist, id;
};

tl::expected<OrderKey, ApiError> order_key(const std::optional<std::string>& key) {
  if (!key) return OrderKey{};
  const auto first = key->find(kKeySep);
  const auto second = first == std::string::npos ? first : key->find(kKeySep, first + 1);
  // Requires exactly two separators and a non-empty id; an empty title or artist part is accepted.
  // The find from second + 1 catches a third separator.
  if (second == std::string::npos || key->find(kKeySep, second + 1) != std::string::npos || second + 1 == key->size())
    return tl::unexpected(validation_field("cursor", "The cursor is not a valid token"));
  // For "abc", "xyz" and "t1" joined by the separator, first is 3 and second is 7, so the parts
  // are substr(0, 3), substr(4, 3) and substr(8).
  return OrderKey{key->substr(0, first), key->substr(first + 1, second - first - 1), key->substr(second + 1)};
}

// The title goes through title_key rather than being used raw, so the cursor holds the sort key
// and not the displayed title. A missing title is passed on as nullopt.
std::string order_key_of(const browse::TrackSummaryRow& r) {
  std::string key = db::track_order::title_key(r.title ? std::optional<std::string_view>(*r.title) : std::nullopt);
  key += kKeySep;
  key += r.artist_key;
  key += kKeySep;
  key += r.id;
  return key;
}

}  // namespace

// The checks that need no database come first, so a malformed query or cursor is refused before
// the artist lookup.
http::Response list_tracks(const state::AppState&, const Caller&, http::Request& request, db::pool::ReadScope& reads) {
  auto query = extract::query_or_malformed<dto::BrowseQuery>(request);
  if (!query) return error(query.error());
  auto relation = relation_of(*query);
  if (!relation) return error(relation.error());
  auto key = browse::cursor_key(query->cursor, "tracks");
  if (!key) return error(key.error());
  auto after = order_key(*key);
  if (!after) return error(after.error());
  if (auto artist = browse::ensure_artist_exists(reads, query->artist_id); !artist) return error(artist.error());
  const std::int64_t n = browse::clamp_limit(query->limit);

  db::browse::TrackPageQuery page_query;
  page_query.relation = *relation;
  page_query.include_missing = query->include_missing;
  // Safe to dereference: relation_of gives a relation other than none only when artistId is
  // present.
  if (*relation != Relation::none) page_query.artist_id = *query->artist_id;
  page_query.after_title = after->title;
  page_query.after_artist = after->artist;
  page_query.after_id = after->id;
  // The extra row shows whether another page follows: for n = 50, up to 51 rows are requested and
  // a 51st means there is more.
  page_query.limit = n + 1;
  auto rows = read(db::browse::track_page(reads, page_query));
  if (!rows) return error(rows.error());

  browse::RolesMap roles;
  // Roles are read only for an artist's list. The ids include the extra row, since the page has
  // not been cut yet.
  if (query->artist_id && !rows->empty()) {
    std::vector<std::string> ids;
    ids.reserve(rows->size());
    for (const auto& r : *rows) ids.push_back(r.id);
    auto got = browse::artist_roles(reads, *query->artist_id, ids);
    if (!got) return error(got.error());
    roles = std::move(*got);
  }
  auto covers = browse::track_covers(reads, *rows, images::LIST_COVER_SIZE);
  // The last read is done, so the scope ends before the error check; success and a cover failure
  // both pass through here.
  reads.end();
  if (!covers) return error(covers.error());

  dto::Page<dto::TrackView> page;
  // Must run before the loop below, which moves the strings out of the rows that order_key_of
  // reads.
  page.next_cursor = browse::cut_page(*rows, n, "tracks", order_key_of);
  page.items.reserve(rows->size());
  for (auto& row : *rows) {
    // The cover and role lookups use row.id, so both come before track_view takes the row.
    auto cover = browse::cover_entry(*covers, row.id);
    auto found = roles.find(row.id);
    auto view = browse::track_view(std::move(row), std::move(cover));
    if (found != roles.end()) view.artist_roles = found->second;
    page.items.push_back(std::move(view));
  }
  return json(200, page);
}

http::Response get_track(const state::AppState&, const Caller&, http::Request& request, db::pool::ReadScope& reads) {
  const std::string& id = param(request, 0);
  auto row = read(db::entities::get_track(reads, id));
  if (!row) return error(row.error());
  if (!*row) return error(browse::track_not_found());
  // track_covers works on a list, so the single row is wrapped in one. The row is moved, but id
  // still refers to the request's own parameter.
  std::vector<browse::TrackSummaryRow> rows{std::move(**row)};
  auto covers = browse::track_covers(reads, rows, images::DETAIL_COVER_SIZE);
  reads.end();
  if (!covers) return error(covers.error());
  auto cover = browse::cover_entry(*covers, id);
  return json(200, browse::track_view(std::move(rows.front()), std::move(cover)));
}

}  // namespace server_core::library::handlers
