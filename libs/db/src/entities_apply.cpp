/*
 * Turns a batch of media files, with their tags already read, into rows for artists, albums,
 * tracks, streams and credits. Each input goes through these in that order, because each step
 * needs the ids the step before it found or made. An ApplyContext shared by the whole batch
 * remembers the rows read or made so far, and holds new tracks, streams and credits back so that
 * they go in many to a statement. A step that deletes or overwrites such rows must therefore write
 * the held ones first. Preferred copies and search documents are settled once, after the last
 * input.
 */
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/counts.hpp"
#include "db/track_order.hpp"

#include <shared_types/id.hpp>
#include <shared_types/name.hpp>
#include <shared_types/text.hpp>

#include "db/entities.hpp"
#include "entity_albums.hpp"
#include "entity_texts.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::entities {

namespace name = shared_types::name;

namespace {

using Text = std::optional<std::string>;

// The view points into the text passed in, so the caller must keep that text alive for as long as
// the view is used.
std::optional<std::string_view> view(const Text& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

using shared_types::text::trim;

// Drops the value type of a failed result, so that a helper returning one type can pass its error
// on from a function returning another.
template <class T>
tl::unexpected<DbError> fail(tl::expected<T, DbError>& r) {
  return shared_types::forward_error(r);
}

// Notes a clash and changes no row: the stored value stays. What `existing` holds depends on the
// kind: for "artist" it is the identifier the row already has, for "artist_pid" and "track_pid"
// the id of the row that holds the incoming identifier.
void conflict(ApplyContext& context, std::string kind, std::string key, std::string existing, std::string incoming) {
  context.summary.conflicts.push_back({std::move(kind), std::move(key), std::move(existing), std::move(incoming)});
}

// The names here must all be among the columns of kTrackColumns, which both track queries select.
// A column added there for the comparison in upsert_track needs its field read here too.
void decode_track(Decoder& d, ApplyContext::KnownTrack& t) {
  d("id", t.id)("pid", t.pid)("artist_id", t.artist_id)("title", t.title)("work", t.work)("movement", t.movement);
  d("track_number", t.track_number)("disc_number", t.disc_number)("track_total", t.track_total);
  d("disc_total", t.disc_total)("duration_ms", t.duration_ms)("movement_number", t.movement_number);
}

// A track found by album and link key, the fallback for tracks that load_known did not read ahead.
struct TrackKeyRow {
  ApplyContext::KnownTrack track;
  static tl::expected<TrackKeyRow, DbError> from_row(const Row& row) {
    TrackKeyRow r;
    Decoder d(row);
    decode_track(d, r.track);
    return d.finish(std::move(r));
  }
};

// A track read ahead by load_known. It carries its own lookup key, since that query goes by track
// id and upsert_track later searches by album and link key.
struct StoredTrackRow {
  ApplyContext::KnownTrack track;
  std::string key;  // album id U+001F link key
  static tl::expected<StoredTrackRow, DbError> from_row(const Row& row) {
    StoredTrackRow r;
    Decoder d(row);
    decode_track(d, r.track);
    d("track_key", r.key);
    return d.finish(std::move(r));
  }
};

// A credit as stored. The source is reduced to one flag when it is put in the context: "tag" means
// this code wrote it and may remove it, anything else is left alone.
struct TrackCreditRow {
  std::string track_id;
  std::string role;
  std::int64_t ord = 0;
  std::string artist_id;
  std::string source;
  static tl::expected<TrackCreditRow, DbError> from_row(const Row& row) {
    TrackCreditRow r;
    Decoder d(row);
    d("track_id", r.track_id)("role", r.role)("ord", r.ord)("artist_id", r.artist_id)("source", r.source);
    return d.finish(std::move(r));
  }
};

// A stream ties a track to a file. The four bounds are NULL where the track is the whole file;
// with a bound set, the track is a part of it, and several tracks can then share one file.
struct StreamRow {
  std::string id;
  std::string track_id;
  std::string media_file_id;
  std::int64_t preferred = 0;
  std::optional<std::int64_t> start_offset_ms, end_offset_ms, start_frame, frames;
  static tl::expected<StreamRow, DbError> from_row(const Row& row) {
    StreamRow r;
    Decoder d(row);
    d("id", r.id)("track_id", r.track_id)("media_file_id", r.media_file_id)("preferred", r.preferred);
    d("start_offset_ms", r.start_offset_ms)("end_offset_ms", r.end_offset_ms)("start_frame", r.start_frame);
    d("frames", r.frames);
    return d.finish(std::move(r));
  }
};

// Artists are found by their folded key, not by name, so two spellings with one key share a row.
constexpr std::string_view kArtistByKey = "SELECT id, name, pid FROM artists WHERE group_key = ?";
constexpr std::string_view kArtistByPid = "SELECT id FROM artists WHERE pid = ?";
// The stored values come along so that a rescan which changes nothing
// touches no index of the track.
constexpr std::string_view kTrackColumns =
    "id, pid, artist_id, title, track_number, disc_number, track_total, disc_total, duration_ms, work, movement, "
    "movement_number";
// The pair of album and link key is what identifies a track here; the same pair, joined by U+001F,
// is the cache key in upsert_track.
const std::string kTrackByKey = "SELECT " + std::string(kTrackColumns) +
                                " FROM tracks WHERE album_id = ? AND link_key = ?";
constexpr std::string_view kTrackByPid = "SELECT id FROM tracks WHERE pid = ?";

// Among the streams whose file is present the best copy wins; an absent
// value counts as 0. A track whose files are all missing gets no preferred
// stream rather than a NULL flag. Each track's copies are ranked once, not
// once per stream (that made a track of 3,000 copies quadratic), and only
// rows whose flag changes are written.
std::string preferred_pass(std::size_t tracks) {
  // The order is bit depth, then sample rate, then bitrate, and the path breaks a tie so that
  // repeated runs choose alike. With copies A (16 bit, 44100, flag 1), B (24 bit, 48000, flag 0)
  // and C (16 bit, 44100, flag 0), B is best: A goes to 0, B to 1, and C is not written. IS yields
  // 0 or 1 even against NULL, so a track without a present file has its flags set to 0.
  return "WITH best(track_id, id) AS MATERIALIZED (SELECT t.id, (SELECT s.id FROM track_streams s JOIN media_files m "
         "ON m.id = s.media_file_id WHERE s.track_id = t.id AND m.missing = 0 ORDER BY COALESCE(m.bit_depth, 0) DESC, "
         "COALESCE(m.sample_rate, 0) DESC, COALESCE(m.bitrate_bps, 0) DESC, m.relative_path LIMIT 1) FROM tracks t "
         "WHERE t.id IN (" +
         placeholders(tracks) +
         ")) UPDATE track_streams SET preferred = (track_streams.id IS best.id) FROM best WHERE "
         "track_streams.track_id = best.track_id AND track_streams.preferred IS NOT (track_streams.id IS best.id)";
}

// A track the batch created that one file plays: its one stream, linked
// preferred, is the best copy unless that file is missing.
std::string lone_stream_pass(std::size_t tracks) {
  // This pass can only clear the flag. It relies on new streams going in with preferred = 1, so a
  // present file needs no write at all.
  return "UPDATE track_streams SET preferred = 0 WHERE track_id IN (" + placeholders(tracks) +
         ") AND preferred IS NOT 0 AND NOT EXISTS (SELECT 1 FROM media_files m WHERE m.id = "
         "track_streams.media_file_id AND m.missing = 0)";
}

// One of the passes above over the tracks, a chunk of ids a statement.
tl::expected<void, DbError> run_pass(Connection& connection, const std::vector<std::string>& tracks,
                                     std::string (*pass)(std::size_t)) {
  // The statement is built for the size of each chunk, so the number of placeholders equals the
  // number of ids bound, also for a shorter last chunk.
  return detail::for_each_chunk(tracks, detail::kIdChunk,
                                [&](const std::vector<std::string>& chunk) -> tl::expected<void, DbError> {
                                  auto u = connection.execute(pass(chunk.size()), chunk);
                                  if (!u) return fail(u);
                                  return {};
                                });
}

// Two absent bounds compare equal, so two whole-file links match. An absent start and a start of 0
// differ, and the link is then written again.
bool same_bounds(const ApplyContext::KnownStream& s, const EntityInput& input) {
  return s.start_offset_ms == input.start_offset_ms && s.end_offset_ms == input.end_offset_ms &&
         s.start_frame == input.start_frame && s.frames == input.frames;
}

// Must agree with the `whole_file` test and the DELETE in link_stream: the three decide together
// which streams a re-tagged file gives up.
bool is_whole_file(const ApplyContext::KnownStream& s) {
  return !s.start_offset_ms && !s.end_offset_ms && !s.start_frame && !s.frames;
}

// Every stream row of the batch's files, read once, with the tracks they
// play and those tracks' credits: most files of a scan have no stream yet
// or exactly the one the batch links again. A file made for the batch has
// none to read.
tl::expected<void, DbError> load_known(Connection& connection, ApplyContext& context,
                                       const std::vector<EntityInput>& inputs) {
  // Besides the rows, the keys of context.streams serve as the set of the batch's files:
  // upsert_track asks it whether a file comes again in this batch. So each file gets an entry,
  // even an empty one.
  std::vector<std::string> ids;
  for (const EntityInput& input : inputs) {
    if (input.file_new) context.new_files.insert(input.media_file_id);
    // One file may bring several inputs, one for each track in it. Only the first emplace
    // succeeds, so its id is asked for once and its streams are not loaded twice.
    if (context.streams.emplace(input.media_file_id, std::vector<ApplyContext::KnownStream>{}).second &&
        !input.file_new)
      ids.push_back(input.media_file_id);
  }
  // Tracks are gathered without duplicates: two copies of one track in the batch would otherwise
  // land its credits in the context twice, if their ids fell in different chunks.
  std::vector<std::string> tracks;
  std::unordered_set<std::string> seen;
  auto streams = detail::for_each_chunk(
      ids, detail::kIdChunk, [&](const std::vector<std::string>& chunk) -> tl::expected<void, DbError> {
        auto rows = connection.fetch_all<StreamRow>(
            "SELECT id, track_id, media_file_id, preferred, start_offset_ms, end_offset_ms, start_frame, frames FROM "
            "track_streams WHERE media_file_id IN (" +
                placeholders(chunk.size()) + ")",
            chunk);
        if (!rows) return fail(rows);
        for (StreamRow& r : *rows) {
          if (seen.insert(r.track_id).second) tracks.push_back(r.track_id);
          context.streams[r.media_file_id].push_back({std::move(r.id), std::move(r.track_id), r.preferred,
                                                      r.start_offset_ms, r.end_offset_ms, r.start_frame, r.frames});
        }
        return {};
      });
  if (!streams) return streams;
  return detail::for_each_chunk(
      tracks, detail::kIdChunk, [&](const std::vector<std::string>& chunk) -> tl::expected<void, DbError> {
        const std::string list = "(" + placeholders(chunk.size()) + ")";
        // char(31) is the same U+001F that upsert_track puts between album id and link key. If one
        // side changed alone, the rows read here would no longer be found.
        auto rows = connection.fetch_all<StoredTrackRow>(
            "SELECT " + std::string(kTrackColumns) +
                ", album_id || char(31) || link_key AS track_key FROM tracks "
                "WHERE id IN " +
                list,
            chunk);
        if (!rows) return fail(rows);
        for (StoredTrackRow& r : *rows) context.stored_tracks.emplace(std::move(r.key), std::move(r.track));
        auto credits = connection.fetch_all<TrackCreditRow>(
            "SELECT track_id, role, ord, artist_id, source FROM track_credits WHERE track_id IN " + list, chunk);
        if (!credits) return fail(credits);
        // An empty entry says that the credits were read and there are none. Without it
        // write_credits would take the track as unknown and query it again.
        for (const std::string& id : chunk) context.credits.emplace(id, std::vector<ApplyContext::KnownCredit>{});
        for (TrackCreditRow& c : *credits) {
          context.credits[c.track_id].push_back({std::move(c.role), c.ord, std::move(c.artist_id), c.source == "tag"});
        }
        return {};
      });
}

// The columns, the 17 places of kTrackRow and the push_values call in upsert_track must keep one
// order. The id must stay first, since write_new_rows takes it from the front of each row.
constexpr std::string_view kInsertTrack =
    "INSERT INTO tracks (id, pid, album_id, artist_id, title, track_number, disc_number, track_total, disc_total, "
    "duration_ms, work, movement, movement_number, link_key, created_at, updated_at, title_key) VALUES ";
constexpr std::string_view kTrackRow = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Ten columns but nine bound values: preferred is the literal 1 in kStreamRow. Each link written
// starts as preferred, and the ranking at the end of the batch clears those that are not the best
// copy.
constexpr std::string_view kInsertStream =
    "INSERT INTO track_streams (id, track_id, media_file_id, preferred, created_at, updated_at, start_offset_ms, "
    "end_offset_ms, start_frame, frames) VALUES ";
constexpr std::string_view kStreamRow = "(?, ?, ?, 1, ?, ?, ?, ?, ?, ?)";
// A pair of track and file that exists keeps its id and creation time; only its bounds, flag and
// update time follow the new input.
constexpr std::string_view kStreamConflict =
    " ON CONFLICT (track_id, media_file_id) DO UPDATE SET preferred = 1, start_offset_ms = "
    "excluded.start_offset_ms, end_offset_ms = excluded.end_offset_ms, start_frame = excluded.start_frame, frames = "
    "excluded.frames, updated_at = excluded.updated_at";
// The source is fixed to 'tag' in kCreditRow, which is what lets a later rescan recognise the row
// as its own.
constexpr std::string_view kInsertCredit = "INSERT INTO track_credits (track_id, artist_id, role, ord, source) VALUES ";
constexpr std::string_view kCreditRow = "(?, ?, ?, ?, 'tag')";
constexpr std::string_view kCreditConflict = " ON CONFLICT (track_id, role, ord) DO NOTHING";

// Writes held rows of one table, up to 200 a statement, in their order.
tl::expected<void, DbError> write_rows(Connection& connection, std::vector<Args>& rows, std::string_view head,
                                       std::string_view row, std::string_view tail) {
  // 450 rows go out as statements of 200, 200 and 50. For tracks a full statement binds 200 × 17 =
  // 3400 values, so a larger chunk or more columns must stay under SQLite's limit on bound
  // parameters.
  constexpr std::size_t kRows = 200;
  for (std::size_t start = 0; start < rows.size(); start += kRows) {
    const std::size_t end = std::min(rows.size(), start + kRows);
    Args args;
    // The values are moved out, so after a failed statement the held rows cannot be written again;
    // the error has to end the batch.
    for (std::size_t i = start; i < end; ++i)
      args.insert(args.end(), std::make_move_iterator(rows[i].begin()), std::make_move_iterator(rows[i].end()));
    const std::string sql = std::string(head) + values_rows(row, end - start) + std::string(tail);
    if (auto r = connection.execute(sql, args); !r) return fail(r);
  }
  rows.clear();
  return {};
}

// The held new rows, parents first.
tl::expected<void, DbError> write_new_rows(Connection& connection, ApplyContext& context) {
  // The counts are told of the ids before the tracks themselves are inserted, and this order is to
  // be kept. The id is the first value of each held row.
  if (!context.new_tracks.empty()) {
    // Noted at once: one trigger body per new track was most of what a first
    // scan's writer spent keeping the counts.
    std::vector<std::string> ids;
    ids.reserve(context.new_tracks.size());
    for (const Args& row : context.new_tracks) ids.push_back(std::get<std::string>(row.front()));
    if (auto r = counts::note_new_tracks(connection, ids); !r) return r;
  }
  if (auto r = write_rows(connection, context.new_tracks, kInsertTrack, kTrackRow, ""); !r) return r;
  context.new_track_pids.clear();
  if (auto r = write_rows(connection, context.new_streams, kInsertStream, kStreamRow, kStreamConflict); !r) return r;
  return write_rows(connection, context.new_credits, kInsertCredit, kCreditRow, kCreditConflict);
}

// A row without an identifier takes the one a file brings unless another
// artist holds it already.
tl::expected<Text, DbError> adopt_artist_pid(Connection& connection, ApplyContext& context, const std::string& key,
                                             const std::string& artist_id, std::string_view given_pid,
                                             std::string_view now) {
  // Asking first turns a clash into a noted conflict instead of two artists with one identifier.
  // The empty text returned then tells the caller that the row still has none; otherwise the
  // result is the identifier now stored.
  auto holder = connection.fetch_optional<std::string>(kArtistByPid, given_pid);
  if (!holder) return fail(holder);
  if (*holder) {
    conflict(context, "artist_pid", key, **holder, std::string(given_pid));
    return Text{};
  }
  auto r = connection.execute("UPDATE artists SET pid = ?, updated_at = ? WHERE id = ?", given_pid, now, artist_id);
  if (!r) return fail(r);
  return Text(std::string(given_pid));
}

}  // namespace

// Finds or makes the artist of a group key: first in the batch's cache, then in the table, else as
// a new row. An artist row is written at once and not held, so the identifier lookups of later
// inputs see it. An identifier already stored is not replaced by a different one; the difference
// is noted as a conflict.
tl::expected<std::string, DbError> upsert_artist(Connection& connection, ApplyContext& context,
                                                 std::optional<std::string_view> given_name,
                                                 std::optional<std::string_view> given_pid, std::string_view group_key,
                                                 std::string_view now, bool spelling_follows) {
  const std::string key(group_key);
  // A hit can still fill in a missing identifier, but it no longer looks at the name: within a
  // batch the first input of an artist decides the spelling.
  if (auto hit = context.artists.find(key); hit != context.artists.end()) {
    ApplyContext::CachedArtist& cached = hit->second;
    if (cached.pid && given_pid && *cached.pid != *given_pid) {
      conflict(context, "artist", key, *cached.pid, std::string(*given_pid));
    } else if (!cached.pid && given_pid) {
      auto adopted = adopt_artist_pid(connection, context, key, cached.id, *given_pid, now);
      if (!adopted) return fail(adopted);
      cached.pid = std::move(*adopted);
    }
    return cached.id;
  }

  auto found = connection.fetch_optional<ArtistKeyRow>(kArtistByKey, key);
  if (!found) return fail(found);

  // Who already holds an identifier, if anyone.
  auto holder_of = [&](std::string_view pid) { return connection.fetch_optional<std::string>(kArtistByPid, pid); };

  // The row exists. `resolved` ends as the identifier it has after this input, and is what the
  // cache keeps for the rest of the batch.
  if (*found) {
    ArtistKeyRow& row = **found;
    Text resolved;
    if (row.pid) {
      if (given_pid && *given_pid != *row.pid) conflict(context, "artist", key, *row.pid, std::string(*given_pid));
      resolved = row.pid;
    } else if (given_pid) {
      auto adopted = adopt_artist_pid(connection, context, key, row.id, *given_pid, now);
      if (!adopted) return fail(adopted);
      resolved = std::move(*adopted);
    }
    // A corrected spelling of the same name shows once the files say it.
    if (!name::is_placeholder_key(key) && given_name && !given_name->empty() &&
        (!row.name || (spelling_follows && *row.name != *given_name))) {
      // A missing name is filled in by any caller, but a differing one is replaced only with
      // `spelling_follows`. The track and album artist calls pass it; the names split out of
      // featured, composer and similar tags leave it at its default.
      auto r = connection.execute("UPDATE artists SET name = ?, updated_at = ? WHERE id = ?", given_name, now, row.id);
      if (!r) return fail(r);
      // Existing artists are listed only when their name changed, new ones in artist_ids further
      // down. An artist that was merely found again is on neither list and asks for no search
      // refresh of its own.
      context.search.changed_artist_ids.push_back(row.id);
      row.name = std::string(*given_name);
    }
    // Kept from the updated row, so that the search refresh at the end sees the new name.
    context.artist_texts[row.id] = {row.name, key};
    context.artists[key] = {row.id, resolved};
    return row.id;
  }

  std::string id = shared_types::new_id("ar");
  Text pid;
  // The artist is created even if its identifier belongs to another row; it then starts without
  // one and the conflict is noted.
  if (given_pid) {
    auto holder = holder_of(*given_pid);
    if (!holder) return fail(holder);
    if (*holder)
      conflict(context, "artist_pid", key, **holder, std::string(*given_pid));
    else
      pid = std::string(*given_pid);
  }
  // A placeholder key stands for no real artist, so the name is stored as NULL and not as whatever
  // text led to that key.
  std::optional<std::string_view> stored_name = name::is_placeholder_key(key) ? std::nullopt : given_name;
  auto r = connection.execute(
      "INSERT INTO artists (id, name, group_key, pid, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)", id,
      stored_name, key, pid, now, now);
  if (!r) return fail(r);
  ++context.summary.artists_created;
  context.search.artist_ids.push_back(id);
  context.artist_texts[id] = {stored_name ? Text(std::string(*stored_name)) : Text{}, key};
  context.artists[key] = {id, pid};
  return id;
}

// The first rule that fits decides: a key from the path, then the number, then the title, then the
// file itself. Track 3 without a disc number gives "d1t3", track 11 of disc 2 gives "d2t11". The
// first letter keeps the kinds apart, and upsert_track reads it to decide whether a title may
// split the key. The keys are stored with the tracks, so a changed format would no longer match
// existing rows.
std::string link_key(const EntityInput& input) {
  if (input.path_link_key) return *input.path_link_key;
  const EntityTags& tags = input.tags;
  if (tags.track_number)
    return "d" + std::to_string(tags.disc_number.value_or(1)) + "t" + std::to_string(*tags.track_number);
  std::string folded = name::fold(view(tags.title));
  if (!folded.empty()) return "t" + folded;
  return "x" + input.file_pid;
}

// Gathers the folded names and keys that several steps need, so that they are worked out once for
// an input. The album artist key stays unset for a missing or blank tag, which apply_input takes
// as "no album artist".
InputNames input_names(const EntityInput& input) {
  const EntityTags& tags = input.tags;
  InputNames n;
  if (tags.artist) n.credits = name::split_credits(*tags.artist);
  n.artist_key = name::artist_group_key(n.credits.main);
  if (tags.album_artist && !trim(*tags.album_artist).empty())
    n.album_artist_key = name::artist_group_key(*tags.album_artist);
  n.album_title_key = name::album_group_key(view(tags.album));
  n.link_key = link_key(input);
  n.title_fold = name::fold(view(tags.title));
  return n;
}

const InputNames& names_of(ApplyContext& context, const EntityInput& input) {
  // Names that came with the input win. Otherwise they are computed at first use and cached under
  // the input's address, so the inputs must not move or be destroyed while the context is in use.
  if (input.names) return *input.names;
  auto [at, fresh] = context.input_names.try_emplace(&input);
  if (fresh) at->second = input_names(input);
  return at->second;
}

// Finds or makes the track an input plays on its album. It settles the key first, splitting it
// where titles disagree, then the identifier, and writes the row last. A second input that leads
// to the same key gets the cached id and does not touch the row again.
tl::expected<std::string, DbError> upsert_track(Connection& connection, ApplyContext& context,
                                                std::string_view album_id, std::string_view artist_id,
                                                const EntityInput& input, std::string_view now) {
  const EntityTags& tags = input.tags;
  const InputNames& names = names_of(context, input);
  std::string key = names.link_key;
  // A number or a place names a track only as long as the titles agree: a
  // track that another file plays under another title is another recording
  // ("01 Song", "01 Song (Demo)"), which gets the key with its title added.
  // The file that held the key first keeps it, so rescans find the same rows.
  const std::string& title_fold = names.title_fold;
  // Only numbered keys and keys with the prefix 'f' can be split; the latter can come only from
  // path_link_key. A 't' key already holds the title and an 'x' key belongs to one file. Without a
  // title there is nothing to add.
  bool splittable = !title_fold.empty() && (key.front() == 'd' || key.front() == 'f');
  // A stored track without a title does not count as another title, so a file that has one fills
  // it in rather than making a second track.
  auto other_title = [&](const Text& title) {
    const std::string fold = name::fold(view(title));
    return !fold.empty() && fold != title_fold;
  };
  // A file that already plays the stored track keeps it under its new title: that is a retag, not
  // another recording.
  auto played_here = [&](const std::string& track_id) {
    auto known = context.streams.find(input.media_file_id);
    return known != context.streams.end() &&
           std::any_of(known->second.begin(), known->second.end(),
                       [&](const ApplyContext::KnownStream& s) { return s.track_id == track_id; });
  };
  // Key "d1t3" with the folded title "song" becomes "d1t3", U+001F, "tsong". Clearing `splittable`
  // makes sure this happens once.
  auto split = [&] {
    key += '\x1f';
    key += 't';
    key += title_fold;
    splittable = false;
  };
  std::string cache_key;
  std::optional<ApplyContext::KnownTrack> stored;
  // Runs at most twice: the second round has the split key and `splittable` off, so it returns the
  // cached track or leaves the loop.
  for (;;) {
    cache_key = std::string(album_id) + '\x1f' + key;
    if (auto hit = context.tracks.find(cache_key); hit != context.tracks.end()) {
      auto title = context.track_titles.find(hit->second);
      // Two files of the batch with one number but different titles part here, without a query:
      // the first has the plain key, the later one goes round again with its title added.
      if (splittable && title != context.track_titles.end() && !title->second.empty() && title->second != title_fold) {
        split();
        continue;
      }
      return hit->second;
    }

    // Every track of an album this batch created is in the cache already.
    bool of_batch = false;
    // The row is taken out of the context, since after this input context.tracks answers for the
    // key. If the file turns out not to get this track, it has to be put back.
    if (auto known = context.stored_tracks.find(cache_key); known != context.stored_tracks.end()) {
      stored = std::move(known->second);
      context.stored_tracks.erase(known);
      of_batch = true;
    } else if (!context.new_albums.contains(std::string(album_id))) {
      auto found = connection.fetch_optional<TrackKeyRow>(kTrackByKey, album_id, key);
      if (!found) return fail(found);
      if (*found) stored = std::move((*found)->track);
    }
    // The stored row is settled if the key cannot be split, no row exists, the titles agree, or
    // this file already plays it. Otherwise the checks below decide between taking the track over
    // and splitting.
    if (!splittable || !stored || !other_title(stored->title) || played_here(stored->id)) break;
    // The track stays another file's while that file still names it: one
    // of the batch with this key and the track's title, or one the batch
    // does not bring again. Otherwise the titles moved (two files swapped
    // numbers, or a file was replaced) and this file takes the track.
    bool claimed = false;
    if (input.album_folder) {
      const std::string stored_fold = name::fold(view(stored->title));
      auto rivals = context.batch_links.find(*input.album_folder + '\x1f' + key);
      // Say "d1t1" is stored as "Song" and this file says "Demo". If another file of the same
      // folder in this batch has "d1t1" and "Song", the track is left to it and this file gets the
      // key with its title.
      claimed = rivals != context.batch_links.end() &&
                std::any_of(rivals->second.begin(), rivals->second.end(), [&](const auto& rival) {
                  return rival.first != input.media_file_id && rival.second == stored_fold;
                });
    }
    if (!claimed) {
      auto others = connection.fetch_all<std::string>(
          "SELECT s.media_file_id FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE "
          "s.track_id = ? AND s.media_file_id <> ? AND +m.missing = 0",
          stored->id, input.media_file_id);
      if (!others) return fail(others);
      // A present file outside the batch has not changed its mind about the track, so it keeps it.
      // Files that are in the batch speak through their own tags in the check before this one.
      claimed = std::any_of(others->begin(), others->end(),
                            [&](const std::string& file) { return !context.streams.contains(file); });
    }
    if (!claimed) break;
    // The file with the matching title still has to find this row when its turn comes. It must go
    // back before split() runs, as `cache_key` still names the plain key here.
    if (of_batch) context.stored_tracks.emplace(cache_key, std::move(*stored));
    // Without the reset the next round could leave the loop with the emptied row and update the
    // wrong track.
    stored.reset();
    split();
  }
  const bool is_new = !stored;
  std::string id = is_new ? shared_types::new_id("tr") : stored->id;
  Text pid = is_new ? Text{} : stored->pid;

  // A stored identifier is kept as it is; the tag is looked at only for a track that has none.
  if (!pid && tags.track_mbid) {
    std::optional<std::string> holder;
    // Held tracks are not in the table yet, so a query alone would miss one of this batch and let
    // two tracks carry the same identifier.
    if (auto held = context.new_track_pids.find(*tags.track_mbid); held != context.new_track_pids.end()) {
      holder = held->second;
    } else {
      auto found = connection.fetch_optional<std::string>(kTrackByPid, *tags.track_mbid);
      if (!found) return fail(found);
      holder = std::move(*found);
    }
    if (holder) {
      // The track is kept, but without the identifier. The claim is only noted here, because its
      // own row may still be held; apply_media_file writes the claims after the held rows.
      conflict(context, "track_pid", std::string(album_id) + ":" + key, *holder, *tags.track_mbid);
      context.recording_claims.emplace_back(*holder, id);
    } else
      pid = tags.track_mbid;
  }

  // Starts out as a success with 0, so the branches that run no statement pass the check below.
  tl::expected<std::int64_t, DbError> r;
  if (is_new) {
    Args row;
    row.reserve(17);
    push_values(row, id, nullable(pid), std::string(album_id), std::string(artist_id), nullable(tags.title),
                nullable(tags.track_number), nullable(tags.disc_number), nullable(tags.track_total),
                nullable(tags.disc_total), nullable(input.duration_ms), nullable(tags.work), nullable(tags.movement),
                nullable(tags.movement_number), key, std::string(now), std::string(now),
                track_order::title_key(view(tags.title)));
    if (context.batch_writes) {
      // Must go with the held row: until write_new_rows runs, this entry is the only trace of who
      // holds the identifier.
      if (pid) context.new_track_pids.emplace(*pid, id);
      context.new_tracks.push_back(std::move(row));
    } else {
      r = connection.execute(std::string(kInsertTrack) + std::string(kTrackRow), row);
    }
    // A new track has no credits, and the empty entry spares write_credits the query. The empty
    // file list below it is filled by link_stream and marks the track as created by this batch.
    context.credits.emplace(id, std::vector<ApplyContext::KnownCredit>{});
    context.track_texts[id] = {std::string(album_id), std::string(artist_id), tags.title, tags.work, tags.movement};
    context.new_track_files.emplace(id, std::vector<std::string>{});
  } else if (stored->artist_id == artist_id && stored->title == tags.title &&
             stored->track_number == tags.track_number && stored->disc_number == tags.disc_number &&
             stored->track_total == tags.track_total && stored->disc_total == tags.disc_total &&
             stored->duration_ms == input.duration_ms && stored->work == tags.work &&
             stored->movement == tags.movement && stored->movement_number == tags.movement_number &&
             stored->pid == pid) {
    // Nothing but the time would move: a batch leaves the row as it is.
    if (!context.batch_writes) r = connection.execute("UPDATE tracks SET updated_at = ? WHERE id = ?", now, id);
  } else {
    // The track follows the file applied last, NULLs included.
    r = connection.execute(
        "UPDATE tracks SET artist_id = ?, title = ?, track_number = ?, disc_number = ?, track_total = ?, "
        "disc_total = ?, duration_ms = ?, work = ?, movement = ?, movement_number = ?, pid = ?, updated_at = ?, "
        "title_key = ? WHERE id = ?",
        artist_id, tags.title, tags.track_number, tags.disc_number, tags.track_total, tags.disc_total,
        input.duration_ms, tags.work, tags.movement, tags.movement_number, pid, now,
        track_order::title_key(view(tags.title)), id);
  }
  if (!r) return fail(r);
  if (is_new) ++context.summary.tracks_created;

  // Listed even when the row did not change. From here on, later inputs with this key are answered
  // by the cache, and track_titles is what their titles are compared with.
  context.search.track_ids.push_back(id);
  context.tracks[cache_key] = id;
  context.track_titles[id] = title_fold;
  return id;
}

// Ties a file to its track, first taking a whole file away from another track it played before.
// The context's list of the file's streams is changed along with the table, since later inputs of
// the same file decide by that list. Tracks whose best copy may have changed are queued for the
// ranking.
tl::expected<void, DbError> link_stream(Connection& connection, ApplyContext& context, std::string_view track_id,
                                        const EntityInput& input, std::string_view now) {
  const bool whole_file = !input.start_offset_ms && !input.end_offset_ms && !input.start_frame && !input.frames;
  auto known = context.streams.find(input.media_file_id);
  std::vector<ApplyContext::KnownStream>* rows = known == context.streams.end() ? nullptr : &known->second;
  // Without a list for this file nothing is known of its streams, so the DELETE has to be tried.
  // With a list, the usual file that stays on its track skips the statement.
  const bool others = !rows || std::any_of(rows->begin(), rows->end(), [&](const ApplyContext::KnownStream& s) {
    return s.track_id != track_id && is_whole_file(s);
  });
  if (whole_file && others) {
    // The stream to be removed may itself still be held, when two inputs of one file lead to
    // different tracks. Deleting first would miss it, and the later insert would bring it back.
    if (auto w = write_new_rows(connection, context); !w) return w;
    // A file re-tagged onto another track moves with its tags; virtual
    // tracks of the same file keep their streams.
    // The track that lost the stream may have lost its preferred copy: it
    // joins the preferred pass of the batch.
    auto left = connection.fetch_all<std::string>(
        "DELETE FROM track_streams WHERE media_file_id = ?1 AND track_id <> ?2 AND start_offset_ms IS NULL AND "
        "end_offset_ms IS NULL AND start_frame IS NULL AND frames IS NULL RETURNING track_id",
        input.media_file_id, track_id);
    if (!left) return fail(left);
    for (std::string& other : *left) {
      // `preferred_seen` keeps a track from being queued twice, however many of its files come up.
      if (context.preferred_seen.insert(other).second) context.preferred.push_back(std::move(other));
    }
    if (rows) {
      // The same condition as in the DELETE, so that memory and table agree on what is left.
      std::erase_if(*rows,
                    [&](const ApplyContext::KnownStream& s) { return s.track_id != track_id && is_whole_file(s); });
    }
  }
  ApplyContext::KnownStream* pair = nullptr;
  if (rows) {
    for (auto& s : *rows) {
      if (s.track_id == track_id) pair = &s;
    }
  }
  tl::expected<std::int64_t, DbError> r;
  // A link whose flag is 0 does not count as the same even with equal bounds. It is written again
  // with 1 and its track is queued, and the ranking then gives the flag back to the best copy. So
  // a track with several copies is ranked again when a lesser one comes in a batch.
  const bool same_link = pair && pair->preferred == 1 && same_bounds(*pair, input);
  // The best copy of a track is decided by its streams and their files; a
  // link and a file that both stayed as they were cannot change it.
  if (!same_link || !input.file_unchanged) {
    std::string track(track_id);
    if (context.preferred_seen.insert(track).second) context.preferred.push_back(std::move(track));
  }
  // Counts the different files of a track this batch created; several inputs of one file count as
  // one. apply_media_file uses the count to skip the ranking where there is a single copy.
  if (auto created = context.new_track_files.find(std::string(track_id)); created != context.new_track_files.end()) {
    std::vector<std::string>& files = created->second;
    if (std::find(files.begin(), files.end(), input.media_file_id) == files.end()) files.push_back(input.media_file_id);
  }
  if (same_link) {
    // The link would only move the time: a batch leaves the row as it is.
    if (!context.batch_writes)
      r = connection.execute("UPDATE track_streams SET updated_at = ? WHERE id = ?", now, pair->id);
  } else {
    std::string id = shared_types::new_id("ts");
    Args row;
    row.reserve(9);
    push_values(row, id, std::string(track_id), input.media_file_id, std::string(now), std::string(now),
                nullable(input.start_offset_ms), nullable(input.end_offset_ms), nullable(input.start_frame),
                nullable(input.frames));
    // Only a pair known to be new may wait. If the pair exists it could be among the held rows,
    // and if nothing is known of the file it could be in the table; both cases take the direct way
    // below.
    if (context.batch_writes && rows && !pair) {
      // A new pair: nothing of the batch reads it before the held rows go in.
      context.new_streams.push_back(std::move(row));
    } else {
      // The stream refers to its track, which may still be held, so the held rows go in before it.
      if (auto w = write_new_rows(connection, context); !w) return w;
      r = connection.execute(std::string(kInsertStream) + std::string(kStreamRow) + std::string(kStreamConflict), row);
    }
    if (rows && !pair) {
      rows->push_back({std::move(id), std::string(track_id), 1, {}, {}, {}, {}});
      // Taken again from the vector, as push_back may have moved its elements. The bounds it was
      // given are empty and are filled in just below.
      pair = &rows->back();
    }
    if (pair) {
      pair->preferred = 1;
      pair->start_offset_ms = input.start_offset_ms;
      pair->end_offset_ms = input.end_offset_ms;
      pair->start_frame = input.start_frame;
      pair->frames = input.frames;
    }
  }
  if (!r) return fail(r);
  // Counts the inputs linked, including those whose link was already right, and not the rows
  // written.
  ++context.summary.streams_linked;
  return {};
}

tl::expected<void, DbError> rank_streams(Connection& connection, const std::vector<std::string>& track_ids) {
  // The batch's ranking for callers outside it. The ids may repeat and the tracks may be old or
  // new, as the pass works from the stored streams alone; held rows have to be written before it.
  return run_pass(connection, track_ids, preferred_pass);
}

tl::expected<void, DbError> insert_credit(Connection& connection, std::string_view track_id, std::string_view artist_id,
                                          std::string_view role, std::int64_t ord) {
  // A position that is taken stays with its present credit, and the call still reports success.
  // write_credits therefore chooses free positions before it comes here.
  auto r = connection.execute(
      "INSERT INTO track_credits (track_id, artist_id, role, ord, source) VALUES (?, ?, ?, ?, 'tag') "
      "ON CONFLICT (track_id, role, ord) DO NOTHING",
      track_id, artist_id, role, ord);
  if (!r) return fail(r);
  return {};
}

// Works out the credits the tags ask for, compares them with the known ones and writes only the
// difference. `current` refers to the list in the context and is replaced at the end, so another
// input for the same track is compared with what this one left.
tl::expected<void, DbError> write_credits(Connection& connection, ApplyContext& context, std::string_view track_id,
                                          std::string_view track_artist_id,
                                          const std::optional<std::string>& album_artist_id,
                                          const std::vector<std::string>& featured, const EntityTags& tags,
                                          std::string_view now) {
  using Credit = ApplyContext::KnownCredit;
  auto known = context.credits.find(std::string(track_id));
  if (known == context.credits.end()) {
    auto stored = connection.fetch_all<TrackCreditRow>(
        "SELECT track_id, role, ord, artist_id, source FROM track_credits WHERE track_id = ?", track_id);
    if (!stored) return fail(stored);
    std::vector<Credit> rows;
    rows.reserve(stored->size());
    for (TrackCreditRow& c : *stored)
      rows.push_back({std::move(c.role), c.ord, std::move(c.artist_id), c.source == "tag"});
    known = context.credits.emplace(std::string(track_id), std::move(rows)).first;
  }
  std::vector<Credit>& current = known->second;

  // Only our own credits are rewritten: a user's or an outside source's
  // credits survive every rescan. Positions they hold are passed over, so
  // that no tag credit is dropped on their key: the tag credits of a role
  // take the free positions in their order.
  std::unordered_set<std::string> taken;
  // Only positions of credits from other sources block. Our own do not, as they are compared with
  // the new list and removed where they differ.
  for (const Credit& c : current) {
    if (!c.tag) taken.insert(c.role + '\x1f' + std::to_string(c.ord));
  }
  std::vector<Credit> wanted;
  std::unordered_map<std::string_view, std::int64_t> next_free;
  // Each role counts from 0 on its own. If a user's credit holds "feat" at 0, two featured artists
  // from the tags get 1 and 2.
  auto add_credit = [&](std::string_view artist_id, std::string_view role) {
    std::int64_t& ord = next_free[role];
    if (!taken.empty()) {
      while (taken.contains(std::string(role) + '\x1f' + std::to_string(ord))) ++ord;
    }
    wanted.push_back({std::string(role), ord++, std::string(artist_id), true});
  };
  add_credit(track_artist_id, "artist");
  // An album artist that was only inferred for a compilation does not arrive here, so the track
  // gets no such credit.
  if (album_artist_id) add_credit(*album_artist_id, "album_artist");

  auto credit_names = [&](const std::vector<std::string>& names, std::string_view role) -> tl::expected<void, DbError> {
    for (const std::string& credited : names) {
      // These names come without an identifier. The artist is looked up or made like any other, so
      // a featured singer with albums of their own is the same row.
      auto artist = upsert_artist(connection, context, std::string_view(credited), std::nullopt,
                                  name::artist_group_key(credited), now);
      if (!artist) return fail(artist);
      add_credit(*artist, role);
    }
    return {};
  };

  if (auto r = credit_names(featured, "feat"); !r) return r;
  // The pairs hold pointers to the optional tags: one star tests whether the tag is there, two
  // read its text.
  for (auto [tag, role] : {std::pair{&tags.composer, "composer"}, std::pair{&tags.conductor, "conductor"},
                           std::pair{&tags.lyricist, "lyricist"}}) {
    if (!*tag) continue;
    if (auto r = credit_names(name::split_values(**tag), role); !r) return r;
  }

  // Only the difference is written: a rescan of unchanged tags runs no
  // statement here beyond the read.
  auto same = [](const Credit& a, const Credit& b) {
    return a.tag == b.tag && a.ord == b.ord && a.role == b.role && a.artist_id == b.artist_id;
  };
  // Removal comes before insertion because both use the key of track, role and position. If "feat"
  // 0 changes from X to Y, inserting Y first would meet X's row, do nothing, and leave the
  // position empty once X is deleted.
  for (const Credit& c : current) {
    if (!c.tag || std::any_of(wanted.begin(), wanted.end(), [&](const Credit& w) { return same(c, w); })) continue;
    // The credit to remove may be one this batch still holds. Written afterwards, it would return
    // after its own deletion.
    if (auto w = write_new_rows(connection, context); !w) return w;
    if (auto r = connection.execute(
            "DELETE FROM track_credits WHERE track_id = ? AND role = ? AND ord = ? AND source = 'tag'", track_id,
            c.role, c.ord);
        !r)
      return fail(r);
  }
  for (const Credit& w : wanted) {
    if (std::any_of(current.begin(), current.end(), [&](const Credit& c) { return same(c, w); })) continue;
    if (context.batch_writes) {
      context.new_credits.push_back({std::string(track_id), w.artist_id, w.role, w.ord});
      continue;
    }
    if (auto r = insert_credit(connection, track_id, w.artist_id, w.role, w.ord); !r) return r;
  }
  // What remains are the credits of other sources; with the wanted ones added, the list matches
  // the table plus the held rows.
  std::erase_if(current, [](const Credit& c) { return c.tag; });
  current.insert(current.end(), wanted.begin(), wanted.end());
  return {};
}

// Carries one input through all steps. An error returns at once and leaves the context half
// filled, so the batch cannot go on with it.
tl::expected<void, DbError> apply_input(Connection& connection, const EntityInput& input, std::string_view now,
                                        ApplyContext& context) {
  const EntityTags& tags = input.tags;

  const InputNames& names = names_of(context, input);
  const name::Credits& credits = names.credits;
  const std::string& track_artist_key = names.artist_key;
  auto track_artist = upsert_artist(connection, context, std::string_view(credits.main), view(tags.artist_mbid),
                                    track_artist_key, now, true);
  if (!track_artist) return fail(track_artist);

  // Two values on purpose: `credited_to` becomes the artist of the album row, `album_artist`
  // becomes a credit on the track. They are equal when the tag is there and differ only for a
  // compilation without one.
  std::optional<std::string> album_artist;
  std::string album_artist_key;
  // Without an album artist tag a compilation is credited to the
  // various-artists row; the tracks get no album artist credit of it.
  std::optional<std::string> credited_to;
  if (names.album_artist_key) {
    album_artist_key = *names.album_artist_key;
    auto a = upsert_artist(connection, context, view(tags.album_artist), view(tags.album_artist_mbid), album_artist_key,
                           now, true);
    if (!a) return fail(a);
    album_artist = std::move(*a);
    credited_to = album_artist;
  } else {
    // The tag's own flag is enough; the folder is looked at only without it, which may cost a
    // query.
    auto various = tags.compilation;
    if (!various) {
      auto folder = various_folder(connection, context, input);
      if (!folder) return fail(folder);
      various = *folder;
    }
    // Without an album artist the track artist takes the place in the album's key, so a title by
    // two artists makes two albums unless the folder counts as a compilation.
    album_artist_key = various ? "various-artists" : track_artist_key;
    if (various) {
      // No name is given, so a name already stored for this row stays, and a new row starts with
      // none.
      auto a = upsert_artist(connection, context, std::nullopt, std::nullopt, album_artist_key, now);
      if (!a) return fail(a);
      credited_to = std::move(*a);
    }
  }

  auto album = album_of_input(connection, context, album_artist_key, credited_to, input, now);
  if (!album) return fail(album);
  auto track = upsert_track(connection, context, *album, *track_artist, input, now);
  if (!track) return fail(track);
  if (auto r = link_stream(connection, context, *track, input, now); !r) return r;
  return write_credits(connection, context, *track, *track_artist, album_artist, credits.featured, tags, now);
}

tl::expected<ApplySummary, DbError> apply_media_file(Connection& connection, const std::vector<EntityInput>& inputs,
                                                     std::string_view now, search::HeldDocs* held_docs) {
  return detail::atomically(connection, [&]() -> tl::expected<ApplySummary, DbError> {
    ApplyContext context;
    // Set before the first input: from here on new rows are held, and rows whose only change would
    // be their time are left alone.
    context.batch_writes = true;
    if (auto r = load_known(connection, context, inputs); !r) return shared_types::forward_error(r);
    // Has to see the inputs as a whole before the first is applied, because album splits,
    // compilations and rival titles depend on what the other files of the batch say.
    note_releases(context, inputs);
    for (const EntityInput& input : inputs) {
      if (auto r = apply_input(connection, input, now, context); !r) return shared_types::forward_error(r);
    }
    // Writes what is still held. The claims, the ranking and the search refresh below follow it,
    // so that the new tracks and streams are in the tables when they run.
    if (auto r = write_new_rows(connection, context); !r) return shared_types::forward_error(r);
    for (const auto& [holder, claimant] : context.recording_claims) {
      if (auto r = connection.execute("INSERT INTO track_losses (track_id, claimant_id) VALUES (?, ?)", holder,
                                      claimant);
          !r)
        return shared_types::forward_error(r);
    }
    // A track the batch created that one new file plays has nothing to rank.
    std::vector<std::string> ranked, lone;
    for (std::string& track : context.preferred) {
      auto created = context.new_track_files.find(track);
      // Old tracks, and new ones with several files, need the full ranking. A new track with one
      // file that was already known gets just the check for a missing file, and one whose only
      // file is new gets no pass.
      if (created == context.new_track_files.end() || created->second.size() != 1) {
        ranked.push_back(std::move(track));
      } else if (!context.new_files.contains(created->second.front())) {
        lone.push_back(std::move(track));
      }
    }
    if (auto r = run_pass(connection, ranked, preferred_pass); !r) return shared_types::forward_error(r);
    if (auto r = run_pass(connection, lone, lone_stream_pass); !r) return shared_types::forward_error(r);
    const auto& lists = context.search;
    // A batch that touched no artist, album or track, such as an empty one, skips the refresh.
    if (!(lists.artist_ids.empty() && lists.album_ids.empty() && lists.track_ids.empty() &&
          lists.changed_artist_ids.empty() && lists.changed_album_ids.empty())) {
      if (auto r = search::refresh_docs(connection, context.search, now, known_docs(context), held_docs); !r)
        return shared_types::forward_error(r);
    }
    // The summary is a member of the context, which a plain return would copy.
    return std::move(context.summary);
  });
}

}  // namespace db::entities
