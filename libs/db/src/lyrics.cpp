/*
 * Reads, stores and deletes lyrics rows, and walks the tracks together with the one media file
 * chosen for each. The lookup for a single track borrows a connection from the pool; the other
 * functions run on the connection the caller passes, so they join a transaction already open on
 * it. Failures come back as DbError in the result.
 */
#include "db/lyrics.hpp"

#include <utility>

#include "db/placeholders.hpp"
#include "shared_types/expected.hpp"

namespace db::lyrics {

tl::expected<LyricsRow, DbError> LyricsRow::from_row(const Row& row) {
  LyricsRow r;
  Decoder d(row);
  d("source", r.source)("synced", r.synced)("language", r.language)("text", r.text);
  return d.finish(std::move(r));
}

// The names are those of the result columns, which is why for_each_track_file gives its two id
// columns the aliases track_id and media_file_id.
tl::expected<TrackMediaFileRow, DbError> TrackMediaFileRow::from_row(const Row& row) {
  TrackMediaFileRow r;
  Decoder d(row);
  d("track_id", r.track_id)("media_file_id", r.media_file_id)("library_path_id", r.library_path_id)("relative_path",
                                                                                                    r.relative_path);
  return d.finish(std::move(r));
}

// The comparison in ORDER BY yields 1 or 0, so DESC puts the row in that language first and the
// others follow by language code: of de and en, neither matching, de is returned.
tl::expected<std::optional<LyricsRow>, DbError> track_lyrics(const pool::Pool& pool, std::string_view track_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<LyricsRow>(
        "SELECT source, synced, language, text FROM lyrics WHERE track_id = ? ORDER BY (language = '') DESC, "
        "language LIMIT 1",
        track_id);
  });
}

// The stream is chosen before the missing check: preferred ones first, then the lowest id. If the
// preferred stream's file is missing, the track is left out, even when another of its streams has
// a file that is present. A track without streams is left out too.
tl::expected<void, DbError> for_each_track_file(Connection& connection,
                                                const std::function<void(TrackMediaFileRow)>& each) {
  return connection.for_each<TrackMediaFileRow>(
      // NOT INDEXED: the tracks in storage order, not one page read each.
      // The chosen stream is found by its rowid, which the stream index
      // holds, instead of by its id through one more index.
      "SELECT t.id AS track_id, m.id AS media_file_id, m.library_path_id, m.relative_path FROM tracks t NOT "
      "INDEXED JOIN track_streams ts ON ts.rowid = ( SELECT s.rowid FROM track_streams s WHERE s.track_id = t.id "
      "ORDER BY s.preferred DESC, s.id LIMIT 1 ) JOIN media_files m ON m.id = ts.media_file_id WHERE m.missing = "
      "0 ORDER BY m.relative_path",
      each);
}

tl::expected<std::vector<std::string>, DbError> tracks_with_lyrics(Connection& connection) {
  return connection.fetch_all<std::string>("SELECT DISTINCT track_id FROM lyrics");
}

// Removes the lyrics of these tracks in all languages. Each id is bound as its own parameter, so
// SQLite's limit on parameters per statement bounds the list.
tl::expected<void, DbError> delete_lyrics(Connection& connection, const std::vector<std::string>& track_ids) {
  auto r = connection.execute("DELETE FROM lyrics WHERE track_id IN (" + placeholders(track_ids.size()) + ")",
                              track_ids);
  if (!r) return shared_types::forward_error(r);
  return {};
}

tl::expected<void, DbError> store_scanned_lyrics(Connection& connection, std::string_view track_id,
                                                 std::string_view source, bool synced, std::string_view text,
                                                 const std::optional<std::string>& media_file_id,
                                                 std::string_view now) {
  // The WHERE keeps a rescan that found the same lyrics from touching the row, so updated_at tells
  // when the content or its file last changed. IS NOT also compares NULL: going from no
  // media_file_id to one counts as a change, where <> would yield NULL and skip the update.
  auto r = connection.execute(
      "INSERT INTO lyrics (track_id, language, source, synced, text, media_file_id, updated_at) VALUES (?, ?, "
      "?, ?, ?, ?, ?) ON CONFLICT(track_id, language) DO UPDATE SET source = excluded.source, synced = "
      "excluded.synced, text = excluded.text, media_file_id = excluded.media_file_id, updated_at = "
      "excluded.updated_at WHERE lyrics.source IS NOT excluded.source OR lyrics.synced IS NOT excluded.synced "
      "OR lyrics.text IS NOT excluded.text OR lyrics.media_file_id IS NOT excluded.media_file_id",
      track_id, "", source, synced ? 1 : 0, text, media_file_id, now);
  if (!r) return shared_types::forward_error(r);
  return {};
}

}  // namespace db::lyrics
