#pragma once

// The reads of a scan's images phase, each on the read pool (or the
// connection given), fetching its rows at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"

namespace db::scan {

// One pairing of a track of an album with its media file.
struct AlbumMemberRow {
  std::string media_file_id;
  std::string library_path_id;
  std::string relative_path;  // "/"-separated, below the library path's root
  std::string track_id;

  static tl::expected<AlbumMemberRow, DbError> from_row(const Row& row);
};

// One variant waiting to be built, with its picture.
struct PendingVariantRow {
  std::string image_id;
  std::string sha256;
  std::string format;
  std::int64_t size = 0;
  std::string updated_at;  // with image_id and size, the row's place in the queue

  static tl::expected<PendingVariantRow, DbError> from_row(const Row& row);
};

// Every album with tracks (full), else the albums with a file whose
// image_scan_at is missing or older than its updated_at; by album id.
tl::expected<std::vector<std::string>, DbError> album_ids_to_scan(const pool::Pool& pool, bool full);

// The album's track and file pairings by relative path (missing files too).
tl::expected<std::vector<AlbumMemberRow>, DbError> album_members(const pool::Pool& pool, std::string_view album_id);

// The album's artist; none for no row and for NULL.
tl::expected<std::optional<std::string>, DbError> album_artist_id(const pool::Pool& pool, std::string_view album_id);

// The same two reads for several albums at once (one statement each, ids
// sorted as album_ids_to_scan gives them): each album's member rows and
// artist, in the order of `album_ids`.
// With `streams`, beside each member row: whether its file is marked
// missing, and whether its stream is the one its track prefers (the highest
// `preferred`, then the lowest id), which takes one more statement only when
// a track of the albums has several streams.
struct MemberStream {
  bool missing = false;
  bool chosen = true;
};
struct AlbumRows {
  std::string album_id;
  std::vector<AlbumMemberRow> members;
  std::optional<std::string> artist_id;
  std::vector<MemberStream> streams;  // with `streams` only
};
tl::expected<std::vector<AlbumRows>, DbError> albums_rows(Connection& c, const std::vector<std::string>& album_ids,
                                                          bool streams = false);

// Pending variants, oldest first, then by image and size; with `after`,
// only those that come after that row in this order, so that a caller can
// page past rows it could not build instead of reading them again.
tl::expected<std::vector<PendingVariantRow>, DbError> pending_variants(
    const pool::Pool& pool, std::int64_t limit, const std::optional<PendingVariantRow>& after = std::nullopt);

// Of these picture keys, those whose stored original failed to decode into
// its variants (a failed variant whose failure reads `undecodable`), and
// those with variants still pending. Read on the writer's connection: the
// album pass holds a read connection of its own meanwhile.
struct KeyStates {
  std::vector<std::string> undecodable;
  std::vector<std::string> pending;
};
tl::expected<KeyStates, DbError> variant_key_states(Connection& c, const std::vector<std::string>& keys,
                                                    std::string_view undecodable);

// Whether any media row belongs to one of the library paths.
tl::expected<bool, DbError> any_media_file_in(Connection& c, const std::vector<std::string>& library_path_ids);

// The media rows' rowid span and how many of them are due for their
// pictures (image_scan_at missing or older than updated_at).
struct FileSpan {
  std::optional<std::int64_t> low;  // absent without rows
  std::optional<std::int64_t> high;
  std::int64_t due = 0;
  static tl::expected<FileSpan, DbError> from_row(const Row& row);
};
tl::expected<FileSpan, DbError> media_file_span(Connection& c);

// The first `limit` pictures no link refers to, by id.
tl::expected<std::vector<std::string>, DbError> unlinked_image_ids(Connection& c, std::int64_t limit);

}  // namespace db::scan
