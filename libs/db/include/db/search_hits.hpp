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

// The most documents of one kind a search ranks beyond its limit: ten
// pages of the default 20. Finding them walks the matches of every kind in
// index order, so a kind whose documents are few among many (artists among
// tracks) walks far for each one: 1,000 took 20 ms at 200,000 tracks.
inline constexpr std::int64_t kRankedCandidates = 200;

// The most matches a search counts for its rank: counting the matches of a
// word nearly every document holds took 34 ms at 200,000 tracks for half of
// them. Up to this many the ranks are the engine's own values; past it they
// are those of a text held by exactly this many documents, in the same
// order (the count weighs every document of one search alike).
inline constexpr std::int64_t kCountedMatches = 10000;

// How many documents hold the text, counted up to half of all documents
// and one more (beyond that the rank does not depend on the count), and at
// most kCountedMatches. 0 for a text too short to match.
tl::expected<std::int64_t, DbError> count_hits(const pool::Pool& pool, std::string_view text);

// The text is folded as the documents are and matched as one FTS5 string (no
// operator inside it is interpreted). A text that folds to fewer than 3
// characters answers nothing without a statement: a trigram index cannot
// match it. A limit of 0 or less answers nothing. Unless include_missing is
// set, track hits need a stream whose file is present; the filters apply
// before the limit.
//
// The hits are the best `limit` by the engine's bm25 rank (the same values
// up to kCountedMatches matches)
// among the first max(limit, kRankedCandidates) matching documents of the
// kind in index order: every match when there are no more than that, so a
// rare text gets exactly the engine's best. `hits` is count_hits of the
// text, counted here when not given (a search of several kinds counts once).
tl::expected<std::vector<SearchHitRow>, DbError> query_hits(const pool::Pool& pool, std::string_view text,
                                                            std::int64_t limit, SearchKind kind, bool include_missing,
                                                            std::optional<std::int64_t> hits = std::nullopt);

}  // namespace db::search
