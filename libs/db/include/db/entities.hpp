#pragma once

// The catalogue layer over media_files: the scan's apply step (artists,
// albums, tracks, streams, credits), the prune of orphaned entities and the
// single-entity readers.
//
// Matching on a rescan goes by keys recomputed from the tags (artist and
// album group_key, the track's link_key within its album); MusicBrainz ids
// are stored but never decide the row and never move between rows.
// Mutations run on the writer's connection; readers on the read pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include <shared_types/name.hpp>

#include "db/connection.hpp"
#include "db/entity_rows.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/read_scope.hpp"
#include "db/search.hpp"

namespace db::entities {

// The tag values of one file, taken unchanged (never trimmed unless said).
struct EntityTags {
  std::optional<std::int64_t> track_number;
  std::optional<std::int64_t> track_total;
  std::optional<std::int64_t> disc_number;
  std::optional<std::int64_t> disc_total;
  std::optional<std::int64_t> movement_number;
  std::optional<std::string> title;
  std::optional<std::string> artist;  // credit text, split into artist and featured
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::string> genre;
  std::optional<std::string> label;
  std::optional<std::string> catalog_number;
  std::optional<std::string> release_date;
  std::optional<std::string> original_date;
  std::optional<std::string> composer;  // several names separated by ';'
  std::optional<std::string> conductor;
  std::optional<std::string> lyricist;
  std::optional<std::string> work;
  std::optional<std::string> movement;
  std::optional<std::string> track_mbid;
  std::optional<std::string> artist_mbid;
  std::optional<std::string> album_artist_mbid;
  std::optional<std::string> release_group_mbid;
  bool compilation = false;
};

// What the apply folds out of an input's tags, once: the caller may fold
// it ahead (prepare_names), on a thread of its own, else the batch does as
// it first meets the input.
struct InputNames {
  shared_types::name::Credits credits;          // the artist tag split, empty without one
  std::string artist_key;                       // group key of the credits' main name
  std::optional<std::string> album_artist_key;  // of an album artist tag not blank
  std::string album_title_key;                  // album_group_key of the album tag
  std::string link_key;                         // link_key of the input
  std::string title_fold;                       // the folded title
};

// One probed file, or one virtual track of an image file. A stream whose
// four bounds are all absent covers the whole file.
struct EntityInput {
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> start_offset_ms;  // CUE tracks, milliseconds
  std::optional<std::int64_t> end_offset_ms;
  std::optional<std::int64_t> start_frame;  // SACD tracks, frames of 1/75 s
  std::optional<std::int64_t> frames;
  EntityTags tags;
  std::string media_file_id;  // the media_files row must exist
  std::string file_pid;
  // The track's key within its album where the tags do not name it and the
  // caller names it by the file's place instead; unset, link_key below
  // derives it from the tags.
  std::optional<std::string> path_link_key;
  // The folder of the file's album under its library path (the file's own,
  // or the one above a disc folder; "" at the top). Unset, as for virtual
  // tracks, no release or compilation is told apart by place.
  std::optional<std::string> album_folder;
  // The media row already held what the probe gave: the file's side of the
  // track's best copy did not change.
  bool file_unchanged = false;
  // The media row was made for this batch and is not missing: no stream
  // plays the file yet, and a track it alone plays prefers its stream.
  bool file_new = false;
  // Folded by prepare_names; the tags above must not change after.
  std::optional<InputNames> names;
};

// An identifier clash resolved by keeping what is stored.
struct EntityConflict {
  std::string kind;      // "artist", "artist_pid" or "track_pid"
  std::string key;       // artist group key, or album id ":" link key
  std::string existing;  // stored identifier ("artist"), or the id holding it
  std::string incoming;  // the identifier the file brought
};

struct ApplySummary {
  std::vector<EntityConflict> conflicts;  // in the order they arose
  std::uint64_t artists_created = 0;
  std::uint64_t albums_created = 0;
  std::uint64_t tracks_created = 0;
  std::uint64_t streams_linked = 0;  // one per input
};

// Working state of one batch; nothing of it outlives the batch.
struct ApplyContext {
  struct CachedArtist {
    std::string id;
    std::optional<std::string> pid;  // as resolved in this batch
  };
  std::unordered_map<std::string, CachedArtist> artists;  // by group key
  std::unordered_map<std::string, std::string> albums;    // group key -> id
  std::unordered_map<std::string, std::string> tracks;    // album id U+001F link key -> id
  std::vector<std::string> preferred;                     // tracks that got a stream, first reach order
  std::unordered_set<std::string> preferred_seen;
  search::SearchRefresh search;
  ApplySummary summary;

  // What the batch knows for certain of rows it read or wrote itself, so
  // that a statement it proves a no-op is skipped. Absent keys mean "not
  // known": the statement runs as it always did.
  std::unordered_set<std::string> new_albums;  // created here: every track of them is in `tracks`
  struct KnownStream {
    std::string id;
    std::string track_id;
    std::int64_t preferred = 0;
    std::optional<std::int64_t> start_offset_ms, end_offset_ms, start_frame, frames;
  };
  // By media file id: every stream row of that file as stored now.
  std::unordered_map<std::string, std::vector<KnownStream>> streams;
  struct KnownCredit {
    std::string role;
    std::int64_t ord = 0;
    std::string artist_id;
    bool tag = true;  // source "tag"; other sources are never touched
  };
  // By track id: every credit row of that track as stored now.
  std::unordered_map<std::string, std::vector<KnownCredit>> credits;
  struct KnownTrack {
    std::string id;
    std::optional<std::string> pid, artist_id, title, work, movement;
    std::optional<std::int64_t> track_number, disc_number, track_total, disc_total, duration_ms, movement_number;
  };
  // By album id U+001F link key: track rows as stored before this batch
  // reached them (the tracks the batch's files already play through).
  std::unordered_map<std::string, KnownTrack> stored_tracks;
  // Set by the batch: new track, stream and credit rows are written a chunk
  // per statement (before anything reads or changes their table), and rows
  // whose only change is `updated_at` = now once at its end. Unset, each row
  // is written where it is met.
  bool batch_writes = false;
  std::vector<Args> new_tracks, new_streams, new_credits;       // bound values, one row each
  std::unordered_map<std::string, std::string> new_track_pids;  // pid -> id of a track in new_tracks
  // (holder, track) where a file's recording id was refused for the track
  // because the holder had it: written as losses of the holder at the end.
  std::vector<std::pair<std::string, std::string>> recording_claims;

  // The columns the search documents are made of, as the batch leaves them,
  // so that the documents of rows it created are written without reading
  // the rows back.
  struct ArtistText {
    std::optional<std::string> name;
    std::string group_key;
  };
  std::unordered_map<std::string, ArtistText> artist_texts;  // by id: every artist the batch reached
  struct AlbumText {
    std::optional<std::string> artist_id, title, genre, label;
  };
  std::unordered_map<std::string, AlbumText> album_texts;  // by id: every album the batch reached
  struct TrackText {
    std::string album_id, artist_id;
    std::optional<std::string> title, work, movement;
  };
  std::unordered_map<std::string, TrackText> track_texts;  // by id: the tracks the batch created
  // By id, the tracks the batch created: the files it linked to each.
  std::unordered_map<std::string, std::vector<std::string>> new_track_files;
  std::unordered_set<std::string> new_files;  // media file ids of inputs with file_new

  // What tells recordings and releases apart beyond their keys.
  std::unordered_map<std::string, std::string> track_titles;  // by track id: its folded title as the batch leaves it
  struct Release {
    std::string folder;
    std::string year;
  };
  // By album id: the album folders and release years of the inputs the
  // batch put on it, each pair once.
  std::unordered_map<std::string, std::vector<Release>> album_releases;
  // Album folder U+001F link key -> the batch's inputs of that key: media
  // file id and folded title.
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> batch_links;
  // Album folder U+001F title key -> the release years the batch's files
  // there give: a folder of several years is no one release.
  std::unordered_map<std::string, std::unordered_set<std::string>> folder_years;
  // By media file id: the release year of the batch's input of that file.
  std::unordered_map<std::string, std::optional<std::string>> batch_years;
  // Album folder U+001F title key -> whether its files without album
  // artist make one compilation.
  std::unordered_map<std::string, bool> various_folders;
  // The names of inputs that came without them, folded once.
  std::unordered_map<const EntityInput*, InputNames> input_names;
};

// Applies a batch in one transaction of its own: every input, then the
// preferred-stream pass over the tracks reached, then the search refresh,
// whose documents go to `held_docs` when given (search::refresh_docs).
// On failure nothing of the batch stays; what it held goes with the caller's
// transaction.
tl::expected<ApplySummary, DbError> apply_media_file(Connection& connection, const std::vector<EntityInput>& inputs,
                                                     std::string_view now, search::HeldDocs* held_docs = nullptr);

// One input: track artist, album artist, album, track, stream, credits.
tl::expected<void, DbError> apply_input(Connection& connection, const EntityInput& input, std::string_view now,
                                        ApplyContext& context);

// Finds the artist of a grouping key or creates it; answers its id. A stored
// pid is never replaced; clashes become conflicts. A stored name is replaced
// by another spelling of the same key only when `spelling_follows` (the
// track and album artists of a file, not the names it credits).
tl::expected<std::string, DbError> upsert_artist(Connection& connection, ApplyContext& context,
                                                 std::optional<std::string_view> name,
                                                 std::optional<std::string_view> pid, std::string_view group_key,
                                                 std::string_view now, bool spelling_follows = false);

// Finds the album (album artist key U+001F title key) or creates it; a found
// album takes every value the tags give. Answers its id.
tl::expected<std::string, DbError> upsert_album(Connection& connection, ApplyContext& context,
                                                std::string_view album_artist_key,
                                                const std::optional<std::string>& album_artist_id,
                                                const EntityTags& tags, std::string_view now);

// A track's key within its album: the input's path_link_key when set, else
// "d<disc>t<n>", else "t<folded title>", else "x<file pid>".
std::string link_key(const EntityInput& input);

// Folds the input's names from its tags as the apply would.
InputNames input_names(const EntityInput& input);
inline void prepare_names(EntityInput& input) { input.names = input_names(input); }
// The input's names: its own, or folded once for the batch.
const InputNames& names_of(ApplyContext& context, const EntityInput& input);

// Finds the track by album and link key or creates it; a found track takes
// every value of the input. Answers its id.
tl::expected<std::string, DbError> upsert_track(Connection& connection, ApplyContext& context,
                                                std::string_view album_id, std::string_view artist_id,
                                                const EntityInput& input, std::string_view now);

// Ties the input's file to the track (preferred 1 for now; the batch's
// preferred pass settles it). A whole-file input first drops the file's
// whole-file stream of any other track.
tl::expected<void, DbError> link_stream(Connection& connection, ApplyContext& context, std::string_view track_id,
                                        const EntityInput& input, std::string_view now);

// Rewrites the tag credits of a track: artist, album_artist, feat,
// composer, conductor, lyricist. Credits of source "user" and "external"
// stay.
tl::expected<void, DbError> write_credits(Connection& connection, ApplyContext& context, std::string_view track_id,
                                          std::string_view track_artist_id,
                                          const std::optional<std::string>& album_artist_id,
                                          const std::vector<std::string>& featured, const EntityTags& tags,
                                          std::string_view now);

// The preferred-stream pass of a batch over these tracks: of the streams on
// present files the best copy is preferred, the others not.
tl::expected<void, DbError> rank_streams(Connection& connection, const std::vector<std::string>& track_ids);

// One credit of source "tag"; an existing (track, role, ord) stays as is.
tl::expected<void, DbError> insert_credit(Connection& connection, std::string_view track_id, std::string_view artist_id,
                                          std::string_view role, std::int64_t ord);

enum class EntityKind { artist, album, track };

// The selections the cleaning phase passes, track pass first.
extern const std::string_view kOrphanTracksSql;
extern const std::string_view kOrphanAlbumsSql;
extern const std::string_view kOrphanArtistsSql;  // placeholder artists never go

// Deletes the entities the selection yields, with their search documents,
// favorites and ratings (cascades take the rest). Runs inside the caller's
// transaction. Answers the number of entity rows deleted.
tl::expected<std::int64_t, DbError> prune_orphans(Connection& connection, EntityKind kind, std::string_view selection);
// The same for ids the caller selected; nothing may have run in between.
tl::expected<std::int64_t, DbError> prune_ids(Connection& connection, EntityKind kind,
                                              const std::vector<std::string>& ids);

// The three prunes in their order, each row's user data first handed to the
// row that took its recording over. A track's heir is the track whose file
// carries its recording id, else the one now playing most of the files it
// lost (track_losses, filled as streams go); an album's or an artist's is the
// one most heirs of its tracks (albums) belong to. The heir gets favorites
// and ratings, and a track's plays, playlist entries and queue entries; a
// recording id it was refused for follows. A row with no heir but with user
// data is kept apart (kept_* tables) with its recording id and the
// identities of its files, and given back, with its album's and artist's,
// when a present track plays that recording again; a kept row is forgotten
// after a year. With the scan job that runs it, a missing file whose
// identity or content appeared elsewhere in that job first gives up its
// streams, so a moved file's track is pruned with the moved one as heir;
// and a track that the title rule split off in that job from a track now
// left with missing files only goes back into that track, which keeps its
// id (its file was retagged and moved at once).
// Runs in the caller's transaction; answers the rows deleted.
tl::expected<std::int64_t, DbError> prune_with_heirs(Connection& connection, std::string_view now,
                                                     std::optional<std::string_view> job_id = std::nullopt);

// Readers. Not found is never an error.
tl::expected<bool, DbError> artist_exists(pool::Reads pool, std::string_view id);
tl::expected<bool, DbError> album_exists(pool::Reads pool, std::string_view id);
tl::expected<bool, DbError> track_exists(const pool::Pool& pool, std::string_view id);

// The stream a track plays by default (the preferred one, then the first by
// id), with where it lies in its file.
struct ChosenStreamRow {
  std::string media_file_id;
  StreamBoundsRow bounds;
  static tl::expected<ChosenStreamRow, DbError> from_row(const Row& row);
};
tl::expected<std::optional<ChosenStreamRow>, DbError> chosen_stream(const pool::Pool& pool, std::string_view track_id);
// The technical facts of one media file.
tl::expected<std::optional<TrackMediaRow>, DbError> media_file_facts(const pool::Pool& pool,
                                                                     std::string_view media_file_id);
tl::expected<std::optional<TrackSummaryRow>, DbError> get_track(pool::Reads pool, std::string_view id);
// Rows of the ids that name a track, 400 ids per statement, chunks in list
// order; one failing chunk fails the call.
tl::expected<std::vector<TrackSummaryRow>, DbError> tracks_by_ids(const pool::Pool& pool,
                                                                  const std::vector<std::string>& ids);

}  // namespace db::entities
