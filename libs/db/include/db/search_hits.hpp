#pragma once

// The read side of the search index: the entities of one kind whose
// document contains a search text, best first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "db/search.hpp"

namespace db::search {

// One hit; smaller rank is better.
struct SearchHitRow {
  std::string entity_id;
  double rank = 0.0;

  static tl::expected<SearchHitRow, DbError> from_row(const Row& row);
};

// The hits of each group a search asks for.
struct GroupHits {
  std::vector<SearchHitRow> artists, albums, tracks;

  std::vector<SearchHitRow>& of(SearchKind kind) {
    return kind == SearchKind::Artist ? artists : kind == SearchKind::Album ? albums : tracks;
  }
};

// The best `limit` hits of each kind in `kinds`, best first, by the
// engine's bm25 rank over every document holding the text; the index is
// walked once for all of them. Equal ranks come in document order.
//
// The text is folded as the documents are and matched as one FTS5 string
// (no operator inside it is interpreted). A text that folds to fewer than
// 3 characters answers nothing without a statement: a trigram index cannot
// match it. A limit of 0 or less answers nothing. Unless include_missing is
// set, track hits need a stream whose file is present; a track without one
// never takes a place.
tl::expected<GroupHits, DbError> query_groups(const pool::Pool& pool, std::string_view text, std::int64_t limit,
                                              const std::vector<SearchKind>& kinds, bool include_missing);

// query_groups for one kind.
tl::expected<std::vector<SearchHitRow>, DbError> query_hits(const pool::Pool& pool, std::string_view text,
                                                            std::int64_t limit, SearchKind kind, bool include_missing);

}  // namespace db::search
