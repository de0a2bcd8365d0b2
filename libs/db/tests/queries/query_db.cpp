/*
 * Opens a throwaway database for the query tests and fills it with rows. The constructor opens it
 * in the object's own temporary directory, and the destructor closes it. In between, the seeding
 * methods insert through the writer and hand back the new ids, which later calls take as parent
 * keys. Seeding therefore runs from parent to child: artist, album, track, then a stream that
 * joins a track to a media file. Columns that the caller can't choose get fixed or id-based
 * values.
 */
#include "query_db.hpp"

#include <shared_types/id.hpp>

namespace db::test {

namespace {
// Rows stamped with this constant tie on time, so a test about time order has to set its own
// stamps.
constexpr std::string_view kT0 = "2026-01-01T00:00:00Z";
}

QueryDb::QueryDb() {
  auto opened = db::open(dir_.db());
  // A fatal gtest assertion can't be used in a constructor. Throwing stops the test before
  // anything dereferences the empty db_.
  if (!opened) throw std::runtime_error(opened.error().text());
  db_.emplace(std::move(*opened));
}

QueryDb::~QueryDb() {
  // Members are destroyed after this body, so the database is closed while dir_ still exists.
  if (db_) std::move(*db_).close();
}

std::string QueryDb::add_library_path(std::string_view path, std::string_view added_at) {
  std::string id = shared_types::new_id("lp");
  exec("INSERT INTO library_paths (id, path, added_at, match_path) VALUES (?, ?, ?, ?)", id, path, added_at, path);
  return id;
}

std::string QueryDb::add_media_file(std::string_view path_id, std::string_view relative_path,
                                    std::optional<std::int64_t> bit_depth, std::optional<std::int64_t> sample_rate,
                                    bool missing) {
  std::string id = shared_types::new_id("mf");
  // relative_path is bound four times: as itself, as basename, and through lower() for the two
  // keys. "A.flac" gives the keys "a.flac".
  exec(
      "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
      "size_bytes, mtime, container, bit_depth, sample_rate, missing, first_seen_at, updated_at, last_scan_job_id) "
      "VALUES (?, ?, ?, ?, lower(?), ?, lower(?), 1000, ?, 'flac', ?, ?, ?, ?, ?, 'job0')",
      id, "pid-" + id, path_id, relative_path, relative_path, relative_path, relative_path, kT0, bit_depth, sample_rate,
      missing ? 1 : 0, kT0, kT0);
  return id;
}

std::string QueryDb::add_artist(std::string_view name) {
  std::string id = shared_types::new_id("ar");
  // The group key is built from the new id, so two artists of the same name still get different
  // keys.
  exec("INSERT INTO artists (id, name, group_key, created_at, updated_at) VALUES (?, ?, ?, ?, ?)", id, name,
       "key-" + id, kT0, kT0);
  return id;
}

std::string QueryDb::add_album(std::string_view artist_id, std::string_view title) {
  std::string id = shared_types::new_id("al");
  exec("INSERT INTO albums (id, group_key, artist_id, title, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)", id,
       "key-" + id, artist_id, title, kT0, kT0);
  return id;
}

std::string QueryDb::add_track(std::string_view album_id, std::string_view artist_id, std::string_view title,
                               std::optional<std::int64_t> duration_ms) {
  std::string id = shared_types::new_id("tr");
  exec(
      "INSERT INTO tracks (id, album_id, artist_id, title, duration_ms, link_key, created_at, updated_at) VALUES "
      "(?, ?, ?, ?, ?, ?, ?, ?)",
      id, album_id, artist_id, title, duration_ms, "x" + id, kT0, kT0);
  return id;
}

std::vector<std::string> QueryDb::add_tracks(std::string_view album_id, std::string_view artist_id, int n) {
  std::vector<std::string> ids;
  write([&](Connection& c) -> tl::expected<int, DbError> {
    for (int i = 0; i < n; ++i) {
      // Ids start again at tr_100000 on each call, so call this once per database. Equal width
      // keeps text order in line with insertion order.
      std::string id = "tr_" + std::to_string(100000 + i);
      auto r = c.execute(
          "INSERT INTO tracks (id, album_id, artist_id, link_key, created_at, updated_at) VALUES (?, ?, "
          "?, ?, 't', 't')",
          id, album_id, artist_id, "x" + id);
      if (!r) return tl::unexpected(r.error());
      ids.push_back(id);
    }
    return n;
  });
  return ids;
}

std::string QueryDb::add_stream(std::string_view track_id, std::string_view media_file_id, bool preferred) {
  std::string id = shared_types::new_id("ts");
  exec(
      "INSERT INTO track_streams (id, track_id, media_file_id, preferred, created_at, updated_at) VALUES (?, ?, ?, "
      "?, ?, ?)",
      id, track_id, media_file_id, preferred ? 1 : 0, kT0, kT0);
  return id;
}

std::string QueryDb::add_user(std::string_view username) {
  std::string id = shared_types::new_id("us");
  exec("INSERT INTO users (id, username, password_hash, created_at, updated_at) VALUES (?, ?, 'hash', ?, ?)", id,
       username, kT0, kT0);
  return id;
}

}  // namespace db::test
