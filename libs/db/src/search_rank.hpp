#pragma once

// The full-text engine's own bm25 rank of a one-phrase match, for a search
// that walks every match:
//   search_stats(library_fts, 0 | 1): the documents in the index, or the
//     tokens of all of them;
//   search_weight(fold, needle, documents, tokens): the term weight of one
//     matching document, from its folded text, given those two; the rank
//     is minus the phrase's weight times it.
// The engine's own rank reads each match's position list and size row and
// counts every match on its first row; from the document's text the same
// value costs a fraction of that.

struct sqlite3;

namespace db::search_rank {

// Registers both functions on the connection; false when the full-text
// module is missing.
bool install(sqlite3* handle);

}  // namespace db::search_rank
