#include "db/search.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "db/placeholders.hpp"
#include "query_support.hpp"
#include "db/settings.hpp"
#include "db/transaction.hpp"
#include "shared_types/name.hpp"
#include "shared_types/time.hpp"

namespace db::search {

namespace {

constexpr std::size_t kChunk = detail::kIdChunk;
// Documents per transaction of the backfill: short enough a lock hold for a
// scan waiting on the same file.
constexpr std::size_t kBackfillChunk = 2000;

struct SearchSourceRow {
  std::string id;
  std::string text;
  std::optional<std::string> album_id;      // of an album's or a track's document
  std::optional<std::string> album_artist;  // the name the text gives the album's artist
  std::int64_t pending = 0;                 // the album has no artist of its own
  static tl::expected<SearchSourceRow, DbError> from_row(const Row& row) {
    SearchSourceRow r;
    Decoder d(row);
    d("id", r.id)("text", r.text)("album_id", r.album_id)("album_artist", r.album_artist)("pending", r.pending);
    return d.finish(std::move(r));
  }
};

// What this connection's documents of an album name as its artist, kept from
// the album's creation to its vote: `mixed` once two of them differ. A temp
// table rolls back with the transaction that wrote the documents.
constexpr std::string_view kNamedTable =
    "CREATE TEMP TABLE IF NOT EXISTS doc_album_artists (album_id TEXT PRIMARY KEY, name TEXT NOT NULL, mixed "
    "INTEGER NOT NULL) WITHOUT ROWID";

struct StoredFoldRow {
  std::string entity_id;
  std::string fold;
  static tl::expected<StoredFoldRow, DbError> from_row(const Row& row) {
    StoredFoldRow r;
    Decoder d(row);
    d("entity_id", r.entity_id)("fold", r.fold);
    return d.finish(std::move(r));
  }
};

// "?1,?2,...,?n": a list the statement names twice is bound once.
std::string numbered_placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) {
    if (i > 1) out += ',';
    out += '?';
    out += std::to_string(i);
  }
  return out;
}

// An album still without an artist gets one from the cleaning step's vote
// once the walk is over. Its documents and its tracks' already name the
// artist that vote would pick among the tracks stored so far, so they are
// written once rather than again after the vote; a vote that comes out
// otherwise, or never runs, leaves them to the refresh of the voted albums,
// which rewrites whatever text differs. The guess is made once per album of
// the chunk and reads at most 1,000 of its tracks: a folder of thousands of
// untagged files is one such album, and every batch of it asks again. The
// albums are found by their ids, never through the index of albums without
// an artist: on a first scan that is every album.
std::string pending_artists(std::string_view albums_of_chunk) {
  return "WITH pending AS MATERIALIZED (SELECT pa.id AS album_id, (SELECT v.name FROM (SELECT pt.artist_id FROM "
         "tracks pt WHERE pt.album_id = pa.id LIMIT 1000) vt JOIN artists v ON v.id = vt.artist_id GROUP BY "
         "vt.artist_id ORDER BY count(*) DESC, min(v.group_key) LIMIT 1) AS name FROM albums pa WHERE +pa.artist_id "
         "IS NULL AND pa.id IN (" +
         std::string(albums_of_chunk) + ")) ";
}

// The kind's source statement for n ids, bound as ?1 to ?n.
std::string source_sql(SearchKind kind, std::size_t n) {
  const std::string ids = numbered_placeholders(n);
  switch (kind) {
    case SearchKind::Artist:
      return "SELECT a.id AS id, coalesce(a.name, '') AS text, NULL AS album_id, NULL AS album_artist, 0 AS pending "
             "FROM artists a WHERE a.id IN (" +
             ids + ")";
    case SearchKind::Album:
      return pending_artists(ids) +
             "SELECT al.id AS id, trim( coalesce(al.title, '') || ' ' || coalesce(aa.name, pv.name, '') || ' ' || "
             "coalesce(al.genre, '') || ' ' || coalesce(al.label, '') ) AS text, al.id AS album_id, coalesce(aa.name, "
             "pv.name, '') AS album_artist, al.artist_id IS NULL AS pending FROM albums al LEFT JOIN artists aa "
             "ON aa.id = al.artist_id LEFT JOIN pending pv ON pv.album_id = al.id WHERE al.id IN (" +
             ids + ")";
    case SearchKind::Track:
      return pending_artists("SELECT ct.album_id FROM tracks ct WHERE ct.id IN (" + ids + ")") +
             "SELECT t.id AS id, trim( coalesce(t.title, '') || ' ' || coalesce(tr.name, '') || ' ' || "
             "coalesce(al.title, '') || ' ' || coalesce(aa.name, pv.name, '') || ' ' || coalesce(al.genre, '') || "
             "' ' || coalesce(t.work, '') || ' ' || coalesce(t.movement, '') || ' ' || coalesce((SELECT "
             "group_concat(DISTINCT x.name) FROM track_credits c JOIN artists x ON x.id = c.artist_id WHERE "
             "c.track_id = t.id), '') ) AS text, al.id AS album_id, coalesce(aa.name, pv.name, '') AS album_artist, "
             "al.artist_id IS NULL AS pending FROM tracks t LEFT JOIN albums al ON al.id = t.album_id "
             "LEFT JOIN artists tr ON tr.id = t.artist_id LEFT JOIN artists aa ON aa.id = al.artist_id "
             "LEFT JOIN pending pv ON pv.album_id = t.album_id WHERE t.id IN (" +
             ids + ")";
  }
  return {};
}

std::string_view id_sql(SearchKind kind) {
  switch (kind) {
    case SearchKind::Artist: return "SELECT a.id FROM artists a";
    case SearchKind::Album: return "SELECT al.id FROM albums al";
    case SearchKind::Track: return "SELECT t.id FROM tracks t";
  }
  return {};
}

// Runs `prefix IN (?, ...)` over the ids in chunks and collects the rows.
template <class R>
tl::expected<void, DbError> each_chunk(Connection& c, const std::string& prefix, const std::vector<std::string>& ids,
                                       std::vector<R>& out) {
  return detail::for_each_chunk(ids, kChunk, [&](const std::vector<std::string>& chunk) -> tl::expected<void, DbError> {
    auto rows = c.fetch_all<R>(prefix + " IN (" + placeholders(chunk.size()) + ")", chunk);
    if (!rows) return tl::unexpected(rows.error());
    for (auto& r : *rows) out.push_back(std::move(r));
    return {};
  });
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  for (auto& s : more) to.push_back(std::move(s));
}

}  // namespace

std::string_view kind_text(SearchKind kind) {
  switch (kind) {
    case SearchKind::Artist: return "artist";
    case SearchKind::Album: return "album";
    case SearchKind::Track: return "track";
  }
  return {};
}

void sort_dedup(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

namespace {

// What the documents a refresh writes name as each album's artist.
struct AlbumNamed {
  std::string name;
  bool mixed = false;
  bool pending = false;
  bool created = false;
};

// What a refresh writes, gathered kind by kind before anything is written.
struct DocWrites {
  std::vector<std::string> rows;  // kind, entity id, fold, time: four values a document
  std::vector<std::pair<SearchKind, std::vector<std::string>>> same;  // ids whose fold stays, by kind
  std::unordered_map<std::string, AlbumNamed> named;                  // by album id

  void note(const EmbeddedArtist& e) {
    auto [at, fresh] = named.try_emplace(e.album_id, AlbumNamed{e.name, false, e.pending, e.created});
    if (fresh) return;
    at->second.mixed = at->second.mixed || at->second.name != e.name;
    at->second.pending = at->second.pending || e.pending;
    at->second.created = at->second.created || e.created;
  }
};

// Reads the sources of the given entities of one kind, 400 ids a statement,
// and notes what changes.
tl::expected<void, DbError> gather_docs(Connection& c, SearchKind kind, const std::vector<std::string>& ids,
                                        std::string_view now, const KnownTexts& known,
                                        const std::unordered_map<std::string, EmbeddedArtist>& embeds, DocWrites& out) {
  std::vector<std::string>& same = out.same.emplace_back(kind, std::vector<std::string>{}).second;
  return detail::for_each_chunk(ids, kChunk, [&](const std::vector<std::string>& chunk) -> tl::expected<void, DbError> {
    std::vector<std::string> unknown;
    for (const std::string& id : chunk) {
      if (!known.contains(id)) unknown.push_back(id);
    }
    std::unordered_map<std::string, SearchSourceRow> read;
    std::unordered_map<std::string, std::string> old_fold;
    if (!unknown.empty()) {
      // Bound as long as the whole chunk, the last id repeated: one text per
      // chunk size, as without known texts, keeps the statement cache warm.
      const std::string last = unknown.back();
      unknown.resize(chunk.size(), last);
      auto rows = c.fetch_all<SearchSourceRow>(source_sql(kind, unknown.size()), unknown);
      if (!rows) return tl::unexpected(rows.error());
      std::vector<std::string> found;
      found.reserve(rows->size());
      for (auto& row : *rows) {
        found.push_back(row.id);
        std::string id = row.id;
        read.emplace(std::move(id), std::move(row));
      }
      if (!found.empty()) {
        auto stored = c.fetch_all<StoredFoldRow>(
            "SELECT entity_id, fold FROM search_docs WHERE kind = ? AND entity_id IN (" + placeholders(found.size()) +
                ")",
            kind_text(kind), found);
        if (!stored) return tl::unexpected(stored.error());
        for (auto& d : *stored) old_fold.emplace(std::move(d.entity_id), std::move(d.fold));
      }
    }

    // In id order, the order in which the source statement yields its rows,
    // each id once as the statement yields it.
    std::vector<const std::string*> order;
    order.reserve(chunk.size());
    for (const std::string& id : chunk) order.push_back(&id);
    std::sort(order.begin(), order.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    order.erase(
        std::unique(order.begin(), order.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
        order.end());
    // A document whose folded text stays the same only gets its time: the
    // full-text index is left alone, where a rewrite would delete and insert
    // every trigram of it again.
    for (const std::string* at : order) {
      const std::string& id = *at;
      const std::string* text = nullptr;
      if (auto hit = known.find(id); hit != known.end()) {
        text = &hit->second;
        if (auto e = embeds.find(id); e != embeds.end()) out.note(e->second);
      } else if (auto row = read.find(id); row != read.end()) {
        text = &row->second.text;
        if (row->second.album_id)
          out.note({*row->second.album_id, row->second.album_artist.value_or(""), row->second.pending != 0, false});
      } else {
        continue;  // no such entity
      }
      std::string fold = shared_types::name::fold_for_search(*text);
      if (auto hit = old_fold.find(id); hit != old_fold.end() && hit->second == fold) {
        same.push_back(id);
        continue;
      }
      out.rows.emplace_back(kind_text(kind));
      out.rows.push_back(id);
      out.rows.push_back(std::move(fold));
      out.rows.emplace_back(now);
    }
    return {};
  });
}

// Keeps what the documents just written name as their albums' artists. Only
// an album created in the same transaction starts a record: the documents of
// an older one may have been written by anyone. A record ends at the vote.
tl::expected<void, DbError> note_named(Connection& c, const DocWrites& w) {
  if (w.named.empty()) return {};
  if (auto r = c.execute(kNamedTable); !r) return tl::unexpected(r.error());
  for (const auto& [album_id, named] : w.named) {
    auto r = named.created && named.pending
                 ? c.execute("INSERT OR REPLACE INTO temp.doc_album_artists (album_id, name, mixed) VALUES (?, ?, ?)",
                             album_id, named.name, static_cast<std::int64_t>(named.mixed))
                 : c.execute(
                       "UPDATE temp.doc_album_artists SET mixed = 1 WHERE album_id = ? AND mixed = 0 AND (? OR "
                       "name IS NOT ?)",
                       album_id, static_cast<std::int64_t>(named.mixed), named.name);
    if (!r) return tl::unexpected(r.error());
  }
  return {};
}

constexpr std::string_view kUpsertDocs = "INSERT INTO search_docs (kind, entity_id, fold, updated_at) VALUES ";
constexpr std::string_view kDocRow = "(?, ?, ?, ?)";
constexpr std::string_view kDocConflict =
    " ON CONFLICT (kind, entity_id) DO UPDATE SET fold = excluded.fold, updated_at = excluded.updated_at";
constexpr std::size_t kDocValues = 4;

std::string held_key(std::string_view kind, std::string_view id) {
  std::string key(kind);
  key += '\x1f';
  key += id;
  return key;
}

// Takes the gathered documents into the held ones: a document held already
// takes the new text in its place, and one whose text is now the stored one
// is let go, as writing them in turn would have left them.
void hold_docs(HeldDocs& held, const DocWrites& w) {
  for (std::size_t at = 0; at < w.rows.size(); at += kDocValues) {
    auto [slot, fresh] = held.slots.try_emplace(held_key(w.rows[at], w.rows[at + 1]), held.rows.size());
    if (fresh) {
      held.rows.insert(held.rows.end(), w.rows.begin() + static_cast<std::ptrdiff_t>(at),
                       w.rows.begin() + static_cast<std::ptrdiff_t>(at + kDocValues));
    } else {
      held.rows[slot->second + 2] = w.rows[at + 2];
      held.rows[slot->second + 3] = w.rows[at + 3];
    }
  }
  for (const auto& [kind, ids] : w.same) {
    for (const std::string& id : ids) {
      auto slot = held.slots.find(held_key(kind_text(kind), id));
      if (slot == held.slots.end()) continue;
      held.rows[slot->second].clear();  // an empty kind: not written
      held.slots.erase(slot);
    }
  }
}

// The gathered documents in the order gathered, up to 400 a statement, or
// into `held` to be written later: the full-text index takes each
// statement's trigrams as one segment when the next statement opens its own
// journal, so fewer statements leave fewer segments to merge.
tl::expected<void, DbError> write_docs(Connection& c, const DocWrites& w, std::string_view now, HeldDocs* held) {
  for (std::size_t at = 0; !held && at < w.rows.size(); at += kChunk * kDocValues) {
    const std::size_t n = std::min(kChunk * kDocValues, w.rows.size() - at);
    const std::vector<std::string> chunk(w.rows.begin() + static_cast<std::ptrdiff_t>(at),
                                         w.rows.begin() + static_cast<std::ptrdiff_t>(at + n));
    auto r = c.execute(std::string(kUpsertDocs) + values_rows(kDocRow, n / kDocValues) + std::string(kDocConflict),
                       chunk);
    if (!r) return tl::unexpected(r.error());
  }
  for (const auto& same : w.same) {
    const SearchKind kind = same.first;  // the fuzz build's clang cannot capture a structured binding
    auto r = detail::for_each_chunk(same.second, kChunk, [&](const std::vector<std::string>& chunk) {
      return detail::done(c.execute(
          "UPDATE search_docs SET updated_at = ? WHERE kind = ? AND entity_id IN (" + placeholders(chunk.size()) + ")",
          now, kind_text(kind), chunk));
    });
    if (!r) return r;
  }
  if (auto r = note_named(c, w); !r) return r;
  if (held) hold_docs(*held, w);
  return {};
}

}  // namespace

tl::expected<void, DbError> upsert_docs(Connection& c, SearchKind kind, const std::vector<std::string>& ids,
                                        std::string_view now, const KnownTexts& known) {
  DocWrites writes;
  if (auto r = gather_docs(c, kind, ids, now, known, {}, writes); !r) return r;
  return write_docs(c, writes, now, nullptr);
}

tl::expected<std::vector<std::string>, DbError> ids_where_in(Connection& c, std::string_view table,
                                                             std::string_view column,
                                                             const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  const std::string prefix = "SELECT id FROM " + std::string(table) + " WHERE " + std::string(column);
  if (auto r = each_chunk(c, prefix, ids, out); !r) return tl::unexpected(r.error());
  return out;
}

tl::expected<void, DbError> refresh_docs(Connection& c, const SearchRefresh& refresh, std::string_view now,
                                         const KnownDocs& known, HeldDocs* held) {
  std::vector<std::string> artists = refresh.artist_ids;
  append(artists, refresh.changed_artist_ids);
  sort_dedup(artists);
  std::vector<std::string> albums = refresh.album_ids;
  append(albums, refresh.changed_album_ids);
  sort_dedup(albums);
  std::vector<std::string> tracks = refresh.track_ids;

  if (!refresh.changed_artist_ids.empty()) {
    auto a = ids_where_in(c, "albums", "artist_id", refresh.changed_artist_ids);
    if (!a) return tl::unexpected(a.error());
    append(albums, std::move(*a));
    auto t = ids_where_in(c, "tracks", "artist_id", refresh.changed_artist_ids);
    if (!t) return tl::unexpected(t.error());
    append(tracks, std::move(*t));
    std::vector<std::string> credited;
    if (auto r = each_chunk(c, "SELECT c.track_id FROM track_credits c WHERE c.artist_id", refresh.changed_artist_ids,
                            credited);
        !r)
      return tl::unexpected(r.error());
    append(tracks, std::move(credited));
  }
  if (!refresh.changed_album_ids.empty()) {
    auto t = ids_where_in(c, "tracks", "album_id", refresh.changed_album_ids);
    if (!t) return tl::unexpected(t.error());
    append(tracks, std::move(*t));
  }
  sort_dedup(albums);
  sort_dedup(tracks);
  DocWrites writes;
  if (auto r = gather_docs(c, SearchKind::Artist, artists, now, known.artists, known.embeds, writes); !r) return r;
  if (auto r = gather_docs(c, SearchKind::Album, albums, now, known.albums, known.embeds, writes); !r) return r;
  if (auto r = gather_docs(c, SearchKind::Track, tracks, now, known.tracks, known.embeds, writes); !r) return r;
  return write_docs(c, writes, now, held);
}

tl::expected<void, DbError> write_held_docs(Connection& c, HeldDocs& held) {
  std::vector<std::string> values;
  values.reserve(held.rows.size());
  for (std::size_t at = 0; at < held.rows.size(); at += kDocValues) {
    if (held.rows[at].empty()) continue;
    values.insert(values.end(), std::make_move_iterator(held.rows.begin() + static_cast<std::ptrdiff_t>(at)),
                  std::make_move_iterator(held.rows.begin() + static_cast<std::ptrdiff_t>(at + kDocValues)));
  }
  held = {};
  // Within SQLite's bound of 32,766 parameters.
  constexpr std::size_t kRows = 8000;
  for (std::size_t at = 0; at < values.size(); at += kRows * kDocValues) {
    const std::size_t n = std::min(kRows * kDocValues, values.size() - at);
    const std::vector<std::string> chunk(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(at)),
                                         std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(at + n)));
    auto r = c.execute_once(std::string(kUpsertDocs) + values_rows(kDocRow, n / kDocValues) + std::string(kDocConflict),
                            chunk);
    if (!r) return tl::unexpected(r.error());
  }
  return {};
}

tl::expected<std::optional<std::int64_t>, DbError> rebuild_index_step(Connection& c, std::optional<std::int64_t> after,
                                                                      std::int64_t docs) {
  if (!after)
    if (auto r = c.execute("INSERT INTO library_fts (library_fts) VALUES ('delete-all')"); !r)
      return tl::unexpected(r.error());
  const std::int64_t from = after.value_or(std::numeric_limits<std::int64_t>::min());
  auto upto = c.fetch_optional<std::int64_t>("SELECT id FROM search_docs WHERE id > ? ORDER BY id LIMIT 1 OFFSET ?",
                                             from, std::max<std::int64_t>(docs, 1) - 1);
  if (!upto) return tl::unexpected(upto.error());
  const std::int64_t to = upto->value_or(std::numeric_limits<std::int64_t>::max());
  if (auto r = c.execute("INSERT INTO library_fts (rowid, fold) SELECT id, fold FROM search_docs WHERE id > ? AND id "
                         "<= ? ORDER BY id",
                         from, to);
      !r)
    return tl::unexpected(r.error());
  return *upto;
}

tl::expected<std::vector<std::string>, DbError> take_albums_named_as_voted(Connection& c,
                                                                           const std::vector<std::string>& album_ids) {
  std::vector<std::string> out;
  if (album_ids.empty()) return out;
  if (auto r = c.execute(kNamedTable); !r) return tl::unexpected(r.error());
  if (auto r = each_chunk(c,
                          "SELECT al.id FROM temp.doc_album_artists e JOIN albums al ON al.id = e.album_id LEFT JOIN "
                          "artists a ON a.id = al.artist_id WHERE e.mixed = 0 AND e.name = coalesce(a.name, '') AND "
                          "e.album_id",
                          album_ids, out);
      !r)
    return tl::unexpected(r.error());
  auto gone = detail::for_each_chunk(album_ids, kChunk, [&](const std::vector<std::string>& chunk) {
    return detail::done(
        c.execute("DELETE FROM temp.doc_album_artists WHERE album_id IN (" + placeholders(chunk.size()) + ")", chunk));
  });
  if (!gone) return tl::unexpected(gone.error());
  return out;
}

tl::expected<std::vector<std::string>, DbError> missing_doc_ids(Connection& c, SearchKind kind) {
  return c.fetch_all<std::string>(
      "SELECT e.id FROM (" + std::string(id_sql(kind)) +
          " ) e WHERE NOT EXISTS ( SELECT 1 FROM search_docs d WHERE d.kind = ? AND d.entity_id = e.id )",
      kind_text(kind));
}

tl::expected<std::uint64_t, DbError> backfill_docs(Connection& c) {
  auto done = settings::get(c, "search_docs_backfilled");
  if (!done) return tl::unexpected(done.error());
  if (*done) return 0;
  const std::string now = shared_types::now_utc();

  auto artists = missing_doc_ids(c, SearchKind::Artist);
  if (!artists) return tl::unexpected(artists.error());
  auto albums = missing_doc_ids(c, SearchKind::Album);
  if (!albums) return tl::unexpected(albums.error());
  auto tracks = missing_doc_ids(c, SearchKind::Track);
  if (!tracks) return tl::unexpected(tracks.error());
  const std::uint64_t count = artists->size() + albums->size() + tracks->size();
  // Same order as one refresh of the three lists, so the same rows result.
  sort_dedup(*artists);
  sort_dedup(*albums);

  // Each chunk commits by itself so the write lock is never held for long; a
  // failure keeps what was committed, and the next open only writes the
  // documents still missing, since the flag is written last.
  const std::pair<SearchKind, const std::vector<std::string>*> kinds[] = {
      {SearchKind::Artist, &*artists}, {SearchKind::Album, &*albums}, {SearchKind::Track, &*tracks}};
  for (const auto& [kind, ids] : kinds) {
    for (std::size_t at = 0; at < ids->size(); at += kBackfillChunk) {
      const std::size_t n = std::min(kBackfillChunk, ids->size() - at);
      const std::vector<std::string> chunk(ids->begin() + static_cast<std::ptrdiff_t>(at),
                                           ids->begin() + static_cast<std::ptrdiff_t>(at + n));
      auto tx = Transaction::begin(c);
      if (!tx) return tl::unexpected(tx.error());
      if (auto r = upsert_docs(c, kind, chunk, now); !r) return tl::unexpected(r.error());
      if (auto r = tx->commit(); !r) return tl::unexpected(r.error());
    }
  }
  if (auto r = settings::insert_default(c, "search_docs_backfilled", now, now); !r) return tl::unexpected(r.error());
  return count;
}

}  // namespace db::search
