#pragma once

// The full-text engine's own bm25 rank of a one-phrase match, for a search
// that walks every match:
//   search_stats(library_fts, 0 | 1): the documents in the index, or the
//     tokens of all of them;
//   search_walk(library_fts, list, cap): run on the first row of a MATCH,
//     walks the rows of the phrase in row id order and appends each one's
//     row id and the number of places the phrase stands in it to the list,
//     a pointer bound with the type name kWalkPointer, stopping once the
//     list holds `cap` (0: every row);
//   search_collect(library_fts, list): appends the current row's id and that
//     number to such a list and answers 0, for a walk of part of the rows (a
//     MATCH with a range of row ids) whose rows stay inside the statement;
//   search_sizes(sizes, id, sz): over the size rows in id order, records the
//     size of each listed match it meets (a Sizes bound with the type name
//     kSizesPointer) and answers 0.
// The engine's own rank reads each match's size row through a statement of
// its own, about 6 us a match; the sizes are read here in one ordered pass
// instead, and weight() gives the same value from the same counts.

#include <cstddef>
#include <cstdint>
#include <vector>

struct sqlite3;

namespace db::search_rank {

// One row of the phrase.
struct Match {
  std::int64_t doc;
  std::int64_t instances;
};

inline constexpr const char* kWalkPointer = "search_walk_matches";
inline constexpr const char* kSizesPointer = "search_match_sizes";

// The matches whose sizes a pass over the size rows fills in, in document
// order, and how far the pass has come through them. A match without a
// size row keeps 0. Without matches, every row's size is kept, at its id
// less `base`.
struct Sizes {
  const std::vector<Match>* matches;
  std::vector<std::int64_t>* tokens;
  std::size_t at;
  std::int64_t base = 0;
};

// The size of a document in tokens from its size row: one varint a column,
// of one column here, as the engine writes it.
std::int64_t tokens_of(const unsigned char* p, int n);

// Registers the functions on the connection; false when the full-text
// module is missing.
bool install(sqlite3* handle);

// The bm25 term weight of a match with `freq` instances in a document of
// `tokens` tokens, before the phrase's own weight multiplies it; `rows` and
// `all_tokens` are the index's counts. The same expressions in the same
// order as the engine's, so the value matches it bit for bit.
double weight(double freq, double tokens, double rows, double all_tokens);

}  // namespace db::search_rank
