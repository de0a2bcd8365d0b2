/*
 * Matches playlist lines and track ids to library rows, decides whether a listen counts as a play,
 * and turns query rows into structs. The list lookups hand many values to one statement as a JSON
 * array and use the array index that SQLite returns to put each answer back in its input's place.
 * record_play reads the queue item's track, asks judge_play for a verdict and writes history only
 * when the play counts. The from_row functions depend on the names or the order of the columns
 * their queries select.
 */
#include "db/user_data.hpp"
#include "shared_types/expected.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <shared_types/id.hpp>
#include <shared_types/json_text.hpp>

namespace db::user_data {

namespace {

// Both limits are in milliseconds, like the watched_ms and duration_ms they are compared with.
constexpr std::int64_t kFourMinutes = 240000;
constexpr std::int64_t kEndSlack = 5000;

struct ItemTrack {
  std::string track_id;
  std::string source;
  std::optional<std::int64_t> duration_ms;
  static tl::expected<ItemTrack, DbError> from_row(const Row& row) {
    ItemTrack r;
    // Read by position, so the query in record_play must keep selecting the track id, the source
    // and the duration in this order.
    if (auto e = row.read_at(0, r.track_id); !e) return shared_types::forward_error(e);
    if (auto e = row.read_at(1, r.source); !e) return shared_types::forward_error(e);
    if (auto e = row.read_at(2, r.duration_ms); !e) return shared_types::forward_error(e);
    return r;
  }
};

struct StreamPick {
  std::string track_id;
  bool preferred = false;
  std::string stream_id;
  static tl::expected<StreamPick, DbError> from_row(const Row& row) {
    StreamPick p;
    Decoder d(row);
    d("track_id", p.track_id)("preferred", p.preferred)("stream_id", p.stream_id);
    return d.finish(std::move(p));
  }
  // A strict order, so the winner does not depend on the order in which SQLite returns the rows: a
  // preferred stream beats one that is not, and between equals the smaller id wins.
  bool better_than(const StreamPick& other) const {
    if (preferred != other.preferred) return preferred;
    return stream_id < other.stream_id;
  }
};

// A stream a line's file has, with the line's place in the statement's list.
struct IndexedPick {
  // The json_each key: an index into one statement's JSON array, not into the caller's lines.
  std::int64_t at = 0;
  StreamPick pick;
  static tl::expected<IndexedPick, DbError> from_row(const Row& row) {
    IndexedPick p;
    Decoder d(row);
    d("at", p.at)("track_id", p.pick.track_id)("preferred", p.pick.preferred)("stream_id", p.pick.stream_id);
    return d.finish(std::move(p));
  }
};

struct RootRow {
  std::string id;
  std::string path;
  static tl::expected<RootRow, DbError> from_row(const Row& row) {
    RootRow r;
    Decoder d(row);
    d("id", r.id)("path", r.path);
    return d.finish(std::move(r));
  }
};

// A library path as a playlist line may begin with it, "/" after it.
struct RootSpelling {
  std::string id;
  std::string prefix;
};

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Can return an empty string: a library path of "/" gives the prefix "", and the line "/a/b.mp3"
// still matches it by its first slash, leaving "a/b.mp3".
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Both spellings of each path: slashes turned first, then the trailing ones
// cut (so "E:\Songs\" gives "E:/Songs"), and the other way round ("E:/Songs/",
// the joint of the export's own line).
std::vector<RootSpelling> root_spellings(const std::vector<RootRow>& roots) {
  std::vector<RootSpelling> out;
  for (const auto& r : roots) {
    std::string first = without_trailing_slashes(slashed(r.path));
    std::string second = slashed(without_trailing_slashes(r.path));
    // Equal spellings are listed once, which spares a second identical statement for the same
    // library path.
    if (second != first) out.push_back({r.id, std::move(second)});
    out.push_back({r.id, std::move(first)});
  }
  return out;
}

}  // namespace

// The result has one entry per line, in the order of the lines, with nullopt where no track was
// found; a line given twice is answered twice. Prefixes are compared byte for byte, so letter case
// matters there.
tl::expected<std::vector<std::optional<std::string>>, DbError> tracks_by_file_paths(
    const pool::Pool& pool, const std::vector<std::string_view>& lines) {
  return pool.read([&](Connection& c) -> tl::expected<std::vector<std::optional<std::string>>, DbError> {
    auto roots = c.fetch_all<RootRow>("SELECT id, path FROM library_paths");
    if (!roots) return shared_types::forward_error(roots);
    const auto spellings = root_spellings(*roots);
    std::vector<std::string> matches;
    matches.reserve(lines.size());
    for (const auto line : lines) matches.push_back(slashed(std::string(line)));
    // Kept across all the spellings, so when two library paths both cover a line, their streams
    // compete under better_than.
    std::vector<std::optional<StreamPick>> best(lines.size());
    // One statement per library path over every line under it: a statement
    // per line cost more in its own steps than in the lookups.
    std::vector<std::size_t> line_of;
    for (const auto& root : spellings) {
      const auto& prefix = root.prefix;
      std::string relatives = "[";
      line_of.clear();
      for (std::size_t i = 0; i < matches.size(); ++i) {
        const auto& match = matches[i];
        // The size test comes first so that match[prefix.size()] is in range. The '/' test limits
        // a prefix to whole folder names: "E:/Songs" must not take "E:/Songs2/a.mp3".
        if (match.size() <= prefix.size() || match.compare(0, prefix.size(), prefix) != 0 ||
            match[prefix.size()] != '/')
          continue;
        if (!line_of.empty()) relatives += ',';
        shared_types::json_text::append_string(relatives, std::string_view(match).substr(prefix.size() + 1));
        line_of.push_back(i);
      }
      // No line lies under this path, so the statement is skipped and the unfinished array is
      // dropped.
      if (line_of.empty()) continue;
      relatives += ']';
      // CROSS JOIN fixes the join order in SQLite: the listed lines drive the query and each one
      // looks up its file, instead of the files being walked for each line.
      auto picks = c.fetch_all<IndexedPick>(
          "SELECT w.key AS at, t.id AS track_id, ts.preferred, ts.id AS stream_id FROM json_each(?) w CROSS JOIN "
          "media_files m ON m.library_path_id = ? AND m.relative_path = w.value JOIN track_streams ts ON "
          "ts.media_file_id = m.id JOIN tracks t ON t.id = ts.track_id",
          relatives, root.id);
      if (!picks) return shared_types::forward_error(picks);
      for (auto& p : *picks) {
        if (p.at < 0 || static_cast<std::size_t>(p.at) >= line_of.size()) continue;
        // A file with several streams returns several rows with the same key; the slot keeps the
        // best one seen so far.
        auto& slot = best[line_of[static_cast<std::size_t>(p.at)]];
        if (!slot || p.pick.better_than(*slot)) slot = std::move(p.pick);
      }
    }
    std::vector<std::optional<std::string>> out;
    out.reserve(lines.size());
    for (auto& b : best) out.push_back(b ? std::optional<std::string>(std::move(b->track_id)) : std::nullopt);
    return out;
  });
}

tl::expected<LibraryFileRow, DbError> LibraryFileRow::from_row(const Row& row) {
  LibraryFileRow r;
  Decoder d(row);
  d("library_path", r.library_path)("relative_path", r.relative_path)("track_id", r.track_id)("preferred", r.preferred)(
      "stream_id", r.stream_id);
  return d.finish(std::move(r));
}

// Gives one row per stream, in no set order: a file with two streams appears twice and a file with
// none is left out. The preferred flag and stream id let the caller choose between rows of the
// same file.
tl::expected<std::vector<LibraryFileRow>, DbError> library_files(const pool::Pool& pool) {
  return pool.read([&](Connection& c) {
    return c.fetch_all<LibraryFileRow>(
        "SELECT lp.path AS library_path, m.relative_path, ts.track_id, ts.preferred, ts.id AS stream_id FROM "
        "media_files m JOIN library_paths lp ON lp.id = m.library_path_id JOIN track_streams ts ON ts.media_file_id "
        "= m.id");
  });
}

// The result lines up with ids by index, and repeated ids each get their own answer. An empty list
// sends "[]", which yields no rows and an empty vector.
tl::expected<std::vector<bool>, DbError> tracks_exist(const pool::Pool& pool,
                                                      const std::vector<std::string_view>& ids) {
  return pool.read([&](Connection& c) -> tl::expected<std::vector<bool>, DbError> {
    std::string wanted = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) wanted += ',';
      shared_types::json_text::append_string(wanted, ids[i]);
    }
    wanted += ']';
    auto found = c.fetch_all<std::int64_t>(
        "SELECT w.key FROM json_each(?) w WHERE EXISTS(SELECT 1 FROM tracks WHERE id = w.value)", wanted);
    if (!found) return shared_types::forward_error(found);
    // The query returns only the positions that exist, so the others keep this false.
    std::vector<bool> out(ids.size(), false);
    for (const auto at : *found)
      if (at >= 0 && static_cast<std::size_t>(at) < out.size()) out[static_cast<std::size_t>(at)] = true;
    return out;
  });
}

// A play counts from half the duration or four minutes, whichever is less, and is completed from
// five seconds before the end. For 180000 ms that is 90000 and 175000; for 600000 ms it is 240000
// and 595000. With no known duration only the four minutes apply and the play is never marked
// completed.
PlayVerdict judge_play(std::optional<std::int64_t> duration_ms, std::int64_t watched_ms) noexcept {
  if (!duration_ms) return {watched_ms >= kFourMinutes, false};
  const std::int64_t d = *duration_ms;
  if (watched_ms < std::min(d / 2, kFourMinutes)) return {};
  // Plain subtraction would overflow for a duration within kEndSlack of the smallest int64, so the
  // result is held at that minimum.
  const std::int64_t end = d < std::numeric_limits<std::int64_t>::min() + kEndSlack
                               ? std::numeric_limits<std::int64_t>::min()
                               : d - kEndSlack;
  return {true, watched_ms >= end};
}

// Returns false without writing when there is no item id, when the queue item or its track is
// gone, or when the play is too short to count. An error is reserved for a failed statement.
tl::expected<bool, DbError> record_play(Connection& connection, const std::optional<std::string>& item_id,
                                        std::string_view user_id, std::string_view now, std::int64_t watched_ms,
                                        bool to_end) {
  if (!item_id) return false;
  auto item = connection.fetch_optional<ItemTrack>(
      "SELECT t.id, q.source, t.duration_ms FROM queue_items q JOIN tracks t ON t.id = q.track_id WHERE q.id = ?",
      *item_id);
  if (!item) return shared_types::forward_error(item);
  if (!*item) return false;
  // A play that ran to the end is credited with at least the full duration, so judge_play marks it
  // completed even if the measured time fell short. With an unknown duration the measured time
  // stands.
  if (to_end && (*item)->duration_ms) watched_ms = std::max(watched_ms, *(*item)->duration_ms);
  const PlayVerdict verdict = judge_play((*item)->duration_ms, watched_ms);
  if (!verdict.counted) return false;
  // The queue item's source is stored as the context, and context_id stays null. watched_ms is the
  // value after the raise above.
  auto r = connection.execute(
      "INSERT INTO play_history (id, user_id, track_id, played_at, watched_ms, completed, context, context_id) VALUES "
      "(?, ?, ?, ?, ?, ?, ?, ?)",
      shared_types::new_id("ph"), user_id, (*item)->track_id, now, watched_ms, verdict.completed ? 1 : 0,
      (*item)->source, nullptr);
  if (!r) return shared_types::forward_error(r);
  return true;
}

tl::expected<PlayHistoryRow, DbError> PlayHistoryRow::from_row(const Row& row) {
  PlayHistoryRow r;
  Decoder d(row);
  d("track_id", r.track_id)("played_at", r.played_at)("watched_ms", r.watched_ms)("completed", r.completed)(
      "context", r.context)("context_id", r.context_id)("title", r.title)("artist", r.artist)("album", r.album)(
      "duration_ms", r.duration_ms);
  return d.finish(std::move(r));
}

// Newest plays come first. The inner joins leave out a play whose track, artist or album row no
// longer exists, so fewer than limit rows does not prove that the history is short.
tl::expected<std::vector<PlayHistoryRow>, DbError> list_history(const pool::Pool& pool, std::string_view user_id,
                                                                std::int64_t limit) {
  return pool.read([&](Connection& c) {
    return c.fetch_all<PlayHistoryRow>(
        "SELECT h.track_id, h.played_at, h.watched_ms, h.completed, h.context, h.context_id, t.title, ar.name AS "
        "artist, al.title AS album, t.duration_ms FROM play_history h JOIN tracks t ON t.id = h.track_id JOIN "
        "artists ar ON ar.id = t.artist_id JOIN albums al ON al.id = t.album_id WHERE h.user_id = ? ORDER BY "
        "h.played_at DESC LIMIT ?",
        user_id, limit);
  });
}

tl::expected<PlaylistRow, DbError> PlaylistRow::from_row(const Row& row) {
  PlaylistRow r;
  Decoder d(row);
  d("id", r.id)("name", r.name)("description", r.description)("kind", r.kind)("created_at", r.created_at)(
      "updated_at", r.updated_at)("items", r.items);
  return d.finish(std::move(r));
}

tl::expected<PlaylistItemRow, DbError> PlaylistItemRow::from_row(const Row& row) {
  PlaylistItemRow r;
  Decoder d(row);
  d("id", r.id)("track_id", r.track_id)("ord", r.ord)("title", r.title)("artist", r.artist)("album", r.album)(
      "duration_ms", r.duration_ms);
  return d.finish(std::move(r));
}

tl::expected<RadioFavoriteRow, DbError> RadioFavoriteRow::from_row(const Row& row) {
  RadioFavoriteRow r;
  Decoder d(row);
  d("station_uuid", r.station_uuid)("name", r.name)("snapshot", r.snapshot)("added_at", r.added_at);
  return d.finish(std::move(r));
}

tl::expected<TopTrackRow, DbError> TopTrackRow::from_row(const Row& row) {
  TopTrackRow r;
  Decoder d(row);
  d("track_id", r.track_id)("title", r.title)("artist", r.artist)("plays", r.plays);
  return d.finish(std::move(r));
}

tl::expected<ListeningSummaryRow, DbError> ListeningSummaryRow::from_row(const Row& row) {
  ListeningSummaryRow r;
  Decoder d(row);
  d("unique_tracks", r.unique_tracks)("first_played_at", r.first_played_at);
  return d.finish(std::move(r));
}

tl::expected<PeriodTotalsRow, DbError> PeriodTotalsRow::from_row(const Row& row) {
  PeriodTotalsRow r;
  Decoder d(row);
  d("last_plays", r.last_plays)("last_ms", r.last_ms)("previous_plays", r.previous_plays)("previous_ms", r.previous_ms);
  return d.finish(std::move(r));
}

tl::expected<MetadataRequestRow, DbError> MetadataRequestRow::from_row(const Row& row) {
  MetadataRequestRow r;
  Decoder d(row);
  d("kind", r.kind)("mbid", r.mbid)("state", r.state)("outcome", r.outcome)("attempts", r.attempts)(
      "last_error", r.last_error)("created_at", r.created_at)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

tl::expected<MetadataResponseRow, DbError> MetadataResponseRow::from_row(const Row& row) {
  MetadataResponseRow r;
  Decoder d(row);
  d("body", r.body)("fetched_at", r.fetched_at);
  return d.finish(std::move(r));
}

tl::expected<TrackFileRow, DbError> TrackFileRow::from_row(const Row& row) {
  TrackFileRow r;
  Decoder d(row);
  d("media_file_id", r.media_file_id)("library_path_id", r.library_path_id)("relative_path", r.relative_path)(
      "track_id", r.track_id);
  return d.finish(std::move(r));
}

// Read by position, so any query whose first two columns are text can fill it, whatever the
// columns are called.
tl::expected<TextPairRow, DbError> TextPairRow::from_row(const Row& row) {
  TextPairRow r;
  if (auto e = row.read_at(0, r.first); !e) return shared_types::forward_error(e);
  if (auto e = row.read_at(1, r.second); !e) return shared_types::forward_error(e);
  return r;
}

// Also by position: the query must select the kind first and the count second.
tl::expected<KindCountRow, DbError> KindCountRow::from_row(const Row& row) {
  KindCountRow r;
  if (auto e = row.read_at(0, r.kind); !e) return shared_types::forward_error(e);
  if (auto e = row.read_at(1, r.count); !e) return shared_types::forward_error(e);
  return r;
}

}  // namespace db::user_data
