/*
 * Answers questions about a user's saved data: favorites, ratings, radio stations, playlists, the
 * file behind a track, and listening statistics. Most functions take the pool and run a single
 * query on a connection it lends them; listening_rows instead runs several on a connection the
 * caller supplies. Rows become structs by column name, so the aliases in the SQL and the names in
 * the row types have to agree. Database errors travel back in the expected, apart from a row that
 * does not exist, which is an empty optional or an empty list.
 */
#include "db/user_data.hpp"
#include "shared_types/expected.hpp"

#include <utility>

namespace db::user_data {
namespace {

// Ends inside the WHERE clause so that callers can append either a further AND or an ORDER BY. Its
// one placeholder is the user id, which therefore has to be bound before whatever the appended
// text needs. The count is a subquery, so a playlist without items still yields a row, with items
// = 0.
constexpr std::string_view kPlaylistSelect =
    "SELECT p.id, p.name, p.description, p.kind, p.created_at, p.updated_at, (SELECT count(*) FROM playlist_items i "
    "WHERE i.playlist_id = p.id) AS items FROM playlists p WHERE p.user_id = ?";

}  // namespace

tl::expected<FavoriteEntry, DbError> FavoriteEntry::from_row(const Row& row) {
  FavoriteEntry r;
  Decoder d(row);
  d("entity_id", r.entity_id)("created_at", r.created_at);
  return d.finish(std::move(r));
}

tl::expected<std::vector<FavoriteEntry>, DbError> favorite_entries(const pool::Pool& pool, std::string_view user_id,
                                                                   std::string_view kind) {
  return pool.read([&](Connection& c) {
    return c.fetch_all<FavoriteEntry>(
        "SELECT entity_id, created_at FROM favorites WHERE user_id = ? AND kind = ? ORDER BY created_at DESC", user_id,
        kind);
  });
}

tl::expected<bool, DbError> is_favorite(const pool::Pool& pool, std::string_view user_id, std::string_view kind,
                                        std::string_view entity_id) {
  auto found = pool.read([&](Connection& c) {
    return c.fetch_one<std::int64_t>(
        "SELECT EXISTS(SELECT 1 FROM favorites WHERE user_id = ? AND kind = ? AND entity_id = ?)", user_id, kind,
        entity_id);
  });
  // A failed query is passed on as an error and does not read as "not a favorite". EXISTS yields
  // exactly one row, 0 or 1, which is why fetch_one fits here.
  if (!found) return shared_types::forward_error(found);
  return *found != 0;
}

// An empty optional means the user has not rated the entity, which stays distinct from a stored
// rating of 0.
tl::expected<std::optional<std::int64_t>, DbError> rating_of(const pool::Pool& pool, std::string_view user_id,
                                                             std::string_view kind, std::string_view entity_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<std::int64_t>("SELECT value FROM ratings WHERE user_id = ? AND kind = ? AND entity_id = ?",
                                          user_id, kind, entity_id);
  });
}

tl::expected<std::vector<RadioFavoriteRow>, DbError> radio_favorites(const pool::Pool& pool, std::string_view user_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_all<RadioFavoriteRow>(
        "SELECT entity_id AS station_uuid, label AS name, snapshot, created_at AS added_at FROM favorites WHERE "
        "user_id = ? AND kind = 'radio' ORDER BY created_at DESC",
        user_id);
  });
}

// Uses the same order as playlist_items, ord and then added_at for equal ord, so both agree on
// which item comes first.
tl::expected<std::optional<std::string>, DbError> first_item_album(const pool::Pool& pool,
                                                                   std::string_view playlist_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<std::string>(
        "SELECT t.album_id FROM playlist_items i JOIN tracks t ON t.id = i.track_id WHERE i.playlist_id = ? ORDER BY "
        "i.ord, i.added_at LIMIT 1",
        playlist_id);
  });
}

// Matches on user and playlist together: a playlist owned by somebody else gives the same empty
// optional as an id that does not exist.
tl::expected<std::optional<PlaylistRow>, DbError> playlist_of(const pool::Pool& pool, std::string_view user_id,
                                                              std::string_view playlist_id) {
  const std::string sql = std::string(kPlaylistSelect) + " AND p.id = ?";
  return pool.read([&](Connection& c) { return c.fetch_optional<PlaylistRow>(sql, user_id, playlist_id); });
}

tl::expected<std::vector<PlaylistRow>, DbError> playlists_of(const pool::Pool& pool, std::string_view user_id) {
  const std::string sql = std::string(kPlaylistSelect) + " ORDER BY p.updated_at DESC";
  return pool.read([&](Connection& c) { return c.fetch_all<PlaylistRow>(sql, user_id); });
}

// The inner joins drop an item whose track, artist or album row is absent, so the list can be
// shorter than the items count from kPlaylistSelect, which counts without joining.
tl::expected<std::vector<PlaylistItemRow>, DbError> playlist_items(const pool::Pool& pool,
                                                                   std::string_view playlist_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_all<PlaylistItemRow>(
        "SELECT i.id, i.track_id, i.ord, t.title, ar.name AS artist, al.title AS album, t.duration_ms FROM "
        "playlist_items i JOIN tracks t ON t.id = i.track_id JOIN artists ar ON ar.id = t.artist_id JOIN albums al ON "
        "al.id = t.album_id WHERE i.playlist_id = ? ORDER BY i.ord, i.added_at",
        playlist_id);
  });
}

tl::expected<StreamFileRow, DbError> StreamFileRow::from_row(const Row& row) {
  StreamFileRow f;
  Decoder d(row);
  d("library_path", f.library_path)("relative_path", f.relative_path)("missing", f.missing);
  return d.finish(std::move(f));
}

// A track may have several streams: the preferred one wins, and the lowest stream id settles a
// tie. The missing flag is returned, not filtered on, so the caller has to look at it before
// opening the file.
tl::expected<std::optional<StreamFileRow>, DbError> track_stream_file(const pool::Pool& pool,
                                                                      std::string_view track_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<StreamFileRow>(
        "SELECT lp.path AS library_path, m.relative_path, m.missing FROM tracks t JOIN track_streams ts ON "
        "ts.track_id = t.id JOIN media_files m ON m.id = ts.media_file_id JOIN library_paths lp ON lp.id = "
        "m.library_path_id WHERE t.id = ? ORDER BY ts.preferred DESC, ts.id LIMIT 1",
        track_id);
  });
}

// The statements run one after another, and the first error ends the function without a partial
// result. They describe a single moment only if the caller holds a transaction open around the
// call; otherwise a play recorded in between shows up in the later figures alone.
tl::expected<ListeningRows, DbError> listening_rows(Connection& c, std::string_view user_id, std::string_view window,
                                                    std::string_view previous) {
  struct Totals {
    std::int64_t plays = 0;
    std::int64_t listening_ms = 0;
    static tl::expected<Totals, DbError> from_row(const Row& row) {
      Totals t;
      Decoder d(row);
      d("plays", t.plays)("listening_ms", t.listening_ms);
      return d.finish(t);
    }
  };
  ListeningRows out;
  // SUM over no rows is NULL, so COALESCE gives a user without history 0 ms. An aggregate without
  // GROUP BY returns one row even then, as fetch_one expects.
  auto totals = c.fetch_one<Totals>(
      "SELECT COUNT(*) AS plays, COALESCE(SUM(watched_ms), 0) AS listening_ms FROM play_history WHERE user_id = ?",
      user_id);
  if (!totals) return shared_types::forward_error(totals);
  out.plays = totals->plays;
  out.listening_ms = totals->listening_ms;

  // MIN has no COALESCE here: first_played_at comes back NULL when there are no plays.
  auto summary = c.fetch_one<ListeningSummaryRow>(
      "SELECT COUNT(DISTINCT track_id) AS unique_tracks, MIN(played_at) AS first_played_at FROM play_history WHERE "
      "user_id = ?",
      user_id);
  if (!summary) return shared_types::forward_error(summary);
  out.summary = std::move(*summary);

  // Counts two adjacent half-open periods in one pass. With previous '10' and window '20', plays
  // at '05', '10', '19' and '20' give last_plays = 1 and previous_plays = 2; '05' is cut by the
  // final WHERE. Placeholders are positional, so the eight arguments must follow the order of the
  // text, and both bounds need the format that played_at is stored in.
  auto period = c.fetch_one<PeriodTotalsRow>(
      "SELECT COALESCE(SUM(CASE WHEN played_at >= ? THEN 1 ELSE 0 END), 0) AS last_plays, COALESCE(SUM(CASE WHEN "
      "played_at >= ? THEN watched_ms ELSE 0 END), 0) AS last_ms, COALESCE(SUM(CASE WHEN played_at >= ? AND "
      "played_at < ? THEN 1 ELSE 0 END), 0) AS previous_plays, COALESCE(SUM(CASE WHEN played_at >= ? AND played_at < "
      "? THEN watched_ms ELSE 0 END), 0) AS previous_ms FROM play_history WHERE user_id = ? AND played_at >= ?",
      window, window, previous, window, previous, window, user_id, previous);
  if (!period) return shared_types::forward_error(period);
  out.period = *period;

  // A track is new if the user's first play of it falls in the window. The inner query must see
  // the whole history: filtering it by date would also count old tracks played again.
  auto fresh = c.fetch_one<std::int64_t>(
      "SELECT COUNT(*) FROM (SELECT track_id, MIN(played_at) AS first_play FROM play_history WHERE user_id = ? GROUP "
      "BY track_id) WHERE first_play >= ?",
      user_id, window);
  if (!fresh) return shared_types::forward_error(fresh);
  out.new_tracks = *fresh;

  // Equal play counts are settled by the most recent play.
  auto top = c.fetch_optional<TopTrackRow>(
      "SELECT h.track_id, t.title, ar.name AS artist, COUNT(*) AS plays FROM play_history h JOIN tracks t ON t.id = "
      "h.track_id JOIN artists ar ON ar.id = t.artist_id WHERE h.user_id = ? GROUP BY h.track_id, t.title, ar.name "
      "ORDER BY plays DESC, MAX(h.played_at) DESC LIMIT 1",
      user_id);
  // Tests for a database error only; a user without plays passes with an empty optional, and
  // top_track stays empty.
  if (!top) return shared_types::forward_error(top);
  out.top_track = std::move(*top);

  // Counts the whole library, not just what this user has played.
  auto library = c.fetch_one<std::int64_t>("SELECT COUNT(*) FROM tracks");
  if (!library) return shared_types::forward_error(library);
  out.library_tracks = *library;
  return out;
}

}  // namespace db::user_data
