// Who takes over the user data of the rows a prune removes, and the user
// data kept apart when nobody does.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <shared_types/id.hpp>
#include <shared_types/time.hpp>

#include "db/entities.hpp"
#include "db/search.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::entities {
namespace {

using Text = std::optional<std::string>;

struct GoingTrack {
  std::string id;
  Text pid, album_id, artist_id;
  static tl::expected<GoingTrack, DbError> from_row(const Row& row) {
    GoingTrack r;
    Decoder d(row);
    d("id", r.id)("pid", r.pid)("album_id", r.album_id)("artist_id", r.artist_id);
    return d.finish(std::move(r));
  }
};

struct GoingParent {
  std::string id;
  Text artist_id;  // an album's artist; none for an artist
  static tl::expected<GoingParent, DbError> from_row(const Row& row) {
    GoingParent r;
    Decoder d(row);
    d("id", r.id)("artist_id", r.artist_id);
    return d.finish(std::move(r));
  }
};

struct Heir {
  std::string id;
  Text album_id, artist_id;
  std::int64_t claimed = 0;
  static tl::expected<Heir, DbError> from_row(const Row& row) {
    Heir r;
    Decoder d(row);
    d("id", r.id)("album_id", r.album_id)("artist_id", r.artist_id)("claimed", r.claimed);
    return d.finish(std::move(r));
  }
};

struct KeptMatch {
  std::string kept_id;
  Text album_id, artist_id;  // the kept track's former album and artist
  std::string track_id;
  Text to_album_id, to_artist_id, to_album_artist_id;
  static tl::expected<KeptMatch, DbError> from_row(const Row& row) {
    KeptMatch r;
    Decoder d(row);
    d("kept_id", r.kept_id)("album_id", r.album_id)("artist_id", r.artist_id)("track_id", r.track_id);
    d("to_album_id", r.to_album_id)("to_artist_id", r.to_artist_id)("to_album_artist_id", r.to_album_artist_id);
    return d.finish(std::move(r));
  }
};

struct KeptParent {
  std::string id;
  Text artist_id;
  static tl::expected<KeptParent, DbError> from_row(const Row& row) {
    KeptParent r;
    Decoder d(row);
    d("id", r.id)("artist_id", r.artist_id);
    return d.finish(std::move(r));
  }
};

constexpr std::int64_t kKeptForSeconds = 365LL * 24 * 60 * 60;

std::string_view kind_text(EntityKind kind) {
  switch (kind) {
    case EntityKind::artist: return "artist";
    case EntityKind::album: return "album";
    case EntityKind::track: break;
  }
  return "track";
}

// Several statements in a row, each bound with the same values.
template <class... A>
tl::expected<void, DbError> run_all(Connection& c, std::initializer_list<std::string_view> sqls, const A&... args) {
  for (std::string_view sql : sqls)
    if (auto r = c.execute(sql, args...); !r) return shared_types::forward_error(r);
  return {};
}

// A favorite met twice keeps the earlier mark; a rating met twice the later
// setting.
constexpr std::string_view kFavoriteMerge =
    " ON CONFLICT (user_id, kind, entity_id) DO UPDATE SET created_at = min(created_at, excluded.created_at)";
constexpr std::string_view kRatingMerge =
    " ON CONFLICT (user_id, kind, entity_id) DO UPDATE SET value = CASE WHEN excluded.updated_at > "
    "ratings.updated_at THEN excluded.value ELSE ratings.value END, updated_at = max(ratings.updated_at, "
    "excluded.updated_at)";

// Bound: from id, to id, kind text.
tl::expected<void, DbError> hand_over(Connection& c, EntityKind kind, std::string_view from, std::string_view to) {
  static const std::string favorites =
      "INSERT INTO favorites (user_id, kind, entity_id, created_at, label, snapshot) SELECT user_id, kind, ?2, "
      "created_at, label, snapshot FROM favorites WHERE kind = ?3 AND entity_id = ?1" +
      std::string(kFavoriteMerge);
  static const std::string ratings =
      "INSERT INTO ratings (user_id, kind, entity_id, value, updated_at) SELECT user_id, kind, ?2, value, updated_at "
      "FROM ratings WHERE kind = ?3 AND entity_id = ?1" +
      std::string(kRatingMerge);
  const std::string_view k = kind_text(kind);
  if (auto r = run_all(c, {favorites, ratings}, from, to, k); !r) return r;
  if (auto r = run_all(c,
                       {"DELETE FROM favorites WHERE kind = ?1 AND entity_id = ?2",
                        "DELETE FROM ratings WHERE kind = ?1 AND entity_id = ?2"},
                       k, from);
      !r)
    return r;
  if (kind != EntityKind::track) return {};
  return run_all(c,
                 {"UPDATE play_history SET track_id = ?2 WHERE track_id = ?1",
                  "UPDATE playlist_items SET track_id = ?2 WHERE track_id = ?1",
                  "UPDATE queue_items SET track_id = ?2 WHERE track_id = ?1"},
                 from, to);
}

// Moves the user data of a row that is about to go into the kept tables;
// answers the kept id.
tl::expected<std::string, DbError> keep(Connection& c, EntityKind kind, std::string_view id, const Text& album_id,
                                        const Text& artist_id, std::string_view now) {
  std::string kept = shared_types::new_id("ke");
  const std::string_view k = kind_text(kind);
  if (auto r = c.execute(
          "INSERT INTO kept_entities (id, kind, former_id, album_id, artist_id, kept_at) VALUES (?, ?, ?, ?, ?, ?)",
          kept, k, id, album_id, artist_id, now);
      !r)
    return shared_types::forward_error(r);
  if (auto r = run_all(c,
                       {"INSERT INTO kept_favorites (kept_id, user_id, created_at) SELECT ?1, user_id, created_at FROM "
                        "favorites WHERE kind = ?2 AND entity_id = ?3",
                        "INSERT INTO kept_ratings (kept_id, user_id, value, updated_at) SELECT ?1, user_id, value, "
                        "updated_at FROM ratings WHERE kind = ?2 AND entity_id = ?3"},
                       kept, k, id);
      !r)
    return shared_types::forward_error(r);
  if (kind == EntityKind::track) {
    if (auto r = run_all(
            c,
            {"INSERT INTO kept_plays (id, kept_id, user_id, played_at, watched_ms, completed, context, context_id) "
             "SELECT id, ?1, user_id, played_at, watched_ms, completed, context, context_id FROM play_history WHERE "
             "track_id = ?2",
             "INSERT INTO kept_playlist_items (id, kept_id, playlist_id, ord, added_at) SELECT id, ?1, playlist_id, "
             "ord, added_at FROM playlist_items WHERE track_id = ?2",
             "INSERT OR IGNORE INTO kept_evidence (kept_id, kind, value) SELECT ?1, 'file', file_pid FROM "
             "track_losses WHERE track_id = ?2 AND file_pid IS NOT NULL",
             "INSERT OR IGNORE INTO kept_evidence (kept_id, kind, value) SELECT ?1, 'content', content_key FROM "
             "track_losses WHERE track_id = ?2 AND content_key IS NOT NULL",
             "INSERT OR IGNORE INTO kept_evidence (kept_id, kind, value) SELECT ?1, 'recording', pid FROM tracks "
             "WHERE id = ?2 AND pid IS NOT NULL"},
            kept, id);
        !r)
      return shared_types::forward_error(r);
    // The prune's cascade would take them; they are kept, not deleted.
    if (auto r = run_all(
            c, {"DELETE FROM play_history WHERE track_id = ?", "DELETE FROM playlist_items WHERE track_id = ?"}, id);
        !r)
      return shared_types::forward_error(r);
  }
  return kept;
}

// Gives kept user data to a present row and forgets the kept entry.
tl::expected<void, DbError> give_back(Connection& c, EntityKind kind, std::string_view kept, std::string_view to) {
  static const std::string favorites =
      "INSERT INTO favorites (user_id, kind, entity_id, created_at) SELECT user_id, ?3, ?2, created_at FROM "
      "kept_favorites WHERE kept_id = ?1" +
      std::string(kFavoriteMerge);
  static const std::string ratings =
      "INSERT INTO ratings (user_id, kind, entity_id, value, updated_at) SELECT user_id, ?3, ?2, value, updated_at "
      "FROM kept_ratings WHERE kept_id = ?1" +
      std::string(kRatingMerge);
  if (auto r = run_all(c, {favorites, ratings}, kept, to, kind_text(kind)); !r) return r;
  if (kind == EntityKind::track) {
    if (auto r = run_all(c,
                         {"INSERT INTO play_history (id, user_id, track_id, played_at, watched_ms, completed, context, "
                          "context_id) SELECT id, user_id, ?2, played_at, watched_ms, completed, context, context_id "
                          "FROM kept_plays WHERE kept_id = ?1 ON CONFLICT (id) DO NOTHING",
                          "INSERT INTO playlist_items (id, playlist_id, track_id, ord, added_at) SELECT id, "
                          "playlist_id, ?2, ord, added_at FROM kept_playlist_items WHERE kept_id = ?1 ON CONFLICT "
                          "(id) DO NOTHING"},
                         kept, to);
        !r)
      return r;
  }
  if (auto r = c.execute("DELETE FROM kept_entities WHERE id = ?", kept); !r) return shared_types::forward_error(r);
  return {};
}

// The kept parent (album or artist) of a former id, if any, given back to `to`.
tl::expected<Text, DbError> give_back_parent(Connection& c, EntityKind kind, const Text& former, const Text& to) {
  if (!former || !to) return Text{};
  auto kept = c.fetch_optional<KeptParent>("SELECT id, artist_id FROM kept_entities WHERE former_id = ? AND kind = ?",
                                           *former, kind_text(kind));
  if (!kept) return shared_types::forward_error(kept);
  if (!*kept) return Text{};
  if (auto r = give_back(c, kind, (*kept)->id, *to); !r) return shared_types::forward_error(r);
  return (*kept)->artist_id;
}

// A selection of orphans ("SELECT id FROM ...") reading other columns of
// the same rows: one pass over the table, as the prune's own.
std::string with_columns(std::string_view selection, std::string_view columns) {
  constexpr std::string_view head = "SELECT id ";
  return "SELECT " + std::string(columns) + " " + std::string(selection.substr(head.size()));
}

using Votes = std::map<std::string, std::map<std::string, std::int64_t>>;

void vote(Votes& votes, const Text& from, const Text& to) {
  if (from && to && *from != *to) ++votes[*from][*to];
}

Text winner(const Votes& votes, const std::string& id) {
  auto found = votes.find(id);
  if (found == votes.end()) return Text{};
  const std::pair<const std::string, std::int64_t>* best = nullptr;
  for (const auto& candidate : found->second)
    if (!best || candidate.second > best->second) best = &candidate;
  return best->first;
}

// Any user data on the row, or, for a track, on its album or artist, which
// may go with it and come back through it.
tl::expected<bool, DbError> worth_keeping(Connection& c, EntityKind kind, const std::string& id, const Text& album_id,
                                          const Text& artist_id) {
  if (kind != EntityKind::track) {
    auto any = c.fetch_one<std::int64_t>(
        "SELECT EXISTS (SELECT 1 FROM favorites WHERE kind = ?1 AND entity_id = ?2) OR EXISTS (SELECT 1 FROM ratings "
        "WHERE kind = ?1 AND entity_id = ?2)",
        kind_text(kind), id);
    if (!any) return shared_types::forward_error(any);
    return *any != 0;
  }
  auto any = c.fetch_one<std::int64_t>(
      "SELECT EXISTS (SELECT 1 FROM play_history WHERE track_id = ?1) OR EXISTS (SELECT 1 FROM playlist_items WHERE "
      "track_id = ?1) OR EXISTS (SELECT 1 FROM favorites WHERE (kind = 'track' AND entity_id = ?1) OR (kind = "
      "'album' AND entity_id = ?2) OR (kind = 'artist' AND entity_id IN (?3, (SELECT artist_id FROM albums WHERE id "
      "= ?2)))) OR EXISTS (SELECT 1 FROM ratings WHERE (kind = 'track' AND entity_id = ?1) OR (kind = 'album' AND "
      "entity_id = ?2) OR (kind = 'artist' AND entity_id IN (?3, (SELECT artist_id FROM albums WHERE id = ?2))))",
      id, album_id, artist_id);
  if (!any) return shared_types::forward_error(any);
  return *any != 0;
}

// A file's identity (its name, size and length) is shared by other
// recordings often enough ("01.flac" on two albums); FLAC keeps a digest of
// the audio in the content key, and two such keys that differ refute a match
// by identity. Other content keys read the tags too and refute nothing.
#define CORV_SAME_AUDIO(a, b) "NOT coalesce(" a " <> " b " AND " a " GLOB 'f*' AND " b " GLOB 'f*', 0)"

// The track that took a going track's recording over: one whose file carries
// its recording id, else the one now playing most of the files it lost, or
// a present file of the same identity elsewhere; the same part of a file cut
// into tracks first, else the earliest part.
constexpr std::string_view kHeirOfTrack =
    "SELECT t.id AS id, t.album_id AS album_id, t.artist_id AS artist_id, max(c.claimed) AS claimed FROM (SELECT "
    "l.claimant_id AS track_id, 1 AS claimed, 1 AS same_part, 0 AS at FROM track_losses l WHERE l.track_id = ?1 AND "
    "l.claimant_id IS NOT NULL UNION ALL SELECT s.track_id, 0, s.start_offset_ms IS l.start_offset_ms AND "
    "s.start_frame IS l.start_frame, coalesce(s.start_offset_ms, 0) + coalesce(s.start_frame, 0) FROM track_losses l "
    "JOIN track_streams s ON s.media_file_id = l.media_file_id WHERE l.track_id = ?1 UNION ALL SELECT s.track_id, 0, "
    "s.start_offset_ms IS l.start_offset_ms AND s.start_frame IS l.start_frame, coalesce(s.start_offset_ms, 0) + "
    "coalesce(s.start_frame, 0) FROM track_losses l JOIN media_files f ON f.pid = l.file_pid AND f.missing = 0 AND "
    CORV_SAME_AUDIO("f.content_key", "l.content_key")
    " JOIN track_streams s ON s.media_file_id = f.id WHERE l.track_id = ?1 UNION ALL SELECT s.track_id, 0, "
    "s.start_offset_ms IS l.start_offset_ms AND s.start_frame IS l.start_frame, coalesce(s.start_offset_ms, 0) + "
    "coalesce(s.start_frame, 0) FROM track_losses l JOIN media_files f ON f.content_key = l.content_key AND "
    "f.missing = 0 JOIN track_streams s ON s.media_file_id = f.id WHERE l.track_id = ?1) c JOIN tracks t ON t.id = "
    "c.track_id WHERE "
    "t.id <> ?1 AND EXISTS (SELECT 1 FROM track_streams s WHERE s.track_id = t.id) GROUP BY t.id ORDER BY "
    "max(c.claimed) DESC, max(c.same_part) DESC, count(*) DESC, min(c.at), t.id LIMIT 1";

// A file that went missing while the same file (by identity, or by content
// under another name) appeared elsewhere in this scan job was moved, between
// library paths or under a new name: the stream of the missing row gives
// way, so that its track's heir is the one the moved file plays. A twin that
// was there before is another copy, not the file moved. Only missing rows
// are read, a path at a time through its index.
constexpr std::string_view kDropMovedStreams =
    "DELETE FROM track_streams WHERE media_file_id IN (SELECT m.id FROM media_files m INDEXED BY "
    "idx_media_files_missing WHERE m.library_path_id IN (SELECT id FROM library_paths) AND m.missing = 1 AND (EXISTS "
    "(SELECT 1 FROM media_files p WHERE p.pid = m.pid AND p.missing = 0 AND p.first_scan_job = ?1 AND "
    CORV_SAME_AUDIO("p.content_key", "m.content_key") ") OR EXISTS "
    "(SELECT 1 FROM media_files p WHERE p.content_key = m.content_key AND p.missing = 0 AND p.first_scan_job = "
    "?1)))";

// A track that the title rule split off in this job ("d1t2", "d1t2" U+001F
// "tsong2fixed") while its base still had a present file, when that file is
// now missing and the base has no other: it was the base's own file, retagged
// and moved at once, so that no move could pair the two. Only a split whose
// every file is present and new in this job (a split made by an earlier job
// is another recording that lay beside the base's), and a base with one such
// split and no recording id other than the split's. Only missing rows are
// read, a path at a time through their index.
constexpr std::string_view kRejoinableSplits =
    "SELECT b.id AS base_id, min(s.id) AS split_id FROM media_files m INDEXED BY idx_media_files_missing JOIN "
    "track_streams bs ON bs.media_file_id = m.id JOIN tracks b ON b.id = bs.track_id JOIN tracks s ON s.album_id = "
    "b.album_id AND s.link_key > b.link_key || char(31) || 't' AND s.link_key < b.link_key || char(31) || 'u' WHERE "
    "m.library_path_id IN (SELECT id FROM library_paths) AND m.missing = 1 AND (b.pid IS NULL OR s.pid IS NULL) AND "
    "NOT EXISTS (SELECT 1 FROM track_streams p JOIN media_files f ON f.id = p.media_file_id WHERE p.track_id = b.id "
    "AND f.missing = 0) AND EXISTS (SELECT 1 FROM track_streams p WHERE p.track_id = s.id) AND NOT EXISTS (SELECT 1 "
    "FROM track_streams p JOIN media_files f ON f.id = p.media_file_id WHERE p.track_id = s.id AND (f.missing = 1 OR "
    "f.first_scan_job IS NOT ?1)) GROUP BY b.id HAVING count(DISTINCT s.id) = 1";

struct Rejoin {
  std::string base_id, split_id;
  static tl::expected<Rejoin, DbError> from_row(const Row& row) {
    Rejoin r;
    Decoder d(row);
    d("base_id", r.base_id)("split_id", r.split_id);
    return d.finish(std::move(r));
  }
};

struct CreditRow {
  std::string artist_id, role, source;
  std::int64_t ord = 0;
  static tl::expected<CreditRow, DbError> from_row(const Row& row) {
    CreditRow r;
    Decoder d(row);
    d("artist_id", r.artist_id)("role", r.role)("ord", r.ord)("source", r.source);
    return d.finish(std::move(r));
  }
};

// The split's credits replace the base's tag credits, as a rescan of the
// file would write them: around the positions that the base's own credits
// (a user's, an outside source's) hold.
tl::expected<void, DbError> take_credits(Connection& c, std::string_view from, std::string_view to) {
  if (auto r = c.execute("DELETE FROM track_credits WHERE track_id = ? AND source = 'tag'", to); !r)
    return shared_types::forward_error(r);
  auto held = c.fetch_all<CreditRow>("SELECT artist_id, role, ord, source FROM track_credits WHERE track_id = ?", to);
  if (!held) return shared_types::forward_error(held);
  auto split_credits = c.fetch_all<CreditRow>(
      "SELECT artist_id, role, ord, source FROM track_credits WHERE track_id = ? ORDER BY role, ord", from);
  if (!split_credits) return shared_types::forward_error(split_credits);
  std::set<std::pair<std::string, std::int64_t>> taken;
  for (const CreditRow& h : *held) taken.emplace(h.role, h.ord);
  std::map<std::string, std::int64_t> next_free;
  for (const CreditRow& credit : *split_credits) {
    std::int64_t& ord = next_free[credit.role];
    while (taken.contains({credit.role, ord})) ++ord;
    if (auto r = c.execute("INSERT INTO track_credits (track_id, artist_id, role, ord, source) VALUES (?, ?, ?, ?, ?)",
                           to, credit.artist_id, credit.role, ord++, credit.source);
        !r)
      return shared_types::forward_error(r);
  }
  return {};
}

// The base takes the split's files, values, credits and any user data, as
// if the file had been applied onto it; the split goes.
tl::expected<void, DbError> rejoin(Connection& c, const Rejoin& j, std::string_view now) {
  if (auto r = hand_over(c, EntityKind::track, j.split_id, j.base_id); !r) return r;
  if (auto r = c.execute("UPDATE track_losses SET claimant_id = ?2 WHERE claimant_id = ?1", j.split_id, j.base_id); !r)
    return shared_types::forward_error(r);
  if (auto r = c.execute(
          "UPDATE tracks SET artist_id = s.artist_id, title = s.title, track_number = s.track_number, disc_number = "
          "s.disc_number, track_total = s.track_total, disc_total = s.disc_total, duration_ms = s.duration_ms, work = "
          "s.work, movement = s.movement, movement_number = s.movement_number, title_key = s.title_key, updated_at = ?3 "
          "FROM tracks s WHERE s.id = ?1 AND tracks.id = ?2",
          j.split_id, j.base_id, now);
      !r)
    return shared_types::forward_error(r);
  if (auto r = take_credits(c, j.split_id, j.base_id); !r) return r;
  if (auto r = c.execute("UPDATE track_streams SET track_id = ?2, updated_at = ?3 WHERE track_id = ?1", j.split_id,
                         j.base_id, now);
      !r)
    return shared_types::forward_error(r);
  auto pid = c.fetch_one<Text>("SELECT pid FROM tracks WHERE id = ?", j.split_id);
  if (!pid) return shared_types::forward_error(pid);
  if (auto r = prune_ids(c, EntityKind::track, {j.split_id}); !r) return shared_types::forward_error(r);
  // Unique: free only once the split is gone.
  if (*pid) {
    if (auto r = c.execute("UPDATE tracks SET pid = ? WHERE id = ? AND pid IS NULL", **pid, j.base_id); !r)
      return shared_types::forward_error(r);
  }
  return {};
}

tl::expected<void, DbError> rejoin_splits(Connection& c, std::int64_t job, std::string_view now) {
  auto found = c.fetch_all<Rejoin>(kRejoinableSplits, job);
  if (!found) return shared_types::forward_error(found);
  if (found->empty()) return {};
  search::SearchRefresh refresh;
  for (const Rejoin& j : *found) {
    if (auto r = rejoin(c, j, now); !r) return r;
    refresh.track_ids.push_back(j.base_id);
  }
  if (auto r = rank_streams(c, refresh.track_ids); !r) return r;
  return search::refresh_docs(c, refresh, now);
}

// Kept tracks that a present track plays again: by recording id first, then
// by the identity of a present file, then by its content.
constexpr std::string_view kKeptMatches =
    "SELECT k.id AS kept_id, k.album_id AS album_id, k.artist_id AS artist_id, t.id AS track_id, t.album_id AS "
    "to_album_id, t.artist_id AS to_artist_id, al.artist_id AS to_album_artist_id FROM (SELECT e.kept_id, t.id AS "
    "track_id, 0 AS priority FROM kept_evidence e JOIN tracks t ON t.pid = e.value WHERE e.kind = 'recording' UNION "
    "ALL SELECT e.kept_id, s.track_id, 1 FROM kept_evidence e JOIN media_files f ON f.pid = e.value AND f.missing = "
    "0 AND NOT EXISTS (SELECT 1 FROM kept_evidence a WHERE a.kept_id = e.kept_id AND a.kind = 'content' AND NOT "
    CORV_SAME_AUDIO("f.content_key", "a.value")
    ") JOIN track_streams s ON s.media_file_id = f.id WHERE e.kind = 'file' UNION ALL SELECT e.kept_id, s.track_id, 2 "
    "FROM kept_evidence e JOIN media_files f ON f.content_key = e.value AND f.missing = 0 JOIN track_streams s ON "
    "s.media_file_id = f.id WHERE e.kind = 'content') m JOIN kept_entities k ON k.id = "
    "m.kept_id AND k.kind = 'track' JOIN tracks t ON t.id = m.track_id JOIN albums al ON al.id = t.album_id ORDER BY "
    "k.id, m.priority, t.id";

#undef CORV_SAME_AUDIO

// Every stream names a track that exists, and every track an album (their
// keys' references): as many distinct tracks among the streams as there are
// tracks leaves none without a stream, and so for albums. Two reads of small
// indexes in key order, where the orphan selection seeks once a row: most of
// a rescan's cleaning when nothing went.
constexpr std::string_view kEveryTrackStreamed =
    "SELECT (SELECT count(*) FROM tracks) = (SELECT count(DISTINCT track_id) FROM track_streams)";
constexpr std::string_view kEveryAlbumFilled =
    "SELECT (SELECT count(*) FROM albums) = (SELECT count(DISTINCT album_id) FROM tracks)";

tl::expected<bool, DbError> all_referenced(Connection& c, std::string_view sql) {
  auto same = c.fetch_one<std::int64_t>(sql);
  if (!same) return shared_types::forward_error(same);
  return *same != 0;
}

tl::expected<void, DbError> restore_kept(Connection& c, std::string_view now) {
  auto any = c.fetch_one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM kept_entities)");
  if (!any) return shared_types::forward_error(any);
  if (*any == 0) return {};
  const auto at = shared_types::parse_utc(now);
  if (at) {
    auto expired = c.execute("DELETE FROM kept_entities WHERE kept_at < ?",
                             shared_types::format_utc(*at - kKeptForSeconds));
    if (!expired) return shared_types::forward_error(expired);
  }
  auto matches = c.fetch_all<KeptMatch>(kKeptMatches);
  if (!matches) return shared_types::forward_error(matches);
  const std::string* last = nullptr;
  for (const KeptMatch& m : *matches) {
    if (last && *last == m.kept_id) continue;
    last = &m.kept_id;
    if (auto r = give_back(c, EntityKind::track, m.kept_id, m.track_id); !r) return r;
    auto album_artist = give_back_parent(c, EntityKind::album, m.album_id, m.to_album_id);
    if (!album_artist) return shared_types::forward_error(album_artist);
    const Text& former_album_artist = *album_artist;
    for (auto [former, to] :
         {std::pair{&m.artist_id, &m.to_artist_id}, std::pair{&former_album_artist, &m.to_album_artist_id}})
      if (auto r = give_back_parent(c, EntityKind::artist, *former, *to); !r) return shared_types::forward_error(r);
  }
  return {};
}

}  // namespace

tl::expected<std::int64_t, DbError> prune_with_heirs(Connection& c, std::string_view now,
                                                     std::optional<std::string_view> job_id) {
  Votes album_votes, artist_votes;
  std::vector<std::pair<std::string, std::string>> recording_ids;  // heir id, recording id
  std::int64_t deleted = 0;

  if (job_id) {
    auto job = c.fetch_optional<std::int64_t>("SELECT rowid FROM scan_jobs WHERE id = ?", *job_id);
    if (!job) return shared_types::forward_error(job);
    if (*job) {
      if (auto r = c.execute(kDropMovedStreams, **job); !r) return shared_types::forward_error(r);
      if (auto r = rejoin_splits(c, **job, now); !r) return shared_types::forward_error(r);
    }
  }
  auto streamed = all_referenced(c, kEveryTrackStreamed);
  if (!streamed) return shared_types::forward_error(streamed);
  auto tracks = *streamed ? std::vector<GoingTrack>{}
                          : c.fetch_all<GoingTrack>(with_columns(kOrphanTracksSql, "id, pid, album_id, artist_id"));
  if (!tracks) return shared_types::forward_error(tracks);
  std::vector<std::string> ids;
  for (const GoingTrack& t : *tracks) {
    ids.push_back(t.id);
    auto heir = c.fetch_optional<Heir>(kHeirOfTrack, t.id);
    if (!heir) return shared_types::forward_error(heir);
    if (*heir) {
      const Heir& h = **heir;
      if (auto r = hand_over(c, EntityKind::track, t.id, h.id); !r) return shared_types::forward_error(r);
      vote(album_votes, t.album_id, h.album_id);
      vote(artist_votes, t.artist_id, h.artist_id);
      if (h.claimed && t.pid) recording_ids.emplace_back(h.id, *t.pid);
      continue;
    }
    auto worth = worth_keeping(c, EntityKind::track, t.id, t.album_id, t.artist_id);
    if (!worth) return shared_types::forward_error(worth);
    if (*worth) {
      if (auto kept = keep(c, EntityKind::track, t.id, t.album_id, t.artist_id, now); !kept)
        return shared_types::forward_error(kept);
    }
  }
  auto gone = prune_ids(c, EntityKind::track, ids);
  if (!gone) return gone;
  deleted += *gone;
  // The heir's file carries the recording id that the gone track held.
  for (const auto& [heir, pid] : recording_ids)
    if (auto r = c.execute("UPDATE tracks SET pid = ? WHERE id = ? AND pid IS NULL", pid, heir); !r)
      return shared_types::forward_error(r);

  for (auto [kind, selection] :
       {std::pair{EntityKind::album, kOrphanAlbumsSql}, std::pair{EntityKind::artist, kOrphanArtistsSql}}) {
    const bool album = kind == EntityKind::album;
    auto filled = album ? all_referenced(c, kEveryAlbumFilled) : false;
    if (!filled) return shared_types::forward_error(filled);
    auto going = *filled ? std::vector<GoingParent>{}
                         : c.fetch_all<GoingParent>(
                               with_columns(selection, album ? "id, artist_id" : "id, NULL AS artist_id"));
    if (!going) return shared_types::forward_error(going);
    ids.clear();
    for (const GoingParent& p : *going) {
      ids.push_back(p.id);
      const Text heir = winner(album ? album_votes : artist_votes, p.id);
      if (heir) {
        if (auto r = hand_over(c, kind, p.id, *heir); !r) return shared_types::forward_error(r);
        if (album) {
          auto heir_artist = c.fetch_optional<Text>("SELECT artist_id FROM albums WHERE id = ?", *heir);
          if (!heir_artist) return shared_types::forward_error(heir_artist);
          if (*heir_artist) vote(artist_votes, p.artist_id, **heir_artist);
        }
        continue;
      }
      auto worth = worth_keeping(c, kind, p.id, Text{}, Text{});
      if (!worth) return shared_types::forward_error(worth);
      if (*worth) {
        if (auto kept = keep(c, kind, p.id, Text{}, p.artist_id, now); !kept) return shared_types::forward_error(kept);
      }
    }
    auto pruned = prune_ids(c, kind, ids);
    if (!pruned) return pruned;
    deleted += *pruned;
  }
  // Losses of tracks that are still here were covered by their other streams.
  if (auto r = c.execute("DELETE FROM track_losses"); !r) return shared_types::forward_error(r);
  if (auto r = restore_kept(c, now); !r) return shared_types::forward_error(r);
  return deleted;
}

}  // namespace db::entities
