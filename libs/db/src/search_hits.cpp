#include "db/search_hits.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <optional>
#include <utility>

#include <shared_types/name.hpp>

#include <sqlite3.h>

#include "db/browse.hpp"
#include "search_rank.hpp"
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

// Where most documents match, their kinds and sizes are read in one ordered
// pass over the size rows (and the few ids of artists and albums) instead of
// a lookup each.
constexpr std::size_t kOrderedFrom = 1024;

// The size of a document in tokens from its size row: one varint a column,
// of one column here, as the engine writes it.
std::int64_t tokens_of(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n && i < 9; ++i) {
    if (i == 8) return static_cast<std::int64_t>((v << 8) | p[i]);
    v = (v << 7) | (p[i] & 0x7Fu);
    if ((p[i] & 0x80u) == 0) break;
  }
  return static_cast<std::int64_t>(v);
}

// Each match's kind (0 artist, 1 album, 2 track) and size in tokens, in the
// order of the matches, which are in document order.
struct Facts {
  std::vector<std::uint8_t> kind;
  std::vector<std::int64_t> tokens;
};

tl::expected<Facts, DbError> facts_of(Connection& c, const std::vector<search_rank::Match>& matches) {
  Facts f;
  f.kind.assign(matches.size(), 2);
  f.tokens.assign(matches.size(), 0);
  if (matches.empty()) return f;
  if (matches.size() < kOrderedFrom) {
    for (std::size_t from = 0; from < matches.size(); from += detail::kIdChunk) {
      const std::size_t n = std::min(detail::kIdChunk, matches.size() - from);
      auto st = c.prepare(
          "SELECT d.id, CASE d.kind WHEN 'artist' THEN 0 WHEN 'album' THEN 1 ELSE 2 END, z.sz FROM search_docs d "
          "JOIN library_fts_docsize z ON z.id = d.id WHERE d.id IN (" +
          placeholders(n) + ") ORDER BY d.id");
      if (!st) return shared_types::forward_error(st);
      for (std::size_t i = 0; i < n; ++i) (*st)->bind_int(static_cast<int>(i + 1), matches[from + i].doc);
      std::size_t at = from;
      for (;;) {
        auto more = (*st)->step();
        if (!more) return shared_types::forward_error(more);
        if (!*more) break;
        sqlite3_stmt* raw = (*st)->raw();
        const std::int64_t id = sqlite3_column_int64(raw, 0);
        while (at < from + n && matches[at].doc < id) ++at;
        if (at == from + n || matches[at].doc != id) continue;
        f.kind[at] = static_cast<std::uint8_t>(sqlite3_column_int(raw, 1));
        f.tokens[at] = tokens_of(static_cast<const unsigned char*>(sqlite3_column_blob(raw, 2)),
                                 sqlite3_column_bytes(raw, 2));
      }
    }
    return f;
  }
  // Artists and albums are few beside tracks: their ids, sorted, tell every
  // match's kind.
  for (const auto& [kind, text] : {std::pair{0, "artist"}, std::pair{1, "album"}}) {
    auto ids = c.fetch_all<std::int64_t>("SELECT id FROM search_docs WHERE kind = ?", text);
    if (!ids) return shared_types::forward_error(ids);
    std::sort(ids->begin(), ids->end());
    std::size_t at = 0;
    for (std::size_t i = 0; i < matches.size() && at < ids->size(); ++i) {
      while (at < ids->size() && (*ids)[at] < matches[i].doc) ++at;
      if (at < ids->size() && (*ids)[at] == matches[i].doc) f.kind[i] = static_cast<std::uint8_t>(kind);
    }
  }
  auto st = c.prepare("SELECT id, sz FROM library_fts_docsize WHERE id BETWEEN ?1 AND ?2");
  if (!st) return shared_types::forward_error(st);
  (*st)->bind_int(1, matches.front().doc);
  (*st)->bind_int(2, matches.back().doc);
  sqlite3_stmt* raw = (*st)->raw();
  std::size_t at = 0;
  for (;;) {
    auto more = (*st)->step();
    if (!more) return shared_types::forward_error(more);
    if (!*more) break;
    const std::int64_t id = sqlite3_column_int64(raw, 0);
    while (at < matches.size() && matches[at].doc < id) ++at;
    if (at == matches.size()) break;
    if (matches[at].doc != id) continue;
    f.tokens[at] = tokens_of(static_cast<const unsigned char*>(sqlite3_column_blob(raw, 1)),
                             sqlite3_column_bytes(raw, 1));
  }
  return f;
}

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

// The matches among some of the documents, ranked into the best of each
// kind, and how many they were.
struct Part {
  std::array<std::vector<Candidate>, 3> best;
  std::size_t hits = 0;
};

using IdRange = std::pair<std::int64_t, std::int64_t>;

// The first `cap` matches in document order (0: all of them), each with the
// places the phrase stands in it, as the engine's bm25 counts them.
tl::expected<std::vector<search_rank::Match>, DbError> first_matches(Connection& c, const Needle& needle,
                                                                     std::size_t cap) {
  std::vector<search_rank::Match> matches;
  auto st = c.prepare("SELECT search_walk(library_fts, ?2, ?3) FROM library_fts WHERE library_fts MATCH ?1 LIMIT 1");
  if (!st) return shared_types::forward_error(st);
  (*st)->bind_text(1, needle.match);
  sqlite3_bind_pointer((*st)->raw(), 2, &matches, search_rank::kWalkPointer, nullptr);
  (*st)->bind_int(3, static_cast<std::int64_t>(cap));
  auto ran = (*st)->step();
  if (!ran) return shared_types::forward_error(ran);
  return matches;
}

// The matches of the documents in `range`, or the walked ones.
tl::expected<Part, DbError> walk_part(Connection& c, const Needle& needle, const Stats& stats,
                                      const std::array<std::size_t, 3>& windows, std::optional<IdRange> range,
                                      std::vector<search_rank::Match> matches = {}) {
  if (range && range->first <= range->second) {
    auto st = c.prepare(
        "SELECT rowid, search_instances(library_fts) FROM library_fts WHERE library_fts MATCH ?1 AND rowid BETWEEN "
        "?2 AND ?3");
    if (!st) return shared_types::forward_error(st);
    (*st)->bind_text(1, needle.match);
    (*st)->bind_int(2, range->first);
    (*st)->bind_int(3, range->second);
    for (;;) {
      auto more = (*st)->step();
      if (!more) return shared_types::forward_error(more);
      if (!*more) break;
      matches.push_back({sqlite3_column_int64((*st)->raw(), 0), sqlite3_column_int64((*st)->raw(), 1)});
    }
  }
  const auto by_doc = [](const search_rank::Match& a, const search_rank::Match& b) { return a.doc < b.doc; };
  if (!std::is_sorted(matches.begin(), matches.end(), by_doc)) std::sort(matches.begin(), matches.end(), by_doc);
  auto facts = facts_of(c, matches);
  if (!facts) return shared_types::forward_error(facts);

  std::array<Best, 3> best{Best(windows[0]), Best(windows[1]), Best(windows[2])};
  const auto rows = static_cast<double>(stats.documents);
  const auto all_tokens = static_cast<double>(stats.tokens);
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const std::size_t k = facts->kind[i];
    if (windows[k] == 0) continue;
    best[k].offer({search_rank::weight(static_cast<double>(matches[i].instances), static_cast<double>(facts->tokens[i]),
                                       rows, all_tokens),
                   matches[i].doc});
  }
  Part part;
  part.hits = matches.size();
  for (std::size_t k = 0; k < 3; ++k) part.best[k] = std::move(best[k]).sorted();
  return part;
}

// At most this many more read connections walk parts of a common text's
// matches beside the request's own, and only spare ones: a walk of every
// document is some 50 ms on one.
constexpr std::size_t kSpareWalks = 2;
// Matches past which a walk is split: some 4 ms of it.
constexpr std::size_t kSplitFrom = 16384;

// The best `windows[k]` documents of each kind among every match: a common
// word's matches are walked once for the three groups instead of once a
// group, and counted on the way, so the ranks are the engine's own values.
tl::expected<Walk, DbError> walk_matches(const pool::Pool& pool, Connection& c, const Needle& needle,
                                         const std::array<std::size_t, 3>& windows) {
  auto stats = c.fetch_optional<Stats>(
      "SELECT search_stats(library_fts, 0), search_stats(library_fts, 1) FROM library_fts WHERE library_fts MATCH ?1 "
      "LIMIT 1",
      needle.match);
  if (!stats) return shared_types::forward_error(stats);
  Walk walk;
  if (!*stats) return walk;

  // A text of few matches is walked whole at once; one of many is walked
  // again in parts when spare connections are to be had.
  auto first = first_matches(c, needle, kSplitFrom);
  if (!first) return shared_types::forward_error(first);
  std::vector<pool::Lease> spares;
  while (first->size() == kSplitFrom && spares.size() < kSpareWalks) {
    auto spare = pool.try_acquire_spare();
    if (!spare) break;
    spares.push_back(std::move(*spare));
  }
  std::vector<std::optional<tl::expected<Part, DbError>>> parts(spares.size() + 1);
  if (spares.empty()) {
    if (first->size() == kSplitFrom) {
      first = first_matches(c, needle, 0);
      if (!first) return shared_types::forward_error(first);
    }
    parts[0] = walk_part(c, needle, **stats, windows, std::nullopt, std::move(*first));
  } else {
    // Parts of equal spans of document ids, each on a connection of its own.
    struct Span {
      std::int64_t low = 0;
      std::int64_t high = 0;
      static tl::expected<Span, DbError> from_row(const Row& row) {
        Span s;
        if (auto r = row.read_at(0, s.low); !r) return shared_types::forward_error(r);
        if (auto r = row.read_at(1, s.high); !r) return shared_types::forward_error(r);
        return s;
      }
    };
    auto span = c.fetch_one<Span>(
        "SELECT coalesce((SELECT min(id) FROM search_docs), 0), coalesce((SELECT max(id) FROM search_docs), 0)");
    if (!span) return shared_types::forward_error(span);
    const std::int64_t count = static_cast<std::int64_t>(parts.size());
    const std::int64_t width = (span->high - span->low) / count + 1;
    const auto range_of = [&](std::int64_t i) {
      const std::int64_t low = i == 0 ? std::numeric_limits<std::int64_t>::min() : span->low + i * width;
      const std::int64_t high = i == count - 1 ? std::numeric_limits<std::int64_t>::max()
                                               : span->low + (i + 1) * width - 1;
      return IdRange{low, high};
    };
    // The matches walked already stand for their span of ids: each part
    // walks only past them and takes those of its own.
    const std::int64_t walked_to = first->back().doc;
    const auto part_of = [&](std::size_t i, Connection& conn) {
      IdRange range = range_of(static_cast<std::int64_t>(i));
      std::vector<search_rank::Match> known;
      for (const auto& m : *first)
        if (m.doc >= range.first && m.doc <= range.second) known.push_back(m);
      range.first = std::max(range.first, walked_to + 1);
      return walk_part(conn, needle, **stats, windows, range, std::move(known));
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const auto run = [&, i] { parts[i] = part_of(i, *spares[i - 1]); };
      try {
        threads.emplace_back(run);
      } catch (const std::system_error&) {
        run();  // no thread to be had: this part after the others, here
      }
    }
    parts[0] = part_of(0, c);
    for (auto& t : threads) t.join();
  }
  spares.clear();

  std::array<Best, 3> best{Best(windows[0]), Best(windows[1]), Best(windows[2])};
  std::size_t hits = 0;
  for (auto& part : parts) {
    if (!*part) return shared_types::forward_error(*part);
    hits += (*part)->hits;
    for (std::size_t k = 0; k < 3; ++k)
      for (const Candidate& candidate : (*part)->best[k]) best[k].offer(candidate);
  }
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
      auto found = walk_matches(pool, c, *needle, walk);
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
