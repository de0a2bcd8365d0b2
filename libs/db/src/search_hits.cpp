#include "db/search_hits.hpp"

#include <algorithm>
#include <array>
#include <cmath>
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

// The folded text, and the same as one FTS5 string, or nothing when it is
// too short for a trigram index.
struct Needle {
  std::string folded;
  std::string match;
};

std::optional<Needle> needle_of(std::string_view text) {
  Needle n{shared_types::name::fold_for_search(text), "\""};
  if (scalar_count(n.folded) < 3) return std::nullopt;
  for (char c : n.folded) {
    if (c == '"') n.match += '"';
    n.match += c;
  }
  n.match += '"';
  return n;
}

// The engine's floor for the weight of a phrase that most documents hold.
constexpr double kIdfFloor = 1e-6;

// One match while the walk ranks it: its bm25 term weight before the
// phrase's weight (the same for every match of a search) multiplies it.
struct Candidate {
  double weight;
  std::int64_t doc;
};

// Best first; equal weights in document order.
bool better(const Candidate& a, const Candidate& b) {
  return a.weight > b.weight || (a.weight == b.weight && a.doc < b.doc);
}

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
  std::size_t size() const noexcept { return heap_.size(); }
  std::vector<Candidate> sorted() && {
    std::sort_heap(heap_.begin(), heap_.end(), better);
    return std::move(heap_);
  }

 private:
  std::size_t size_;
  std::vector<Candidate> heap_;
};

constexpr std::size_t index_of(SearchKind kind) { return static_cast<std::size_t>(kind); }

struct Walk {
  std::array<std::vector<Candidate>, 3> best;
  // The phrase's bm25 weight, from every document that holds it.
  double idf = kIdfFloor;
};

// The best `windows[k]` documents of each kind among every match, in one
// walk of the index: a common word's matches are walked once for the three
// groups instead of once a group, and counted on the way, so the ranks are
// the engine's own values.
tl::expected<Walk, DbError> walk_matches(Connection& c, const Needle& needle,
                                         const std::array<std::size_t, 3>& windows) {
  // The index's own counts, as its bm25 reads them.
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
      needle.match);
  if (!stats) return shared_types::forward_error(stats);
  Walk walk;
  if (!*stats) return walk;

  struct Doc {
    std::int64_t kind = 0;
    std::int64_t doc = 0;
    std::optional<double> weight;
    static tl::expected<Doc, DbError> from_row(const Row& row) {
      Doc d;
      if (auto r = row.read_at(0, d.kind); !r) return shared_types::forward_error(r);
      if (auto r = row.read_at(1, d.doc); !r) return shared_types::forward_error(r);
      if (auto r = row.read_at(2, d.weight); !r) return shared_types::forward_error(r);
      return d;
    }
  };
  std::string wanted;
  for (SearchKind k : {SearchKind::Artist, SearchKind::Album, SearchKind::Track}) {
    if (windows[index_of(k)] == 0) continue;
    wanted += wanted.empty() ? "'" : ", '";
    wanted += kind_text(k);
    wanted += "'";
  }
  // Every match is counted, of every kind; only the wanted kinds are
  // weighed. CROSS JOIN keeps the index outermost: the documents come as it
  // holds them, each looked up once.
  const std::string sql =
      "SELECT CASE d.kind WHEN 'artist' THEN 0 WHEN 'album' THEN 1 ELSE 2 END, d.id, CASE WHEN d.kind IN (" + wanted +
      ") THEN search_weight(d.fold, ?2, ?3, ?4) END FROM library_fts CROSS JOIN search_docs d ON d.id = "
      "library_fts.rowid WHERE library_fts MATCH ?1";
  std::array<Best, 3> best{Best(windows[0]), Best(windows[1]), Best(windows[2])};
  std::int64_t hits = 0;
  auto walked = c.for_each<Doc>(
      sql,
      [&](Doc&& d) {
        ++hits;
        if (d.weight) best[static_cast<std::size_t>(d.kind)].offer({*d.weight, d.doc});
      },
      needle.match, needle.folded, (*stats)->documents, (*stats)->tokens);
  if (!walked) return shared_types::forward_error(walked);
  // The same expression as the engine's.
  const auto rows = static_cast<double>((*stats)->documents);
  const auto n = static_cast<double>(hits);
  walk.idf = std::log((rows - n + 0.5) / (n + 0.5));
  if (walk.idf <= 0.0) walk.idf = kIdfFloor;
  for (std::size_t k = 0; k < 3; ++k) walk.best[k] = std::move(best[k]).sorted();
  return walk;
}

// The hits of the documents, in their order, with the engine's rank; a
// document gone since the walk, and with `present_only` a track without a
// present file, is left out.
tl::expected<std::vector<SearchHitRow>, DbError> hits_of(Connection& c, const std::vector<Candidate>& docs, double idf,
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
  for (const auto& d : docs) {
    auto found = ids.find(d.doc);
    if (found == ids.end()) continue;
    double score = 0.0;
    score += idf * d.weight;
    out.push_back({std::move(found->second), -1.0 * score});
  }
  return out;
}

}  // namespace

tl::expected<GroupHits, DbError> query_groups(const pool::Pool& pool, std::string_view text, std::int64_t limit,
                                              const std::vector<SearchKind>& kinds, bool include_missing) {
  GroupHits out;
  const auto needle = needle_of(text);
  // SQLite reads a negative LIMIT as no limit at all.
  if (limit <= 0 || !needle || kinds.empty()) return out;
  const auto want = static_cast<std::size_t>(limit);
  const bool tracks_filtered = !include_missing;
  // Tracks without a present file drop out after the ranking, so the walk
  // keeps a margin of them; when the margin was not enough the tracks are
  // walked again with a wider one.
  std::array<std::size_t, 3> windows{0, 0, 0};
  for (SearchKind k : kinds) windows[index_of(k)] = k == SearchKind::Track && tracks_filtered ? want * 2 + 32 : want;

  return pool.read([&](Connection& c) -> tl::expected<GroupHits, DbError> {
    auto walk = windows;
    for (;;) {
      auto found = walk_matches(c, *needle, walk);
      if (!found) return shared_types::forward_error(found);
      for (SearchKind k : kinds) {
        if (walk[index_of(k)] == 0) continue;
        auto rows = hits_of(c, found->best[index_of(k)], found->idf, k == SearchKind::Track && tracks_filtered);
        if (!rows) return shared_types::forward_error(rows);
        if (rows->size() > want) rows->resize(want);
        out.of(k) = std::move(*rows);
      }
      const std::size_t track = index_of(SearchKind::Track);
      const bool short_of_tracks = walk[track] > 0 && tracks_filtered && out.tracks.size() < want &&
                                   found->best[track].size() == walk[track];
      if (!short_of_tracks) return std::move(out);
      walk = {0, 0, walk[track] * 4};
    }
  });
}

tl::expected<std::vector<SearchHitRow>, DbError> query_hits(const pool::Pool& pool, std::string_view text,
                                                            std::int64_t limit, SearchKind kind, bool include_missing) {
  auto groups = query_groups(pool, text, limit, {kind}, include_missing);
  if (!groups) return shared_types::forward_error(groups);
  return std::move(groups->of(kind));
}

}  // namespace db::search
