#include "db/counts.hpp"

#include "db/browse.hpp"
#include "db/first_fill.hpp"
#include "db/placeholders.hpp"
#include "shared_types/expected.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace db::counts {

namespace {

constexpr std::string_view kPerforming = "('artist', 'feat')";
constexpr std::string_view kTying = "('artist', 'feat', 'composer', 'conductor', 'lyricist')";

// True for a track id the stored counts take in: every track once the build
// is done, those up to the build's key before.
std::string counted_sql(std::string_view track) {
  const std::string t(track);
  return t + " <= COALESCE((SELECT after FROM counts_build), " + t + ")";
}

// The statements of one settle, in order. Each reads the notes as the ones
// before it left them. The notes drive every join (CROSS JOIN keeps that
// order): left to itself the planner walked all credits to look each up in
// the notes.
const std::vector<std::string>& settle_sql() {
  static const std::vector<std::string> sql = [] {
    const std::string perf(kPerforming), tying(kTying);
    return std::vector<std::string>{
        // The noted tracks as they are now, those counted.
        "INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present) SELECT t.id, 1, 1, "
        "t.album_id, t.duration_ms, " +
            browse::present_stream_sql("t.id") +
            " FROM counts_tracks_due d CROSS JOIN tracks t ON t.id = d.track_id WHERE d.sign = -1 AND " +
            counted_sql("t.id"),
        // Their ties now: the own artist performs; a credited artist performs
        // when one of its credits does.
        "INSERT INTO counts_ties_due (track_id, sign, artist_id, performed) SELECT t.id, 1, t.artist_id, 1 FROM "
        "counts_tracks_due d CROSS JOIN tracks t ON t.id = d.track_id WHERE d.sign = 1",
        "INSERT INTO counts_ties_due (track_id, sign, artist_id, performed) SELECT tc.track_id, 1, tc.artist_id, "
        "max(tc.role IN " +
            perf +
            ") FROM counts_tracks_due d CROSS JOIN track_credits tc ON tc.track_id = d.track_id CROSS JOIN tracks t ON t.id = "
            "d.track_id WHERE d.sign = 1 AND tc.role IN " +
            tying + " AND tc.artist_id IS NOT t.artist_id GROUP BY tc.track_id, tc.artist_id",
        // Each artist's tracks and appearances by the difference.
        "INSERT INTO artist_tally (artist_id, albums, tracks, appearances, all_albums, all_tracks, all_appearances) "
        "SELECT x.artist_id, 0, sum(x.sign * x.performed * d.present), sum(x.sign * (1 - x.performed) * d.present), "
        "0, sum(x.sign * x.performed), sum(x.sign * (1 - x.performed)) FROM counts_ties_due x JOIN counts_tracks_due "
        "d ON d.track_id = x.track_id AND d.sign = x.sign WHERE x.artist_id IN (SELECT id FROM artists) GROUP BY "
        "x.artist_id ON CONFLICT (artist_id) DO UPDATE SET tracks = tracks + excluded.tracks, appearances = "
        "appearances + excluded.appearances, all_tracks = all_tracks + excluded.all_tracks, all_appearances = "
        "all_appearances + excluded.all_appearances",
        // The albums of noted tracks whose own rows did not change, as they
        // counted before: their present tracks are still the stored ones.
        "INSERT INTO counts_albums_due (album_id, sign, counted, artist_id, present) SELECT al.id, -1, 1, "
        "al.artist_id, COALESCE(c.tracks, 0) > 0 FROM (SELECT DISTINCT album_id FROM counts_tracks_due WHERE counted "
        "= 1) k CROSS JOIN albums al ON al.id = k.album_id LEFT JOIN album_tally c ON c.album_id = al.id WHERE k.album_id "
        "NOT IN (SELECT album_id FROM counts_albums_due)",
        // Each album's tracks and durations by the difference.
        "INSERT INTO album_tally (album_id, tracks, duration_ms, timed, all_tracks, all_duration_ms, all_timed) "
        "SELECT d.album_id, sum(d.sign * d.present), sum(d.sign * d.present * COALESCE(d.duration_ms, 0)), "
        "sum(d.sign * d.present * (d.duration_ms IS NOT NULL)), sum(d.sign), sum(d.sign * COALESCE(d.duration_ms, "
        "0)), sum(d.sign * (d.duration_ms IS NOT NULL)) FROM counts_tracks_due d WHERE d.counted = 1 AND d.album_id "
        "IN (SELECT id FROM albums) GROUP BY d.album_id ON CONFLICT (album_id) DO UPDATE SET tracks = tracks + "
        "excluded.tracks, duration_ms = duration_ms + excluded.duration_ms, timed = timed + excluded.timed, "
        "all_tracks = all_tracks + excluded.all_tracks, all_duration_ms = all_duration_ms + excluded.all_duration_ms, "
        "all_timed = all_timed + excluded.all_timed",
        // Those albums now.
        "INSERT INTO counts_albums_due (album_id, sign, counted, artist_id, present) SELECT al.id, 1, 1, "
        "al.artist_id, COALESCE(c.tracks, 0) > 0 FROM counts_albums_due k CROSS JOIN albums al ON al.id = k.album_id LEFT "
        "JOIN album_tally c ON c.album_id = al.id WHERE k.sign = -1",
        // Each album artist's albums by the difference.
        "INSERT INTO artist_tally (artist_id, albums, tracks, appearances, all_albums, all_tracks, all_appearances) "
        "SELECT artist_id, sum(sign * present), 0, 0, sum(sign), 0, 0 FROM counts_albums_due WHERE counted = 1 AND "
        "artist_id IN (SELECT id FROM artists) GROUP BY artist_id ON CONFLICT (artist_id) DO UPDATE SET albums = "
        "albums + excluded.albums, all_albums = all_albums + excluded.all_albums",
        // Every (artist, album) pair a noted tie or album row stood for, then
        // or now, is looked up again; the rest stand as they were.
        "INSERT INTO counts_pairs_due (artist_id, album_id) SELECT x.artist_id, d.album_id FROM counts_ties_due x JOIN "
        "counts_tracks_due d ON d.track_id = x.track_id AND d.sign = x.sign WHERE x.performed = 1 AND d.counted = 1 "
        "UNION SELECT artist_id, album_id FROM counts_albums_due WHERE counted = 1 AND artist_id IS NOT NULL",
        "DELETE FROM artist_album_ties WHERE (artist_id, album_id) IN (SELECT artist_id, album_id FROM counts_pairs_due)",
        // A credit is looked for through the album's tracks: an album is
        // small where a performer's credits need not be. A tie's album
        // exists (its tracks hold it), and its key goes with the tie: the
        // borrowed covers walk an artist's ties in that order.
        "INSERT INTO artist_album_ties (artist_id, album_id, group_key) SELECT p.artist_id, p.album_id, al.group_key "
        "FROM counts_pairs_due p CROSS JOIN albums al ON al.id = p.album_id WHERE EXISTS (SELECT 1 FROM artists WHERE "
        "id = p.artist_id) AND (al.artist_id = p.artist_id OR EXISTS (SELECT 1 FROM tracks t WHERE t.artist_id = "
        "p.artist_id AND t.album_id = p.album_id AND " +
            counted_sql("t.id") +
            ") OR EXISTS (SELECT 1 FROM tracks t CROSS JOIN track_credits tc ON tc.track_id = t.id WHERE t.album_id = "
            "p.album_id AND tc.role IN " +
            perf + " AND tc.artist_id = p.artist_id AND " + counted_sql("t.id") + "))",
        "DELETE FROM counts_pairs_due",
        "DELETE FROM counts_ties_due",
        "DELETE FROM counts_tracks_due",
        "DELETE FROM counts_albums_due",
    };
  }();
  return sql;
}

tl::expected<void, DbError> settle_notes(Connection& connection) {
  auto noted = connection.fetch_one<std::int64_t>(
      "SELECT EXISTS (SELECT 1 FROM counts_tracks_due) OR EXISTS (SELECT 1 FROM counts_albums_due)");
  if (!noted) return shared_types::forward_error(noted);
  if (*noted == 0) return {};
  for (const std::string& sql : settle_sql())
    if (auto r = connection.execute(sql); !r) return shared_types::forward_error(r);
  return {};
}

std::mutex settled_mutex;
SettleCounters settled;

void count_settle(std::chrono::steady_clock::duration spent) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
  std::lock_guard lock(settled_mutex);
  ++settled.runs;
  settled.nanoseconds += ns;
  settled.max_nanoseconds = std::max<std::int64_t>(settled.max_nanoseconds, ns);
}

// The views the readers use once every track is counted: the stored counts,
// under the names and columns of the counting views the migration made.
const std::string& stored_views_sql() {
  static const std::string sql =
      "DROP VIEW artist_counts; CREATE VIEW artist_counts AS SELECT artist_id, albums, tracks, appearances, "
      "all_albums, all_tracks, all_appearances FROM artist_tally; "
      "DROP VIEW album_counts; CREATE VIEW album_counts AS SELECT album_id, tracks, CASE WHEN timed > 0 THEN "
      "duration_ms END AS duration_ms, all_tracks, CASE WHEN all_timed > 0 THEN all_duration_ms END AS "
      "all_duration_ms FROM album_tally; "
      "DROP VIEW artist_albums; CREATE VIEW artist_albums AS SELECT artist_id, album_id FROM artist_album_ties";
  return sql;
}

// The views of a build in progress, as the migration that brought the
// stored counts made them: every count from the rows, so that readers agree
// with the rows while the stored ones are not all counted.
const std::string& counting_views_sql() {
  static const std::string sql = [] {
    const std::string present =
        "EXISTS (SELECT 1 FROM track_streams s JOIN media_files m ON m.id = s.media_file_id "
        "WHERE s.track_id = {} AND m.missing = 0)";
    auto present_for = [&](std::string_view track) {
      std::string out = present;
      out.replace(out.find("{}"), 2, track);
      return out;
    };
    // Each track tied to the artist once, performing when any tie performs.
    const std::string ties =
        "(SELECT x.track_id, max(x.performed) AS performed FROM (SELECT id AS track_id, 1 AS "
        "performed FROM tracks WHERE artist_id = a.id UNION ALL SELECT track_id, role IN " +
        std::string(kPerforming) + " FROM track_credits WHERE artist_id = a.id AND role IN " + std::string(kTying) +
        ") x GROUP BY x.track_id) y";
    auto tied = [&](int performed, bool only_present) {
      return "(SELECT count(*) FROM " + ties + " WHERE y.performed = " + std::to_string(performed) +
             (only_present ? " AND " + present_for("y.track_id") : std::string()) + ")";
    };
    return "DROP VIEW artist_counts; CREATE VIEW artist_counts AS SELECT a.id AS artist_id, (SELECT count(*) FROM "
           "albums al WHERE al.artist_id = a.id AND EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = al.id AND " +
           present_for("t.id") + ")) AS albums, " + tied(1, true) + " AS tracks, " + tied(0, true) +
           " AS appearances, (SELECT count(*) FROM albums al WHERE al.artist_id = a.id) AS all_albums, " +
           tied(1, false) + " AS all_tracks, " + tied(0, false) +
           " AS all_appearances FROM artists a; "
           "DROP VIEW album_counts; CREATE VIEW album_counts AS SELECT al.id AS album_id, (SELECT count(*) FROM tracks "
           "t WHERE t.album_id = al.id AND " +
           present_for("t.id") + ") AS tracks, (SELECT sum(t.duration_ms) FROM tracks t WHERE t.album_id = al.id AND " +
           present_for("t.id") +
           ") AS duration_ms, (SELECT count(*) FROM tracks t WHERE t.album_id = al.id) AS all_tracks, (SELECT "
           "sum(t.duration_ms) FROM tracks t WHERE t.album_id = al.id) AS all_duration_ms FROM albums al; "
           "DROP VIEW artist_albums; CREATE VIEW artist_albums AS SELECT artist_id, id AS album_id FROM albums WHERE "
           "artist_id IS NOT NULL UNION ALL SELECT DISTINCT artist_id, album_id FROM tracks UNION ALL SELECT "
           "tc.artist_id, t.album_id FROM track_credits tc JOIN tracks t ON t.id = tc.track_id WHERE tc.role IN " +
           std::string(kPerforming);
  }();
  return sql;
}

}  // namespace

tl::expected<void, DbError> settle(Connection& connection) {
  const auto started = std::chrono::steady_clock::now();
  auto r = settle_notes(connection);
  count_settle(std::chrono::steady_clock::now() - started);
  return r;
}

tl::expected<void, DbError> note_new_tracks(Connection& connection, const std::vector<std::string>& ids) {
  // Without triggers nothing notes the rows, and a fill counts them all
  // when it closes.
  if (!first_fill::triggers_on(connection)) return {};
  // A row no track had counted nowhere, and nothing can hang under its id
  // yet: the trigger would note it unpresent, without album or duration.
  constexpr std::size_t kRows = 400;
  for (std::size_t start = 0; start < ids.size(); start += kRows) {
    const std::size_t n = std::min(kRows, ids.size() - start);
    Args args(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.begin() + static_cast<std::ptrdiff_t>(start + n));
    if (auto r = connection.execute("INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, "
                                    "present) VALUES " +
                                        values_rows("(?, -1, 0, NULL, NULL, 0)", n) + " ON CONFLICT DO NOTHING",
                                    args);
        !r)
      return shared_types::forward_error(r);
  }
  return {};
}

SettleCounters take_settle_counters() {
  std::lock_guard lock(settled_mutex);
  SettleCounters taken = settled;
  settled = {};
  return taken;
}

namespace {

// Where a step of `tracks` tracks after `from` ends: the key of its last
// track, and whether the rest fitted in it (the key then being the greatest,
// never before `from`).
struct StepEnd {
  std::string key;
  bool last = false;
};

tl::expected<StepEnd, DbError> step_end(Connection& connection, const std::string& from, std::int64_t tracks) {
  auto upto = connection.fetch_optional<std::string>("SELECT id FROM tracks WHERE id > ? ORDER BY id LIMIT 1 OFFSET ?",
                                                     from, std::max<std::int64_t>(tracks, 1) - 1);
  if (!upto) return shared_types::forward_error(upto);
  if (upto->has_value()) return StepEnd{**upto, false};
  auto most = connection.fetch_optional<std::string>("SELECT id FROM tracks ORDER BY id DESC LIMIT 1");
  if (!most) return shared_types::forward_error(most);
  return StepEnd{std::max(most->value_or(from), from), true};
}

}  // namespace

tl::expected<bool, DbError> build_step(Connection& connection, std::int64_t tracks) {
  auto filling = first_fill::open_job(connection);
  if (!filling) return shared_types::forward_error(filling);
  if (*filling) {
    // Rows the fill wrote are not in the stored counts at all: counting
    // them now would build on nothing. Its close goes a step a call.
    auto left = first_fill::abandoned(connection, std::nullopt);
    if (!left || !*left) return left.map([](bool) { return true; });
    return first_fill::close_step(connection);
  }
  auto after = connection.fetch_optional<std::string>("SELECT after FROM counts_build");
  if (!after) return shared_types::forward_error(after);
  if (!*after) return true;
  auto end = step_end(connection, **after, tracks);
  if (!end) return shared_types::forward_error(end);
  const auto& [key, last] = *end;
  // Noted as counting for nothing yet; the settle counts them as they are.
  if (auto r = connection.execute(
          "INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present) SELECT id, -1, 0, "
          "NULL, NULL, 0 FROM tracks WHERE id > ?1 AND id <= ?2 AND id NOT IN (SELECT track_id FROM counts_tracks_due)",
          **after, key);
      !r)
    return shared_types::forward_error(r);
  if (auto r = connection.execute("UPDATE counts_build SET after = ?", key); !r) return shared_types::forward_error(r);
  if (auto r = settle(connection); !r) return shared_types::forward_error(r);
  if (!last) return false;
  if (auto r = connection.execute("DELETE FROM counts_build"); !r) return shared_types::forward_error(r);
  if (auto r = connection.execute_script(stored_views_sql()); !r) return shared_types::forward_error(r);
  return true;
}

tl::expected<void, DbError> restart_build(Connection& connection) {
  auto was_built = built(connection);
  if (!was_built) return shared_types::forward_error(was_built);
  // No track counted: every album counts for its album artist, none as
  // present, as the build's first state.
  for (std::string_view sql : {
           "DELETE FROM counts_build",
           "INSERT INTO counts_build (after) VALUES ('')",
           "DELETE FROM artist_tally",
           "DELETE FROM album_tally",
           "DELETE FROM artist_album_ties",
           "INSERT INTO artist_tally (artist_id, albums, tracks, appearances, all_albums, all_tracks, all_appearances) "
           "SELECT artist_id, 0, 0, 0, count(*), 0, 0 FROM albums WHERE artist_id IS NOT NULL GROUP BY artist_id",
           "INSERT INTO artist_album_ties (artist_id, album_id, group_key) SELECT artist_id, id, group_key FROM albums "
           "WHERE artist_id IS NOT NULL",
       }) {
    if (auto r = connection.execute(sql); !r) return shared_types::forward_error(r);
  }
  if (*was_built) {
    if (auto r = connection.execute_script(counting_views_sql()); !r) return shared_types::forward_error(r);
  }
  return {};
}

tl::expected<bool, DbError> count_step(Connection& connection, std::int64_t tracks) {
  auto after = connection.fetch_optional<std::string>("SELECT after FROM counts_build");
  if (!after) return shared_types::forward_error(after);
  if (!*after) return true;
  // Nothing counted yet: the stored counts start again from the albums as
  // they stand, whatever the rows written meanwhile left in them.
  if ((*after)->empty())
    if (auto r = restart_build(connection); !r) return shared_types::forward_error(r);
  const std::string from = **after;
  auto end = step_end(connection, from, tracks);
  if (!end) return shared_types::forward_error(end);
  const auto& [key, last] = *end;
  // With no file missing anywhere a track is present when it has a stream
  // (a stream's file is a key of it): the file look-ups, by random ids in
  // the largest table, were half the reads of a fill's close.
  auto none_missing = connection.fetch_one<std::int64_t>(
      "WITH RECURSIVE p(id) AS (SELECT min(library_path_id) FROM media_files UNION ALL SELECT (SELECT "
      "min(library_path_id) FROM media_files WHERE library_path_id > p.id) FROM p WHERE p.id IS NOT NULL) SELECT NOT "
      "EXISTS (SELECT 1 FROM p CROSS JOIN media_files m ON m.library_path_id = p.id WHERE m.missing > 0) AND NOT "
      "EXISTS (SELECT 1 FROM p CROSS JOIN media_files m ON m.library_path_id = p.id WHERE m.missing < 0)");
  if (!none_missing) return shared_types::forward_error(none_missing);
  const std::string present = *none_missing != 0 ? "EXISTS (SELECT 1 FROM track_streams s WHERE s.track_id = t.id)"
                                                 : browse::present_stream_sql("t.id");
  const std::string perf(kPerforming), tying(kTying);
  const std::string in_range = " > ?1 AND {} <= ?2";
  auto range = [&](std::string_view column) {
    std::string out = std::string(column) + in_range;
    out.replace(out.find("{}"), 2, column);
    return out;
  };
  // What the settle arrives at for the tracks of the range, by plain
  // aggregates: the same ties (a track's own artist performs; a credited
  // one when one of its credits does), the same rows. Each track is noted
  // once with whether it is present, so that every tally reads that flag:
  // computed in each aggregate it took the stream and file look-ups three
  // times over. An album artist gains an album when the range brings its
  // album's first present track, read before the album's tally takes it.
  const std::string ties =
      "SELECT track_id, artist_id, max(performed) AS performed FROM (SELECT id AS track_id, artist_id, 1 AS "
      "performed FROM tracks WHERE " +
      range("id") + " UNION ALL SELECT track_id, artist_id, role IN " + perf + " FROM track_credits WHERE role IN " +
      tying + " AND " + range("track_id") + ") GROUP BY track_id, artist_id";
  for (const std::string& sql : std::vector<std::string>{
           "INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present) SELECT id, 1, 1, "
           "album_id, duration_ms, " +
               present + " FROM tracks t WHERE " + range("t.id"),
           "INSERT INTO artist_tally (artist_id, albums, tracks, appearances, all_albums, all_tracks, all_appearances) "
           "SELECT al.artist_id, count(*), 0, 0, 0, 0, 0 FROM (SELECT album_id FROM counts_tracks_due GROUP BY "
           "album_id HAVING max(present) = 1) k JOIN albums al ON al.id = k.album_id LEFT JOIN album_tally c ON "
           "c.album_id = al.id WHERE COALESCE(c.tracks, 0) = 0 AND al.artist_id IN (SELECT id FROM artists) GROUP BY "
           "al.artist_id ON CONFLICT (artist_id) DO UPDATE SET albums = albums + excluded.albums",
           "INSERT INTO album_tally (album_id, tracks, duration_ms, timed, all_tracks, all_duration_ms, all_timed) "
           "SELECT album_id, sum(present), sum(present * COALESCE(duration_ms, 0)), sum(present * (duration_ms IS NOT "
           "NULL)), count(*), sum(COALESCE(duration_ms, 0)), sum(duration_ms IS NOT NULL) FROM counts_tracks_due "
           "WHERE album_id IN (SELECT id FROM albums) GROUP BY album_id ON CONFLICT (album_id) DO UPDATE SET tracks = "
           "tracks + excluded.tracks, duration_ms = duration_ms + excluded.duration_ms, timed = timed + "
           "excluded.timed, all_tracks = all_tracks + excluded.all_tracks, all_duration_ms = all_duration_ms + "
           "excluded.all_duration_ms, all_timed = all_timed + excluded.all_timed",
           "INSERT INTO artist_tally (artist_id, albums, tracks, appearances, all_albums, all_tracks, all_appearances) "
           "SELECT x.artist_id, 0, sum(x.performed * d.present), sum((1 - x.performed) * d.present), 0, "
           "sum(x.performed), sum(1 - x.performed) FROM (" +
               ties +
               ") x JOIN counts_tracks_due d ON d.track_id = x.track_id AND d.sign = 1 WHERE x.artist_id IN (SELECT "
               "id FROM artists) GROUP BY x.artist_id ON CONFLICT (artist_id) DO UPDATE SET tracks = tracks + "
               "excluded.tracks, appearances = appearances + excluded.appearances, all_tracks = all_tracks + "
               "excluded.all_tracks, all_appearances = all_appearances + excluded.all_appearances",
           "DELETE FROM counts_tracks_due",
       }) {
    auto r = sql.find("?1") == std::string::npos ? connection.execute(sql) : connection.execute(sql, from, key);
    if (!r) return shared_types::forward_error(r);
  }
  if (!last) {
    if (auto r = connection.execute("UPDATE counts_build SET after = ?", key); !r)
      return shared_types::forward_error(r);
    return false;
  }
  // The ties once, over every track, as the views turn to them: a range at
  // a time their union cost a fill of 200,000 files fifteen times as much.
  // A writer's settle meanwhile left only pairs something ties.
  if (auto r = connection.execute(
          "INSERT INTO artist_album_ties (artist_id, album_id, group_key) SELECT p.artist_id, p.album_id, "
          "al.group_key FROM (SELECT artist_id, album_id FROM tracks UNION SELECT tc.artist_id, t.album_id FROM "
          "track_credits tc JOIN tracks t ON t.id = tc.track_id WHERE tc.role IN " +
          perf +
          ") p JOIN albums al ON al.id = p.album_id WHERE p.artist_id IN (SELECT id FROM artists) ON CONFLICT DO "
          "NOTHING");
      !r)
    return shared_types::forward_error(r);
  if (auto r = connection.execute("DELETE FROM counts_build"); !r) return shared_types::forward_error(r);
  if (auto r = connection.execute_script(stored_views_sql()); !r) return shared_types::forward_error(r);
  return true;
}

tl::expected<bool, DbError> built(Connection& connection) {
  auto building = connection.fetch_one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM counts_build)");
  if (!building) return shared_types::forward_error(building);
  return *building == 0;
}

std::string artist_columns_sql(bool include_missing) {
  if (include_missing)
    return "COALESCE(c.all_albums, 0) AS albums, COALESCE(c.all_tracks, 0) AS tracks, COALESCE(c.all_appearances, 0) "
           "AS appearances";
  return "COALESCE(c.albums, 0) AS albums, COALESCE(c.tracks, 0) AS tracks, COALESCE(c.appearances, 0) AS appearances";
}

std::string album_columns_sql(bool include_missing) {
  if (include_missing) return "COALESCE(c.all_tracks, 0) AS tracks, c.all_duration_ms AS duration_ms";
  return "COALESCE(c.tracks, 0) AS tracks, c.duration_ms AS duration_ms";
}

}  // namespace db::counts
