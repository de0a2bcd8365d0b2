#pragma once

// Search documents: one row of search_docs per artist, album and track with
// its folded text; the triggers of the schema keep library_fts in step. Every
// operation runs on the writer's connection.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db::search {

enum class SearchKind { Artist, Album, Track };

// "artist", "album", "track": the kind column and the result group name.
std::string_view kind_text(SearchKind kind);

struct SearchRefresh {
  std::vector<std::string> artist_ids;          // artists to index
  std::vector<std::string> album_ids;           // albums created or updated
  std::vector<std::string> track_ids;           // tracks inserted or updated
  std::vector<std::string> changed_artist_ids;  // renamed: also their albums, own and credited tracks
  std::vector<std::string> changed_album_ids;   // changed: also their tracks
};

// Source texts by entity id that the caller made itself from rows it wrote
// in the same transaction, for entities created there: such an entity has no
// document yet, and its text must be byte for byte what the kind's source
// statement would read now. An id missing here is read as usual.
using KnownTexts = std::unordered_map<std::string, std::string>;
// The album artist a known album or track text names: the album, the name
// (empty for none), whether the album has no artist of its own yet, and
// whether the caller creates the album in the same transaction.
struct EmbeddedArtist {
  std::string album_id;
  std::string name;
  bool pending = false;
  bool created = false;
};
// Every known album or track text comes with its entry in `embeds`, by the
// album's or the track's id.
struct KnownDocs {
  KnownTexts artists, albums, tracks;
  std::unordered_map<std::string, EmbeddedArtist> embeds;
};

// Writes the documents of the given entities of one kind, 400 ids per source
// statement. Ids without an entity yield nothing. An album still without an
// artist, and its tracks, name the artist the cleaning step's vote would give
// it from the tracks stored so far, so the vote rarely has to rewrite them.
// Known texts are written as they are, without a read.
tl::expected<void, DbError> upsert_docs(Connection& writer, SearchKind kind, const std::vector<std::string>& ids,
                                        std::string_view now, const KnownTexts& known = {});

// Documents of several refreshes of one transaction, to be written by one
// statement at its end (write_held_docs): each statement the transaction
// runs after a write to the full-text index leaves that write as a segment
// of its own, and the segments cost their merges. A document refreshed
// again is held once, in its first place, with its latest text.
struct HeldDocs {
  std::vector<std::string> rows;                       // four values a document; an empty kind is let go
  std::unordered_map<std::string, std::size_t> slots;  // by kind and entity id: where its values start
};

// Widens the request to every affected document and upserts them, kind by
// kind, or holds them in `held` for write_held_docs. The documents a
// transaction holds must be written before anything of it reads them.
tl::expected<void, DbError> refresh_docs(Connection& writer, const SearchRefresh& refresh, std::string_view now,
                                         const KnownDocs& known = {}, HeldDocs* held = nullptr);

// Writes the held documents, up to 8,000 a statement, and empties `held`.
tl::expected<void, DbError> write_held_docs(Connection& writer, HeldDocs& held);

// Makes the full-text index again from every document, for documents
// written while the index's triggers were off, `docs` documents a call in
// id order, in the caller's transaction: without `after` it empties the
// index first, then indexes those after it. Answers the last document
// indexed while some remain, none once every one is. Ends with the index
// that FTS 'rebuild' makes, as one statement over every document. Between
// two calls no other writer may change a document.
tl::expected<std::optional<std::int64_t>, DbError> rebuild_index_step(Connection& writer,
                                                                      std::optional<std::int64_t> after,
                                                                      std::int64_t docs);

// "SELECT id FROM <table> WHERE <column> IN (...)" over the ids in chunks of
// 400. Table and column are fixed names of the callers, never outside input.
tl::expected<std::vector<std::string>, DbError> ids_where_in(Connection& writer, std::string_view table,
                                                             std::string_view column,
                                                             const std::vector<std::string>& ids);

// The vote that gives an artist to an album still without one changes only
// the artist its documents and its tracks' name. Of the given albums, just
// voted, answers those whose documents this connection has written every
// one of since it created the album, each naming the artist the album has
// now: their texts stand as they are. The albums are forgotten either way.
tl::expected<std::vector<std::string>, DbError> take_albums_named_as_voted(Connection& writer,
                                                                           const std::vector<std::string>& album_ids);

// Ids of the kind's entities that have no document.
tl::expected<std::vector<std::string>, DbError> missing_doc_ids(Connection& writer, SearchKind kind);

// Byte order, without repeats.
void sort_dedup(std::vector<std::string>& ids);

// The one-time backfill of the server's open: writes the missing documents in
// transactions of a few thousand, then the setting search_docs_backfilled, so
// a failed backfill leaves no flag and the next open writes what is still
// missing. Answers how many entities lacked a document (0 once done).
tl::expected<std::uint64_t, DbError> backfill_docs(Connection& writer);

}  // namespace db::search
