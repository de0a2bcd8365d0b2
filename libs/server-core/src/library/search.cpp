/*
 * Answers the search route with ranked artists, albums and tracks. run_search checks the text,
 * picks the groups and asks the database for hits, which carry only an id and a rank. Each group
 * then loads its rows and covers by those ids, and build_hits joins the three in rank order. The
 * first failure ends the whole search, so a client never gets partial results.
 */
#include "server_core/library/search.hpp"

#include "server_core/extract.hpp"
#include "server_core/library/browse.hpp"
#include "server_core/library/images.hpp"

#include "../answers.hpp"

#include "db/db.hpp"
#include "db/entities.hpp"
#include "db/browse.hpp"
#include "db/search_hits.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/name.hpp"

#include <algorithm>
#include <unordered_map>

namespace server_core::library::search {
namespace {

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (binary 10xxxxxx). For "é",
// bytes C3 A9, C3 is counted and A9 is not, which gives 1.
std::size_t scalar_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> ids_of(const std::vector<db::search::SearchHitRow>& hits) {
  std::vector<std::string> ids;
  ids.reserve(hits.size());
  for (const auto& h : hits) ids.push_back(h.entity_id);
  return ids;
}

// An entity without a cover is normal and gives an empty optional, so the hit is still listed.
std::optional<dto::ImageView> cover_of(const browse::CoverMap& covers, const std::string& id) {
  auto found = covers.find(id);
  if (found == covers.end()) return std::nullopt;
  return found->second;
}

// Hits in rank order whose row is still there; a hit without one (filtered
// out, or gone since the hit statement) is skipped.
template <class Hit, class Row, class MakeView>
std::vector<Hit> build_hits(const std::vector<db::search::SearchHitRow>& hits,
                            std::unordered_map<std::string, Row>& rows, const browse::CoverMap& covers,
                            MakeView make_view) {
  // Driven by the hits and not by the map, whose order is unspecified; this is what keeps the
  // ranking.
  std::vector<Hit> out;
  for (const auto& h : hits) {
    auto found = rows.find(h.entity_id);
    if (found == rows.end()) continue;
    out.push_back(Hit{make_view(std::move(found->second), cover_of(covers, h.entity_id)), h.rank});
    // The row has just been moved from. Erasing it makes a repeated id in the hits count as gone,
    // where it would otherwise yield a second, emptied view.
    rows.erase(found);
  }
  return out;
}

// The same id list fetches rows and covers, so the two maps share their keys. The include_missing
// filter applies to the rows, and an artist it drops disappears in build_hits.
tl::expected<std::vector<dto::ArtistHit>, ApiError> artist_hits(const state::AppState& s, const dto::KindQuery& q,
                                                                const std::vector<db::search::SearchHitRow>& found) {
  const auto ids = ids_of(found);
  auto rows = db::browse::artists_by_ids(s.db->pool(), q.include_missing, ids);
  if (!rows) return tl::unexpected(from_db_error(std::move(rows.error())));
  auto covers = browse::artist_covers(ids, *s.db, images::LIST_COVER_SIZE);
  if (!covers) return shared_types::forward_error(covers);
  return build_hits<dto::ArtistHit>(found, *rows, *covers, browse::artist_view);
}

tl::expected<std::vector<dto::AlbumHit>, ApiError> album_hits(const state::AppState& s, const dto::KindQuery& q,
                                                              const std::vector<db::search::SearchHitRow>& found) {
  const auto ids = ids_of(found);
  auto rows = db::browse::albums_by_ids(s.db->pool(), q.include_missing, ids);
  if (!rows) return tl::unexpected(from_db_error(std::move(rows.error())));
  auto covers = browse::load_images(s, ids, images::LIST_COVER_SIZE);
  if (!covers) return shared_types::forward_error(covers);
  return build_hits<dto::AlbumHit>(found, *rows, *covers, browse::album_view);
}

// Differs from the other two groups: the rows arrive as a list and are keyed by id here, and the
// covers are loaded from the rows instead of the ids.
tl::expected<std::vector<dto::TrackHit>, ApiError> track_hits(const state::AppState& s, const dto::KindQuery& q,
                                                              const std::vector<db::search::SearchHitRow>& found) {
  auto list = db::entities::tracks_by_ids(s.db->pool(), ids_of(found));
  if (!list) return tl::unexpected(from_db_error(std::move(list.error())));
  std::unordered_map<std::string, browse::TrackSummaryRow> rows;
  for (auto& row : *list) {
    // Copied first, because the row that holds the id is moved in the same call.
    std::string id = row.id;
    rows.insert_or_assign(std::move(id), std::move(row));
  }
  // Covers in hit order: the rows as the hits name them.
  std::vector<browse::TrackSummaryRow> in_order;
  // Rows are copied, not moved, since build_hits still takes them out of the map afterwards.
  for (const auto& h : found)
    if (auto r = rows.find(h.entity_id); r != rows.end()) in_order.push_back(r->second);
  auto covers = browse::load_tracks(s, in_order, images::LIST_COVER_SIZE);
  if (!covers) return shared_types::forward_error(covers);
  return build_hits<dto::TrackHit>(found, rows, *covers, browse::track_view);
}

}  // namespace

// Accepts singular and plural, in lower case only. An empty text is unknown as well, so a kind
// that is present but empty is refused.
tl::expected<SearchGroup, ApiError> parse_group(std::string_view text) {
  if (text == "artist" || text == "artists") return SearchGroup::Artist;
  if (text == "album" || text == "albums") return SearchGroup::Album;
  if (text == "track" || text == "tracks") return SearchGroup::Track;
  return tl::unexpected(
      validation_field("kind", "Unknown group '" + std::string(text) + "': expected artists, albums or tracks"));
}

tl::expected<dto::SearchResults, ApiError> run_search(const state::AppState& state, const dto::KindQuery& query) {
  // The length is measured after folding, so what counts is the text left for the search and not
  // what was typed. Three Cyrillic letters take six bytes and still count as 3.
  if (scalar_count(shared_types::name::fold_for_search(query.q)) < 3)
    return tl::unexpected(
        ApiError("search.query_too_short", "A search needs at least three characters of text").with_field("q"));
  std::optional<SearchGroup> group;
  if (query.kind) {
    auto parsed = parse_group(*query.kind);
    if (!parsed) return shared_types::forward_error(parsed);
    group = *parsed;
  }
  // Out-of-range limits are pulled to the nearest bound and not refused: 0 or -5 becomes 1, and
  // anything above kMaxLimit becomes kMaxLimit.
  const std::int64_t limit = std::clamp(query.limit.value_or(kDefaultLimit), std::int64_t{1}, kMaxLimit);
  // Without a kind every group is wanted. The same test picks the groups to query and the results
  // to fill, so the two cannot drift apart.
  auto wanted = [&](SearchGroup g) { return !group || *group == g; };

  std::vector<SearchGroup> groups;
  for (SearchGroup g : {SearchGroup::Artist, SearchGroup::Album, SearchGroup::Track})
    if (wanted(g)) groups.push_back(g);
  auto found = db::search::query_groups(state.db->pool(), query.q, limit, groups, query.include_missing);
  if (!found) return tl::unexpected(from_db_error(std::move(found.error())));
  dto::SearchResults results;
  results.query = query.q;
  // A group that was not asked for is never loaded and keeps its default value in the results.
  if (wanted(SearchGroup::Artist)) {
    auto got = artist_hits(state, query, found->artists);
    if (!got) return shared_types::forward_error(got);
    results.artists = std::move(*got);
  }
  if (wanted(SearchGroup::Album)) {
    auto got = album_hits(state, query, found->albums);
    if (!got) return shared_types::forward_error(got);
    results.albums = std::move(*got);
  }
  if (wanted(SearchGroup::Track)) {
    auto got = track_hits(state, query, found->tracks);
    if (!got) return shared_types::forward_error(got);
    results.tracks = std::move(*got);
  }
  return results;
}

// Both kinds of failure, a malformed query and a failed search, become responses here; run_search
// itself knows nothing of HTTP responses.
http::Response search(const state::AppState& s, const extract::AuthContext&, http::Request& r) {
  auto query = extract::query_or_malformed<dto::KindQuery>(r);
  if (!query) return query.error().into_response();
  auto results = run_search(s, *query);
  if (!results) return results.error().into_response();
  return answers::json(200, *results);
}

}  // namespace server_core::library::search

namespace server_core {

// Bound through bind_authed, which supplies the AuthContext that the handler's signature requires
// but does not use.
void add_search_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  r.add("GET", "/api/v1/search", extract::bind_authed(s, &library::search::search));
}

}  // namespace server_core
