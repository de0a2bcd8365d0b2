#pragma once

// The read side of the search index: the entities of one kind whose
// document contains a search text, best first.

#include <cstdint>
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

// The text is folded as the documents are and matched as one FTS5 string (no
// operator inside it is interpreted). A text that folds to fewer than 3
// characters answers nothing without a statement: a trigram index cannot
// match it. A limit of 0 or less answers nothing. Unless include_missing is set, track hits need a stream whose
// file is present; the filters apply before the limit.
tl::expected<std::vector<SearchHitRow>, DbError> query_hits(const pool::Pool& pool, std::string_view text,
                                                            std::int64_t limit, SearchKind kind,
                                                            bool include_missing);

}  // namespace db::search
