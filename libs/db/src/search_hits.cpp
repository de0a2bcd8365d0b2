#include "db/search_hits.hpp"

#include <algorithm>
#include <utility>

#include <shared_types/name.hpp>

#include "db/browse.hpp"

namespace db::search {

namespace {

std::size_t scalar_count(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

tl::expected<SearchHitRow, DbError> SearchHitRow::from_row(const Row& row) {
  SearchHitRow r;
  Decoder d(row);
  d("entity_id", r.entity_id)("rank", r.rank);
  return d.finish(std::move(r));
}

tl::expected<std::vector<SearchHitRow>, DbError> query_hits(const pool::Pool& pool, std::string_view text,
                                                            std::int64_t limit, SearchKind kind,
                                                            bool include_missing) {
  const std::string folded = shared_types::name::fold_for_search(text);
  // SQLite reads a negative LIMIT as no limit at all.
  if (limit <= 0 || scalar_count(folded) < 3) return std::vector<SearchHitRow>{};

  std::string sql =
      "SELECT d.entity_id, library_fts.rank FROM library_fts JOIN search_docs d ON d.id = library_fts.rowid "
      "WHERE library_fts MATCH ? AND d.kind = ?";
  if (kind == SearchKind::Track && !include_missing) sql += " AND " + browse::present_stream_sql("d.entity_id");
  sql += " ORDER BY library_fts.rank LIMIT ?";

  std::string match = "\"";
  for (char c : folded) {
    if (c == '"') match += '"';
    match += c;
  }
  match += '"';

  return pool.read([&](Connection& c) { return c.fetch_all<SearchHitRow>(sql, match, kind_text(kind), limit); });
}

}  // namespace db::search
