/*
 * Supplies the reads a cover scan works from: which albums need a look, the files and artist of
 * each, the image variants still pending, and the images nothing refers to. Some functions take a
 * pool and borrow a connection for a single read, others run on the caller's connection.
 * albums_rows is the batch form of album_members and album_artist_id and can also work out which
 * stream of each track is the chosen one. Row types decode by column name, so the aliases in the
 * SQL are part of their contract.
 */
#include "db/scan/covers.hpp"

#include <unordered_map>

#include "db/images.hpp"
#include "db/placeholders.hpp"
#include "shared_types/expected.hpp"

namespace db::scan {

tl::expected<AlbumMemberRow, DbError> AlbumMemberRow::from_row(const Row& row) {
  AlbumMemberRow r;
  Decoder d(row);
  d("media_file_id", r.media_file_id)("library_path_id", r.library_path_id)("relative_path", r.relative_path)(
      "track_id", r.track_id);
  return d.finish(std::move(r));
}

tl::expected<PendingVariantRow, DbError> PendingVariantRow::from_row(const Row& row) {
  PendingVariantRow r;
  Decoder d(row);
  d("image_id", r.image_id)("sha256", r.sha256)("format", r.format)("size", r.size)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

// With full, every album that has a track; otherwise only albums with a file whose images were
// never scanned or that was updated after its last image scan.
tl::expected<std::vector<std::string>, DbError> album_ids_to_scan(const pool::Pool& pool, bool full) {
  return pool.read([full](Connection& c) {
    if (full) return c.fetch_all<std::string>("SELECT DISTINCT album_id FROM tracks ORDER BY album_id");
    // From the due files outward (CROSS JOIN fixes the order): through
    // idx_media_files_image_due a rescan that changed nothing reads no row,
    // where starting from the tracks read every track of the library.
    return c.fetch_all<std::string>(
        "SELECT DISTINCT t.album_id FROM media_files m CROSS JOIN track_streams ts ON ts.media_file_id = m.id JOIN "
        "tracks t ON t.id = ts.track_id WHERE m.image_scan_at IS NULL OR m.image_scan_at < m.updated_at ORDER BY "
        "t.album_id");
  });
}

// One row per stream, not per file: a file that holds several tracks of the album appears once for
// each.
tl::expected<std::vector<AlbumMemberRow>, DbError> album_members(const pool::Pool& pool, std::string_view album_id) {
  return pool.read([album_id](Connection& c) {
    return c.fetch_all<AlbumMemberRow>(
        "SELECT m.id AS media_file_id, m.library_path_id, m.relative_path, t.id AS track_id FROM tracks t JOIN "
        "track_streams ts ON ts.track_id = t.id JOIN media_files m ON m.id = ts.media_file_id WHERE t.album_id = ? "
        "ORDER BY m.relative_path",
        album_id);
  });
}

// An unknown album and an album without an artist both give an empty result.
tl::expected<std::optional<std::string>, DbError> album_artist_id(const pool::Pool& pool, std::string_view album_id) {
  auto row = pool.read([album_id](Connection& c) {
    return c.fetch_optional<std::optional<std::string>>("SELECT artist_id FROM albums WHERE id = ?", album_id);
  });
  if (!row) return shared_types::forward_error(row);
  if (!*row) return std::optional<std::string>{};
  return std::move(**row);
}

namespace {

// One row of the batch query: the columns of AlbumMemberRow plus the album it belongs to and the
// file's missing flag.
struct AlbumMember {
  std::string album_id;
  AlbumMemberRow row;
  bool missing = false;
  static tl::expected<AlbumMember, DbError> from_row(const Row& row) {
    auto member = AlbumMemberRow::from_row(row);
    if (!member) return shared_types::forward_error(member);
    // The same row is decoded twice, first by AlbumMemberRow and then here for the two extra
    // columns, so the shared fields are listed in one place.
    AlbumMember m{{}, std::move(*member)};
    Decoder d(row);
    d("album_id", m.album_id)("missing", m.missing);
    return d.finish(std::move(m));
  }
};

struct TrackStream {
  std::string track_id;
  std::string media_file_id;
  std::int64_t preferred = 0;
  std::string id;
  static tl::expected<TrackStream, DbError> from_row(const Row& row) {
    TrackStream s;
    Decoder d(row);
    d("track_id", s.track_id)("media_file_id", s.media_file_id)("preferred", s.preferred)("id", s.id);
    return d.finish(std::move(s));
  }
};

// Marks the member rows of the tracks with several streams that are not
// their track's chosen one. Every stream of a track has its row among its
// album's members.
tl::expected<void, DbError> choose_streams(Connection& c, std::vector<AlbumRows>& albums) {
  // Each stream makes one member row, so the count tells which tracks have a choice at all.
  std::unordered_map<std::string, int> rows_of;  // track id -> member rows
  for (const auto& album : albums)
    for (const auto& m : album.members) ++rows_of[m.track_id];
  std::vector<std::string> several;
  for (const auto& [track, rows] : rows_of)
    if (rows > 1) several.push_back(track);
  // The usual early way out when each track has one stream: no second query is run, and the flags
  // stay as albums_rows set them.
  if (several.empty()) return {};
  auto streams = c.fetch_all<TrackStream>(
      "SELECT track_id, media_file_id, preferred, id FROM track_streams WHERE track_id IN (" +
          placeholders(several.size()) + ")",
      several);
  if (!streams) return shared_types::forward_error(streams);
  // Points into the fetched vector, which must stay unchanged until the marking below is done.
  std::unordered_map<std::string, const TrackStream*> chosen;  // track id -> its stream
  for (const auto& s : *streams) {
    auto [at, first] = chosen.try_emplace(s.track_id, &s);
    const TrackStream& best = *at->second;
    // Higher preferred wins, then the smaller id. From (0, "a"), (1, "c"), (1, "b") the third is
    // kept. This follows the preference order of kListTracks, but a missing file is not passed
    // over here.
    if (!first && (s.preferred > best.preferred || (s.preferred == best.preferred && s.id < best.id))) at->second = &s;
  }
  for (auto& album : albums) {
    for (std::size_t i = 0; i < album.members.size(); ++i) {
      const auto& m = album.members[i];
      // A single stream keeps the chosen flag it was given when the row was added.
      if (rows_of[m.track_id] < 2) continue;
      const auto found = chosen.find(m.track_id);
      // streams runs parallel to members, so the same index serves both. Rows are matched by file:
      // two streams of one track in the same file are both marked.
      album.streams[i].chosen = found != chosen.end() && found->second->media_file_id == m.media_file_id;
    }
  }
  return {};
}

struct AlbumArtist {
  std::string id;
  std::optional<std::string> artist_id;
  static tl::expected<AlbumArtist, DbError> from_row(const Row& row) {
    AlbumArtist a;
    Decoder d(row);
    d("id", a.id)("artist_id", a.artist_id);
    return d.finish(std::move(a));
  }
};

}  // namespace

// Results come in the order of album_ids, and an id without files, or without an album, still gets
// an entry with no members. With streams false the streams vectors stay empty.
tl::expected<std::vector<AlbumRows>, DbError> albums_rows(Connection& c, const std::vector<std::string>& album_ids,
                                                          bool streams) {
  std::vector<AlbumRows> out;
  if (album_ids.empty()) return out;
  const std::string in = "(" + placeholders(album_ids.size()) + ")";
  // Each album's rows come from the album index and are sorted by path
  // within the album, as the one-album read sorts them.
  auto members = c.fetch_all<AlbumMember>(
      "SELECT t.album_id, m.id AS media_file_id, m.library_path_id, m.relative_path, t.id AS track_id, m.missing "
      "FROM tracks t "
      "JOIN track_streams ts ON ts.track_id = t.id JOIN media_files m ON m.id = ts.media_file_id WHERE t.album_id "
      "IN " +
          in + " ORDER BY t.album_id, m.relative_path",
      album_ids);
  if (!members) return shared_types::forward_error(members);
  auto artists = c.fetch_all<AlbumArtist>("SELECT id, artist_id FROM albums WHERE id IN " + in, album_ids);
  if (!artists) return shared_types::forward_error(artists);

  std::unordered_map<std::string, std::size_t> at;
  out.reserve(album_ids.size());
  for (const auto& id : album_ids) {
    // The map guards against duplicates: a, b, a gives two entries, with a at 0 and b at 1. The
    // index is taken before the push, so it names the slot about to be filled.
    if (at.emplace(id, out.size()).second) out.push_back({id, {}, std::nullopt, {}});
  }
  for (auto& m : *members) {
    const auto found = at.find(m.album_id);
    if (found == at.end()) continue;
    AlbumRows& album = out[found->second];
    album.members.push_back(std::move(m.row));
    // Pushed together with the member to keep both vectors in step. Each starts as chosen, and
    // choose_streams corrects the tracks with several streams.
    if (streams) album.streams.push_back({m.missing, true});
  }
  for (auto& a : *artists) {
    if (auto found = at.find(a.id); found != at.end()) out[found->second].artist_id = std::move(a.artist_id);
  }
  if (streams) {
    if (auto r = choose_streams(c, out); !r) return shared_types::forward_error(r);
  }
  return out;
}

// Pages through the pending variants by key and not by offset: pass the last row of one page to
// get the next. Rows that leave the pending state between calls therefore do not shift the pages.
tl::expected<std::vector<PendingVariantRow>, DbError> pending_variants(const pool::Pool& pool, std::int64_t limit,
                                                                       const std::optional<PendingVariantRow>& after) {
  return pool.read([&](Connection& c) {
    if (!after) {
      return c.fetch_all<PendingVariantRow>(
          "SELECT v.image_id, i.sha256, i.format, v.size, v.updated_at FROM image_variants v JOIN images i ON i.id = "
          "v.image_id WHERE v.status = 'pending' ORDER BY v.updated_at, v.image_id, v.size LIMIT ?",
          limit);
    }
    // The compared triple must match the ORDER BY column for column. After (5, "x", 300), the row
    // (5, "x", 600) still follows, where comparing updated_at alone would lose it.
    return c.fetch_all<PendingVariantRow>(
        "SELECT v.image_id, i.sha256, i.format, v.size, v.updated_at FROM image_variants v JOIN images i ON i.id = "
        "v.image_id WHERE v.status = 'pending' AND (v.updated_at, v.image_id, v.size) > (?, ?, ?) ORDER BY "
        "v.updated_at, v.image_id, v.size LIMIT ?",
        after->updated_at, after->image_id, after->size, limit);
  });
}

namespace {

// max() over a comparison is 1 if any variant of the image meets it and 0 if none does.
struct KeyStateRow {
  std::string sha256;
  std::int64_t undecodable = 0;
  std::int64_t pending = 0;
  static tl::expected<KeyStateRow, DbError> from_row(const Row& row) {
    KeyStateRow r;
    Decoder d(row);
    d("sha256", r.sha256)("undecodable", r.undecodable)("pending", r.pending);
    return d.finish(std::move(r));
  }
};

}  // namespace

// Sorts image keys by the state of their variants; undecodable is the failure text that marks such
// a variant. A key with neither state, or without any variant, appears in no list.
tl::expected<KeyStates, DbError> variant_key_states(Connection& c, const std::vector<std::string>& keys,
                                                    std::string_view undecodable) {
  KeyStates out;
  if (keys.empty()) return out;
  const std::string sql =
      "SELECT i.sha256, max(v.status = 'failed' AND ifnull(v.failure, '') = ?) AS undecodable, max(v.status = 'pending') AS "
      "pending FROM images i JOIN image_variants v ON v.image_id = i.id WHERE i.sha256 IN (" +
      placeholders(keys.size()) + ") GROUP BY i.sha256";
  // Bound in the order of the question marks: the failure text stands in the SELECT list, ahead of
  // the keys.
  auto rows = c.fetch_all<KeyStateRow>(sql, undecodable, keys);
  if (!rows) return shared_types::forward_error(rows);
  for (auto& row : *rows) {
    // Undecodable outranks pending, so a key with one variant of each kind is listed once, as
    // undecodable.
    if (row.undecodable)
      out.undecodable.push_back(std::move(row.sha256));
    else if (row.pending)
      out.pending.push_back(std::move(row.sha256));
  }
  return out;
}

tl::expected<bool, DbError> any_media_file_in(Connection& c, const std::vector<std::string>& library_path_ids) {
  auto found = c.fetch_one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM media_files WHERE library_path_id IN (" +
                                             placeholders(library_path_ids.size()) + "))",
                                         library_path_ids);
  if (!found) return shared_types::forward_error(found);
  return *found != 0;
}

tl::expected<FileSpan, DbError> FileSpan::from_row(const Row& row) {
  FileSpan s;
  Decoder d(row);
  d("low", s.low)("high", s.high)("due", s.due);
  return d.finish(std::move(s));
}

// The lowest and highest rowid and the number of files due for an image scan. On an empty table
// both bounds are NULL and due is 0. INDEXED BY makes the statement fail if that index cannot be
// used, where SQLite would otherwise scan the table in silence.
tl::expected<FileSpan, DbError> media_file_span(Connection& c) {
  return c.fetch_one<FileSpan>(
      "SELECT MIN(rowid) AS low, MAX(rowid) AS high, (SELECT COUNT(*) FROM media_files INDEXED BY "
      "idx_media_files_image_due WHERE image_scan_at IS NULL OR image_scan_at < updated_at) AS due FROM "
      "media_files");
}

// Ordered and limited, so a caller can work in batches; it has to delete or link what it gets, or
// the next call returns the same ids.
tl::expected<std::vector<std::string>, DbError> unlinked_image_ids(Connection& c, std::int64_t limit) {
  // Static, so the text is put together on the first call only.
  static const std::string sql = "SELECT id FROM images WHERE " + std::string(images::kUnreferencedImageSql) +
                                 " ORDER BY id LIMIT ?";
  return c.fetch_all<std::string>(sql, limit);
}

}  // namespace db::scan
