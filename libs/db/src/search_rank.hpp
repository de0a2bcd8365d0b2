#pragma once

// search_rank(library_fts, hits): the full-text engine's own bm25 rank of a
// one-phrase match, for a caller that counted the documents holding the
// phrase itself. bm25 counts them on its first row by walking every match,
// 45 ms for a word nearly every document holds at 200,000 tracks, once per
// statement; a count that stops at half the documents gives the same rank,
// since from there on the phrase's weight is the engine's floor.

struct sqlite3;

namespace db::search_rank {

// Registers the function on the connection; false when the full-text
// module is missing.
bool install(sqlite3* handle);

}  // namespace db::search_rank
