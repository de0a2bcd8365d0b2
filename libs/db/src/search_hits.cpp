#include "db/search_hits.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <optional>
#include <utility>

#include <shared_types/name.hpp>

#include "db/browse.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::search {

namespace {

std::size_t scalar_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

tl::expected<SearchHitRow, DbError> SearchHitRow::from_row(const Row& row) {
  SearchHitRow r;
  Decoder d(row);
  d("entity_id", r.entity_id)("rank", r.rank);
  return d.finish(std::move(r));
}

namespace {

// The folded text as one FTS5 string, or nothing when it is too short for
// a trigram index.
std::optional<std::string> match_of(std::string_view text) {
  const std::string folded = shared_types::name::fold_for_search(text);
  if (scalar_count(folded) < 3) return std::nullopt;
  std::string match = "\"";
  for (char c : folded) {
    if (c == '"') match += '"';
    match += c;
  }
  match += '"';
  return match;
}

tl::expected<std::int64_t, DbError> count_match(const pool::Pool& pool, const std::string& match) {
  // Past half of the documents the phrase's weight is the engine's floor,
  // so the count stops there (max(id) is at least the number of documents),
  // or at the bound, whichever comes first.
  return pool.read([&](Connection& c) {
    return c.fetch_one<std::int64_t>(
        "SELECT count(*) FROM (SELECT 1 FROM library_fts WHERE library_fts MATCH ?1 LIMIT min(?2, (SELECT "
        "COALESCE(max(id), 0) / 2 + 1 FROM search_docs)))",
        match, kCountedMatches);
  });
}

}  // namespace

tl::expected<std::int64_t, DbError> count_hits(const pool::Pool& pool, std::string_view text) {
  const auto match = match_of(text);
  if (!match) return 0;
  return count_match(pool, *match);
}

namespace {

struct Candidate {
  double rank;
  std::int64_t doc;
};

// Best first; equal ranks in document order.
bool better(const Candidate& a, const Candidate& b) { return a.rank < b.rank || (a.rank == b.rank && a.doc < b.doc); }

// The best `size` candidates seen, kept as a heap whose top is the worst.
class Best {
 public:
  explicit Best(std::size_t size) : size_(size) {}
  void offer(Candidate c) {
    if (size_ == 0) return;
    if (heap_.size() < size_) {
      heap_.push_back(c);
      std::push_heap(heap_.begin(), heap_.end(), better);
    } else if (better(c, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.back() = c;
      std::push_heap(heap_.begin(), heap_.end(), better);
    }
  }
  bool full() const noexcept { return heap_.size() >= size_; }
  std::vector<Candidate> sorted() && {
    std::sort_heap(heap_.begin(), heap_.end(), better);
    return std::move(heap_);
  }

 private:
  std::size_t size_;
  std::vector<Candidate> heap_;
};

constexpr std::size_t index_of(SearchKind kind) { return static_cast<std::size_t>(kind); }

// The best `windows[k]` documents of each wanted kind among every match, in
// one walk of the index: a common word's matches are walked once for the
// three groups instead of once a group.
tl::expected<std::array<std::vector<Candidate>, 3>, DbError> best_documents(Connection& c, const std::string& match,
                                                                            const std::string& needle,
                                                                            std::int64_t hits,
                                                                            const std::array<std::size_t, 3>& windows) {
  std::array<Best, 3> best{Best(windows[0]), Best(windows[1]), Best(windows[2])};
  struct Doc {
    std::int64_t kind = 0;
    std::int64_t doc = 0;
    double rank = 0;
    static tl::expected<Doc, DbError> from_row(const Row& row) {
      Doc d;
      if (auto r = row.read_at(0, d.kind); !r) return shared_types::forward_error(r);
      if (auto r = row.read_at(1, d.doc); !r) return shared_types::forward_error(r);
      if (auto r = row.read_at(2, d.rank); !r) return shared_types::forward_error(r);
      return d;
    }
  };
  std::string kinds;
  for (SearchKind k : {SearchKind::Artist, SearchKind::Album, SearchKind::Track}) {
    if (windows[index_of(k)] == 0) continue;
    kinds += kinds.empty() ? "'" : ", '";
    kinds += kind_text(k);
    kinds += "'";
  }
  // The index's own counts, as its bm25 reads them, once for the walk.
  struct Stats {
    std::int64_t documents = 0;
    std::int64_t tokens = 0;
    static tl::expected<Stats, DbError> from_row(const Row& row) {
      Stats s;
      if (auto r = row.read_at(0, s.documents); !r) return shared_types::forward_error(r);
      if (auto r = row.read_at(1, s.tokens); !r) return shared_types::forward_error(r);
      return s;
    }
  };
  auto stats = c.fetch_optional<Stats>(
      "SELECT search_stats(library_fts, 0), search_stats(library_fts, 1) FROM library_fts WHERE library_fts MATCH ?1 "
      "LIMIT 1",
      match);
  if (!stats) return shared_types::forward_error(stats);
  if (*stats) {
    // CROSS JOIN keeps the index outermost: the documents come as it holds
    // them, each looked up once.
    const std::string sql =
        "SELECT CASE d.kind WHEN 'artist' THEN 0 WHEN 'album' THEN 1 ELSE 2 END, d.id, search_score(d.fold, ?3, ?4, "
        "?5, ?2) FROM library_fts CROSS JOIN search_docs d ON d.id = library_fts.rowid WHERE library_fts MATCH ?1 "
        "AND d.kind IN (" +
        kinds + ")";
    auto walked = c.for_each<Doc>(
        sql,
        [&](Doc&& d) {
          best[static_cast<std::size_t>(d.kind)].offer({d.rank, d.doc});
        },
        match, hits, needle, (*stats)->documents, (*stats)->tokens);
    if (!walked) return shared_types::forward_error(walked);
  }
  return std::array<std::vector<Candidate>, 3>{std::move(best[0]).sorted(), std::move(best[1]).sorted(),
                                               std::move(best[2]).sorted()};
}

// The entity ids of the documents, in their order; a document gone since
// the walk is left out.
tl::expected<std::vector<SearchHitRow>, DbError> entities_of(Connection& c, const std::vector<Candidate>& docs,
                                                             bool present_only) {
  std::vector<SearchHitRow> out;
  if (docs.empty()) return out;
  std::unordered_map<std::int64_t, std::string> ids;
  for (std::size_t from = 0; from < docs.size(); from += detail::kIdChunk) {
    const std::size_t n = std::min(detail::kIdChunk, docs.size() - from);
    std::string sql = "SELECT d.id, d.entity_id FROM search_docs d WHERE d.id IN (" + placeholders(n) + ")";
    if (present_only) sql += " AND " + browse::present_stream_sql("d.entity_id");
    auto st = c.prepare(sql);
    if (!st) return shared_types::forward_error(st);
    for (std::size_t i = 0; i < n; ++i) (*st)->bind_int(static_cast<int>(i + 1), docs[from + i].doc);
    for (;;) {
      auto more = (*st)->step();
      if (!more) return shared_types::forward_error(more);
      if (!*more) break;
      std::int64_t id = 0;
      std::string entity;
      const Row row(**st);
      if (auto r = row.read_at(0, id); !r) return shared_types::forward_error(r);
      if (auto r = row.read_at(1, entity); !r) return shared_types::forward_error(r);
      ids.emplace(id, std::move(entity));
    }
  }
  for (const auto& d : docs)
    if (auto found = ids.find(d.doc); found != ids.end()) out.push_back({std::move(found->second), d.rank});
  return out;
}

}  // namespace

tl::expected<GroupHits, DbError> query_groups(const pool::Pool& pool, std::string_view text, std::int64_t limit,
                                              const std::vector<SearchKind>& kinds, bool include_missing,
                                              std::optional<std::int64_t> hits) {
  GroupHits out;
  const auto match = match_of(text);
  // SQLite reads a negative LIMIT as no limit at all.
  if (limit <= 0 || !match || kinds.empty()) return out;
  if (!hits) {
    auto counted = count_match(pool, *match);
    if (!counted) return shared_types::forward_error(counted);
    hits = *counted;
  }
  const std::string needle = shared_types::name::fold_for_search(text);
  const auto want = static_cast<std::size_t>(limit);
  const bool tracks_filtered = !include_missing;
  // Tracks without a present file drop out after the ranking, so the walk
  // keeps a margin of them; when the margin is not enough the walk is made
  // again with a wider one.
  std::size_t track_window = tracks_filtered ? want * 2 + 32 : want;
  std::array<std::size_t, 3> windows{0, 0, 0};
  for (SearchKind k : kinds) windows[index_of(k)] = k == SearchKind::Track ? track_window : want;

  return pool.read([&](Connection& c) -> tl::expected<GroupHits, DbError> {
    auto walk = windows;
    for (;;) {
      auto best = best_documents(c, *match, needle, *hits, walk);
      if (!best) return shared_types::forward_error(best);
      for (SearchKind k : kinds) {
        if (k == SearchKind::Track && walk[index_of(k)] == 0) continue;
        const auto& docs = (*best)[index_of(k)];
        const bool filtered = k == SearchKind::Track && tracks_filtered;
        auto rows = entities_of(c, docs, filtered);
        if (!rows) return shared_types::forward_error(rows);
        if (rows->size() > want) rows->resize(want);
        out.of(k) = std::move(*rows);
      }
      const std::size_t track = index_of(SearchKind::Track);
      const bool short_of_tracks = walk[track] > 0 && tracks_filtered && out.tracks.size() < want &&
                                   (*best)[track].size() == walk[track];
      if (!short_of_tracks) return std::move(out);
      // Only the tracks again, with four times the room.
      walk = {0, 0, walk[track] * 4};
    }
  });
}

tl::expected<std::vector<SearchHitRow>, DbError> query_hits(const pool::Pool& pool, std::string_view text,
                                                            std::int64_t limit, SearchKind kind, bool include_missing,
                                                            std::optional<std::int64_t> hits) {
  auto groups = query_groups(pool, text, limit, {kind}, include_missing, hits);
  if (!groups) return shared_types::forward_error(groups);
  return std::move(groups->of(kind));
}

}  // namespace db::search
