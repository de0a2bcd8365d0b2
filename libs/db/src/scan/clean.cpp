#include "db/scan/clean.hpp"

#include "db/library.hpp"
#include "db/placeholders.hpp"
#include "shared_types/expected.hpp"

namespace db::scan {

tl::expected<std::int64_t, DbError> drop_unseen_states(Connection& c, std::string_view library_path_id,
                                                       std::string_view job_id) {
  return c.execute("DELETE FROM scan_files_state WHERE library_path_id = ? AND last_seen_job != ?", library_path_id,
                   job_id);
}

tl::expected<std::int64_t, DbError> count_file_states(Connection& c, std::string_view library_path_id) {
  return c.fetch_one<std::int64_t>("SELECT count(*) FROM scan_files_state WHERE library_path_id = ? AND kind = 'file'",
                                   library_path_id);
}

tl::expected<std::int64_t, DbError> count_states(Connection& c, std::string_view library_path_id) {
  return c.fetch_one<std::int64_t>("SELECT count(*) FROM scan_files_state WHERE library_path_id = ?", library_path_id);
}

tl::expected<std::int64_t, DbError> mark_unseen_missing(Connection& c, std::string_view library_path_id,
                                                        std::string_view job_id, std::string_view now) {
  // A file the walk found unchanged is marked seen in its walk state only.
  return c.execute(
      "UPDATE media_files SET missing = 1, missing_since = ?, updated_at = ? WHERE library_path_id = ? AND missing "
      "= 0 AND last_scan_job_id != ? AND NOT " +
          std::string(library::kSeenThroughState),
      now, now, library_path_id, job_id, job_id);
}

tl::expected<std::vector<std::string>, DbError> albums_without_artist(Connection& c) {
  return c.fetch_all<std::string>(
      "SELECT id FROM albums WHERE artist_id IS NULL AND EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = "
      "albums.id)");
}

tl::expected<void, DbError> vote_album_artists(Connection& c, const std::vector<std::string>& album_ids) {
  // Each artist of an album is looked up once, after its tracks are
  // counted, not once per track: every track of a count has that one
  // artist, so the counts, the group keys and the winner are the same.
  auto r = c.execute(
      "UPDATE albums SET artist_id = ( SELECT v.artist_id FROM ( SELECT t.artist_id, count(*) AS tracks FROM "
      "tracks t WHERE t.album_id = albums.id GROUP BY t.artist_id ) v JOIN artists a ON a.id = v.artist_id "
      "ORDER BY v.tracks DESC, a.group_key LIMIT 1) WHERE id IN (" +
          placeholders(album_ids.size()) + ")",
      album_ids);
  if (!r) return shared_types::forward_error(r);
  return {};
}

tl::expected<std::int64_t, DbError> queue_metadata_intents(Connection& c, std::string_view now) {
  auto artists = c.execute(
      "INSERT INTO metadata_requests (kind, mbid, state, attempts, created_at, updated_at) SELECT ?, pid, ?, 0, ?, ? "
      "FROM artists WHERE pid IS NOT NULL AND pid <> '' AND NOT EXISTS (SELECT 1 FROM metadata_requests m WHERE "
      "m.kind = ? AND m.mbid = artists.pid)",
      "artist", "queued", now, now, "artist");
  if (!artists) return shared_types::forward_error(artists);
  // Two albums of one release group carry the same id: queue it once.
  auto groups = c.execute(
      "INSERT INTO metadata_requests (kind, mbid, state, attempts, created_at, updated_at) SELECT DISTINCT ?, "
      "mbid_release_group, ?, 0, ?, ? FROM albums WHERE mbid_release_group IS NOT NULL AND mbid_release_group <> '' "
      "AND NOT EXISTS (SELECT 1 FROM metadata_requests m WHERE m.kind = ? AND m.mbid = albums.mbid_release_group)",
      "release_group", "queued", now, now, "release_group");
  if (!groups) return shared_types::forward_error(groups);
  return *artists + *groups;
}

}  // namespace db::scan
