#include "db/search_hits.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <optional>
#include <utility>

#include <shared_types/name.hpp>

#include <sqlite3.h>

#include "db/browse.hpp"
#include "search_postings.hpp"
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

// Where the matches are dense among the documents of their span, their sizes
// are read in one ordered pass over the size rows of the span, some 0.1 us a
// row, and their kinds from the few ids of artists and albums; where they are
// sparse, each one's are looked up, some 0.3 us a match.
constexpr std::int64_t kLookupCost = 3;

bool dense(const std::vector<search_rank::Match>& matches) {
  return !matches.empty() &&
         static_cast<std::int64_t>(matches.size()) * kLookupCost >= matches.back().doc - matches.front().doc + 1;
}

// Each match's kind (0 artist, 1 album, 2 track) and size in tokens, in the
// order of the matches, which are in document order.
struct Facts {
  std::vector<std::uint8_t> kind;
  std::vector<std::int64_t> tokens;
};

// The facts of a few matches, looked up one chunk of ids at a time.
tl::expected<Facts, DbError> looked_up(Connection& c, const std::vector<search_rank::Match>& matches) {
  Facts f;
  f.kind.assign(matches.size(), 2);
  f.tokens.assign(matches.size(), 0);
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
      f.tokens[at] = search_rank::tokens_of(static_cast<const unsigned char*>(sqlite3_column_blob(raw, 2)),
                                            sqlite3_column_bytes(raw, 2));
    }
  }
  return f;
}

// The sorted ids of the artist and of the album documents: artists and
// albums are few beside tracks, so these tell every match's kind.
struct Kinds {
  std::array<std::vector<std::int64_t>, 2> ids;

  // Each match's kind, for matches in document order.
  std::vector<std::uint8_t> of(const std::vector<search_rank::Match>& matches) const {
    std::vector<std::uint8_t> kind(matches.size(), 2);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const auto& sorted = ids[k];
      if (matches.empty()) break;
      auto at = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), matches.front().doc) -
                                         sorted.begin());
      for (std::size_t i = 0; i < matches.size() && at < sorted.size(); ++i) {
        while (at < sorted.size() && sorted[at] < matches[i].doc) ++at;
        if (at < sorted.size() && sorted[at] == matches[i].doc) kind[i] = static_cast<std::uint8_t>(k);
      }
    }
    return kind;
  }
};

// The sorted ids of the documents of kind `k` (0 artist, 1 album).
tl::expected<std::vector<std::int64_t>, DbError> ids_of_kind(Connection& c, std::size_t k) {
  auto st = c.prepare("SELECT id FROM search_docs WHERE kind = ?");
  if (!st) return shared_types::forward_error(st);
  (*st)->bind_text(1, k == 0 ? "artist" : "album");
  std::vector<std::int64_t> ids;
  for (;;) {
    auto more = (*st)->step();
    if (!more) return shared_types::forward_error(more);
    if (!*more) break;
    ids.push_back(sqlite3_column_int64((*st)->raw(), 0));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

tl::expected<Kinds, DbError> kinds_of(Connection& c) {
  Kinds kinds;
  for (std::size_t k = 0; k < kinds.ids.size(); ++k) {
    auto ids = ids_of_kind(c, k);
    if (!ids) return shared_types::forward_error(ids);
    kinds.ids[k] = std::move(*ids);
  }
  return kinds;
}

// The size of each of the matches, which are in document order, from one
// ordered pass over the size rows of their span; the rows are taken in by a
// function inside the statement rather than stepped out one by one.
tl::expected<std::vector<std::int64_t>, DbError> sizes_of(Connection& c,
                                                          const std::vector<search_rank::Match>& matches) {
  std::vector<std::int64_t> tokens(matches.size(), 0);
  if (matches.empty()) return tokens;
  search_rank::Sizes sizes{&matches, &tokens, 0};
  auto st = c.prepare(
      "SELECT count(*) FROM library_fts_docsize WHERE id BETWEEN ?1 AND ?2 AND search_sizes(?3, id, sz)");
  if (!st) return shared_types::forward_error(st);
  (*st)->bind_int(1, matches.front().doc);
  (*st)->bind_int(2, matches.back().doc);
  sqlite3_bind_pointer((*st)->raw(), 3, &sizes, search_rank::kSizesPointer, nullptr);
  auto ran = (*st)->step();
  if (!ran) return shared_types::forward_error(ran);
  return tokens;
}

// The size of every document with an id from `low` to `high`, at its id
// less `base` in `tokens`.
tl::expected<void, DbError> every_size(Connection& c, std::int64_t low, std::int64_t high, std::int64_t base,
                                       std::vector<std::int64_t>& tokens) {
  search_rank::Sizes sizes{nullptr, &tokens, 0, base};
  auto st = c.prepare(
      "SELECT count(*) FROM library_fts_docsize WHERE id BETWEEN ?1 AND ?2 AND search_sizes(?3, id, sz)");
  if (!st) return shared_types::forward_error(st);
  (*st)->bind_int(1, low);
  (*st)->bind_int(2, high);
  sqlite3_bind_pointer((*st)->raw(), 3, &sizes, search_rank::kSizesPointer, nullptr);
  auto ran = (*st)->step();
  if (!ran) return shared_types::forward_error(ran);
  return {};
}

// Two whole numbers of a row: the index's own counts as its bm25 reads them
// (documents, then tokens), or the lowest and highest document ids.
struct Two {
  std::int64_t first = 0;
  std::int64_t second = 0;
  static tl::expected<Two, DbError> from_row(const Row& row) {
    Two t;
    if (auto r = row.read_at(0, t.first); !r) return shared_types::forward_error(r);
    if (auto r = row.read_at(1, t.second); !r) return shared_types::forward_error(r);
    return t;
  }
};

// Some of the matches, in document order, with the size of each, and the
// kind of each unless it is to come from the kinds' ids.
struct Part {
  std::vector<search_rank::Match> matches;
  std::vector<std::int64_t> tokens;
  std::vector<std::uint8_t> kind;

  bool needs_kinds() const noexcept { return kind.size() != matches.size(); }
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

// The walked matches, and those of the documents in `range` after them,
// with their facts.
tl::expected<Part, DbError> walk_part(Connection& c, const Needle& needle, std::optional<IdRange> range,
                                      std::vector<search_rank::Match> matches) {
  if (range && range->first <= range->second) {
    // The matches are taken in by a function inside the statement, as the
    // sizes are.
    auto st = c.prepare(
        "SELECT count(*) FROM library_fts WHERE library_fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3 AND "
        "search_collect(library_fts, ?4)");
    if (!st) return shared_types::forward_error(st);
    (*st)->bind_text(1, needle.match);
    (*st)->bind_int(2, range->first);
    (*st)->bind_int(3, range->second);
    sqlite3_bind_pointer((*st)->raw(), 4, &matches, search_rank::kWalkPointer, nullptr);
    auto ran = (*st)->step();
    if (!ran) return shared_types::forward_error(ran);
  }
  const auto by_doc = [](const search_rank::Match& a, const search_rank::Match& b) { return a.doc < b.doc; };
  if (!std::is_sorted(matches.begin(), matches.end(), by_doc)) std::sort(matches.begin(), matches.end(), by_doc);
  if (!dense(matches)) {
    auto facts = looked_up(c, matches);
    if (!facts) return shared_types::forward_error(facts);
    return Part{std::move(matches), std::move(facts->tokens), std::move(facts->kind)};
  }
  auto tokens = sizes_of(c, matches);
  if (!tokens) return shared_types::forward_error(tokens);
  return Part{std::move(matches), std::move(*tokens), {}};
}

// At most this many more read connections walk parts of a common text's
// matches beside the request's own, and only spare ones: a walk of every
// document is some 50 ms on one.
constexpr std::size_t kSpareWalks = 2;
// The matches walked before a walk may be split, some 0.5 ms of them, so
// that the parts start soon; a walk is split when the documents they span
// tell of this many matches in all.
constexpr std::size_t kFirstWalk = 2048;
constexpr std::int64_t kSplitFrom = 16384;
// The parts of a split walk for each connection that walks them.
constexpr std::size_t kPartsPerWalker = 4;
// Every size of a span of ids is read at once when it holds no more than
// this many ids a document.
constexpr std::int64_t kSparseSpan = 4;
// Matches read from the pages are ranked in parts of this many, on up to
// this many threads.
constexpr std::size_t kRankedAPart = 32768;
constexpr std::size_t kRankThreads = 4;

// What ranks a match: the index's counts and how many of each kind are kept.
struct Ranking {
  double rows;
  double all_tokens;
  std::array<std::size_t, 3> windows;
};

// The best of each kind among some matches, and how many they were.
struct Ranked {
  std::array<std::vector<Candidate>, 3> best;
  std::size_t hits = 0;
};

Ranked rank(Part& part, const Kinds& kinds, const Ranking& ranking) {
  if (part.needs_kinds()) part.kind = kinds.of(part.matches);
  std::array<Best, 3> best{Best(ranking.windows[0]), Best(ranking.windows[1]), Best(ranking.windows[2])};
  for (std::size_t i = 0; i < part.matches.size(); ++i) {
    const std::size_t k = part.kind[i];
    if (ranking.windows[k] == 0) continue;
    best[k].offer({search_rank::weight(static_cast<double>(part.matches[i].instances),
                                       static_cast<double>(part.tokens[i]), ranking.rows, ranking.all_tokens),
                   part.matches[i].doc});
  }
  Ranked ranked;
  ranked.hits = part.matches.size();
  for (std::size_t k = 0; k < 3; ++k) ranked.best[k] = std::move(best[k]).sorted();
  return ranked;
}

// The ranked matches of a common text from its terms' pages: threads
// without a connection find the rows in them while the connections read
// the kinds' ids and every size of the span; nothing when a position list
// cannot be read, or when the rows found do not begin with the engine's
// first matches, `walked`.
tl::expected<std::optional<std::vector<Ranked>>, DbError> ranked_from_pages(
    const std::vector<Connection*>& connections, const search_postings::Pages& pages, const IdRange& span,
    const Ranking& ranking, const std::vector<search_rank::Match>& walked) {
  std::optional<std::vector<search_rank::Match>> matches;
  std::thread finder;
  try {
    finder = std::thread([&] { matches = search_postings::matches_of(pages); });
  } catch (const std::system_error&) {
    // no thread to be had: the rows are found after the sizes, here
  }
  std::vector<std::int64_t> tokens(static_cast<std::size_t>(span.second - span.first + 1), 0);
  Kinds kinds;
  // Jobs 0 and 1 read the kinds' ids, each other one a share of the span's
  // sizes, two shares a connection so that those that read the kinds take
  // fewer.
  const std::size_t shares = connections.size() * 2;
  const std::int64_t width = (span.second - span.first) / static_cast<std::int64_t>(shares) + 1;
  std::vector<std::optional<DbError>> failed(shares + kinds.ids.size());
  search_postings::share_out(connections.size(), failed.size(), [&](std::size_t worker, std::size_t i) {
    Connection& conn = *connections[worker];
    if (i < kinds.ids.size()) {
      if (auto read = ids_of_kind(conn, i); read)
        kinds.ids[i] = std::move(*read);
      else
        failed[i] = std::move(read.error());
      return;
    }
    const std::int64_t low = span.first + static_cast<std::int64_t>(i - kinds.ids.size()) * width;
    if (auto read = every_size(conn, low, std::min(span.second, low + width - 1), span.first, tokens); !read)
      failed[i] = std::move(read.error());
  });
  if (finder.joinable())
    finder.join();
  else
    matches = search_postings::matches_of(pages);
  for (auto& f : failed)
    if (f) return tl::unexpected(std::move(*f));
  // The engine's own first matches, walked already, must open the rows
  // read: a reader that went astray leaves the walk to the engine.
  if (!matches || matches->size() < walked.size() ||
      !std::equal(walked.begin(), walked.end(), matches->begin(),
                  [](const search_rank::Match& a, const search_rank::Match& b) {
                    return a.doc == b.doc && a.instances == b.instances;
                  }))
    return std::optional<std::vector<Ranked>>();
  // Ranked in parts on threads, each part's matches with their sizes.
  const auto& all = *matches;
  const std::size_t count = std::max<std::size_t>(1, (all.size() + kRankedAPart - 1) / kRankedAPart);
  std::vector<Ranked> ranked(count);
  search_postings::share_out(kRankThreads, count, [&](std::size_t, std::size_t i) {
    const std::size_t from = i * kRankedAPart, to = std::min(all.size(), from + kRankedAPart);
    Part part{{all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to)}, {}, {}};
    part.tokens.reserve(part.matches.size());
    for (const auto& m : part.matches)
      part.tokens.push_back(
          m.doc >= span.first && m.doc <= span.second ? tokens[static_cast<std::size_t>(m.doc - span.first)] : 0);
    ranked[i] = rank(part, kinds, ranking);
  });
  return std::optional<std::vector<Ranked>>(std::move(ranked));
}

// Every match, walked in id ranges on the request's connection and on spare
// ones at once, each part ranked on the thread that walked it. The request's
// own reads the kinds' ids first, while the others walk.
tl::expected<std::vector<Ranked>, DbError> walk_all(const pool::Pool& pool, Connection& c, const Needle& needle,
                                                    const Ranking& ranking) {
  const auto whole = [&](tl::expected<Part, DbError> part) -> tl::expected<std::vector<Ranked>, DbError> {
    if (!part) return shared_types::forward_error(part);
    Kinds kinds;
    if (part->needs_kinds()) {
      auto read = kinds_of(c);
      if (!read) return shared_types::forward_error(read);
      kinds = std::move(*read);
    }
    return std::vector<Ranked>{rank(*part, kinds, ranking)};
  };
  // A text of few matches is walked whole at once; one of many is walked on
  // in parts when spare connections are to be had.
  auto first = first_matches(c, needle, kFirstWalk);
  if (!first) return shared_types::forward_error(first);
  if (first->size() < kFirstWalk) return whole(walk_part(c, needle, std::nullopt, std::move(*first)));
  std::vector<pool::Lease> spares;
  while (spares.size() < kSpareWalks) {
    auto spare = pool.try_acquire_spare();
    if (!spare) break;
    spares.push_back(std::move(*spare));
  }
  auto ids = c.fetch_one<Two>(
      "SELECT coalesce((SELECT min(id) FROM search_docs), 0), coalesce((SELECT max(id) FROM search_docs), 0)");
  if (!ids) return shared_types::forward_error(ids);
  const IdRange span{ids->first, ids->second};
  // A common text's matches are read from the index's pages where their
  // layout is known, over every connection to be had, and where the ids are
  // dense enough for every size of their span to be read.
  if (span.second - span.first < static_cast<std::int64_t>(ranking.rows) * kSparseSpan + kSparseSpan) {
    std::vector<Connection*> connections{&c};
    for (auto& spare : spares) connections.push_back(&*spare);
    auto pages = search_postings::read_pages(connections, needle.folded);
    if (!pages) return shared_types::forward_error(pages);
    if (*pages) {
      auto ranked = ranked_from_pages(connections, **pages, span, ranking, *first);
      if (!ranked) return shared_types::forward_error(ranked);
      if (*ranked) return std::move(**ranked);
    }
  }
  // The matches walked already stand for their span of ids: the rest walk
  // only past them.
  const std::int64_t walked_to = first->back().doc;
  const std::int64_t seen = std::max<std::int64_t>(1, walked_to - span.first + 1);
  const bool common = static_cast<std::int64_t>(kFirstWalk) * ((span.second - span.first + 1) / seen) >= kSplitFrom;
  if (!common) spares.clear();
  if (spares.empty())
    return whole(
        walk_part(c, needle, IdRange{walked_to + 1, std::numeric_limits<std::int64_t>::max()}, std::move(*first)));

  // Parts of equal spans of document ids, more of them than connections,
  // each taken by whichever connection is free next: the request's own
  // starts late, after the kinds, and a thread the machine holds back
  // takes fewer.
  const std::size_t count = (spares.size() + 1) * kPartsPerWalker;
  const std::int64_t width = (span.second - span.first) / static_cast<std::int64_t>(count) + 1;
  const auto range_of = [&](std::size_t i) {
    const auto at = static_cast<std::int64_t>(i);
    const std::int64_t low = i == 0 ? std::numeric_limits<std::int64_t>::min() : span.first + at * width;
    const std::int64_t high = i == count - 1 ? std::numeric_limits<std::int64_t>::max()
                                             : span.first + (at + 1) * width - 1;
    return IdRange{low, high};
  };
  // As many matches as a part is likely to hold, from the density of the
  // first ones.
  const auto expected = static_cast<std::size_t>(static_cast<double>(first->size()) * static_cast<double>(width) /
                                                 static_cast<double>(seen)) +
                        64;
  // The parts of a common text are most likely as dense as its first
  // matches: they wait for the kinds only to rank.
  Kinds kinds;
  std::optional<DbError> kinds_failed;
  std::promise<void> kinds_read;
  const std::shared_future<void> kinds_ready = kinds_read.get_future().share();
  std::vector<std::optional<tl::expected<Ranked, DbError>>> parts(count);
  std::atomic<std::size_t> next{0};
  const auto walk_parts = [&](Connection& conn) {
    for (std::size_t i = next++; i < count; i = next++) {
      IdRange range = range_of(i);
      std::vector<search_rank::Match> known;
      known.reserve(expected);
      const auto from = std::lower_bound(first->begin(), first->end(), range.first,
                                         [](const search_rank::Match& m, std::int64_t doc) { return m.doc < doc; });
      for (auto m = from; m != first->end() && m->doc <= range.second; ++m) known.push_back(*m);
      auto part = walk_part(conn, needle, IdRange{std::max(range.first, walked_to + 1), range.second},
                            std::move(known));
      if (!part) {
        parts[i] = shared_types::forward_error(part);
        next = count;  // the search fails: no more parts are started
        return;
      }
      if (part->needs_kinds()) kinds_ready.wait();
      parts[i] = rank(*part, kinds, ranking);
    }
  };
  std::vector<std::thread> threads;
  for (auto& spare : spares) {
    try {
      threads.emplace_back([&, conn = &*spare] { walk_parts(*conn); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the parts go to those there are
    }
  }
  if (auto kinds_got = kinds_of(c); kinds_got)
    kinds = std::move(*kinds_got);
  else
    kinds_failed = std::move(kinds_got.error());
  kinds_read.set_value();
  walk_parts(c);
  for (auto& thread : threads) thread.join();
  spares.clear();
  if (kinds_failed) return tl::unexpected(std::move(*kinds_failed));
  std::vector<Ranked> ranked;
  for (auto& part : parts) {
    if (!part) continue;  // not started after another part failed
    if (!*part) return shared_types::forward_error(*part);
    ranked.push_back(std::move(**part));
  }
  return ranked;
}

// The best `windows[k]` documents of each kind among every match: a common
// word's matches are walked once for the three groups instead of once a
// group, and counted on the way, so the ranks are the engine's own values.
tl::expected<Walk, DbError> walk_matches(const pool::Pool& pool, Connection& c, const Needle& needle,
                                         const std::array<std::size_t, 3>& windows) {
  auto stats = c.fetch_optional<Two>(
      "SELECT search_stats(library_fts, 0), search_stats(library_fts, 1) FROM library_fts WHERE library_fts MATCH ?1 "
      "LIMIT 1",
      needle.match);
  if (!stats) return shared_types::forward_error(stats);
  Walk walk;
  if (!*stats) return walk;
  const Ranking ranking{static_cast<double>((*stats)->first), static_cast<double>((*stats)->second), windows};
  auto parts = walk_all(pool, c, needle, ranking);
  if (!parts) return shared_types::forward_error(parts);
  std::array<Best, 3> best{Best(windows[0]), Best(windows[1]), Best(windows[2])};
  std::size_t hits = 0;
  for (const Ranked& part : *parts) {
    hits += part.hits;
    for (std::size_t k = 0; k < 3; ++k)
      for (const Candidate& candidate : part.best[k]) best[k].offer(candidate);
  }
  // The same expression as the engine's.
  const auto n = static_cast<double>(hits);
  walk.idf = std::log((ranking.rows - n + 0.5) / (n + 0.5));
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
