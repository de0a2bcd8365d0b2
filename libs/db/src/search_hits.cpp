#include "db/search_hits.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <shared_types/name.hpp>

#include "db/browse.hpp"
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

tl::expected<std::vector<SearchHitRow>, DbError> query_hits(const pool::Pool& pool, std::string_view text,
                                                            std::int64_t limit, SearchKind kind, bool include_missing,
                                                            std::optional<std::int64_t> hits) {
  const auto match = match_of(text);
  // SQLite reads a negative LIMIT as no limit at all.
  if (limit <= 0 || !match) return std::vector<SearchHitRow>{};
  if (!hits) {
    auto counted = count_match(pool, *match);
    if (!counted) return shared_types::forward_error(counted);
    hits = *counted;
  }

  // The first candidates of the kind in document order are ranked, not every
  // match: a word nearly every document holds ranked 200,000 rows for 20.
  // Documents come from the full-text index in rowid order (CROSS JOIN keeps
  // it outermost); the filters apply before the candidate limit.
  std::string sql =
      "SELECT entity_id, rank FROM (SELECT d.entity_id, search_rank(library_fts, ?3) AS rank FROM library_fts CROSS "
      "JOIN search_docs d ON d.id = library_fts.rowid WHERE library_fts MATCH ?1 AND d.kind = ?2";
  if (kind == SearchKind::Track && !include_missing) sql += " AND " + browse::present_stream_sql("d.entity_id");
  sql += " LIMIT ?4) ORDER BY rank LIMIT ?5";
  const std::int64_t candidates = std::max(limit, kRankedCandidates);
  return pool.read(
      [&](Connection& c) { return c.fetch_all<SearchHitRow>(sql, *match, kind_text(kind), *hits, candidates, limit); });
}

}  // namespace db::search
