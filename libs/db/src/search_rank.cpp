#include "search_rank.hpp"

#include <sqlite3.h>

namespace db::search_rank {

namespace {

// The engine's bm25 constants.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// search_stats(library_fts, which): the documents in the index (0) or the
// tokens of all of them (1), as the engine's bm25 reads them.
void stats(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n, sqlite3_value** args) {
  if (n != 1) {
    sqlite3_result_error(ctx, "search_stats takes 0 (documents) or 1 (tokens)", -1);
    return;
  }
  sqlite3_int64 value = 0;
  const int rc = sqlite3_value_int(args[0]) == 0 ? api->xRowCount(fts, &value) : api->xColumnTotalSize(fts, -1, &value);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int64(ctx, value);
}

// The places the first phrase stands in the current row, or -1 on failure.
std::int64_t instances_of(const Fts5ExtensionApi* api, Fts5Context* fts) {
  Fts5PhraseIter it;
  int column = 0;
  int offset = 0;
  std::int64_t instances = 0;
  if (api->xPhraseFirst(fts, 0, &it, &column, &offset) != SQLITE_OK) return -1;
  for (; column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) ++instances;
  return instances;
}

struct Walked {
  std::vector<Match>* out;
  std::size_t cap;
};

int walked_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
  auto* walked = static_cast<Walked*>(user);
  const std::int64_t instances = instances_of(api, fts);
  if (instances < 0) return SQLITE_ERROR;
  walked->out->push_back({api->xRowid(fts), instances});
  return walked->out->size() == walked->cap ? SQLITE_DONE : SQLITE_OK;
}

// search_collect(library_fts, list): the current row and its count, kept.
void collect(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n, sqlite3_value** args) {
  // The list is looked up once a statement: the lookup compares type names,
  // a twentieth of a common word's walk when done on every row.
  auto* out = static_cast<std::vector<Match>*>(api->xGetAuxdata(fts, 0));
  if (!out && n == 1 && api->xPhraseCount(fts) == 1) {
    out = static_cast<std::vector<Match>*>(sqlite3_value_pointer(args[0], kWalkPointer));
    if (out && api->xSetAuxdata(fts, out, nullptr) != SQLITE_OK) out = nullptr;
  }
  const std::int64_t instances = out ? instances_of(api, fts) : -1;
  if (instances < 0) {
    sqlite3_result_error(ctx, "search_collect takes one phrase and a bound list", -1);
    return;
  }
  out->push_back({api->xRowid(fts), instances});
  sqlite3_result_int(ctx, 0);
}

// search_sizes(sizes, id, sz): the size of a listed match, kept.
void sizes(sqlite3_context* ctx, int, sqlite3_value** args) {
  auto* s = static_cast<Sizes*>(sqlite3_get_auxdata(ctx, 0));
  if (!s) {
    s = static_cast<Sizes*>(sqlite3_value_pointer(args[0], kSizesPointer));
    if (s) sqlite3_set_auxdata(ctx, 0, s, nullptr);
  }
  if (!s) {
    sqlite3_result_error(ctx, "search_sizes takes a bound list of matches", -1);
    return;
  }
  const std::int64_t id = sqlite3_value_int64(args[1]);
  if (!s->matches) {
    const std::int64_t at = id - s->base;
    if (at >= 0 && static_cast<std::size_t>(at) < s->tokens->size())
      (*s->tokens)[static_cast<std::size_t>(at)] = tokens_of(
          static_cast<const unsigned char*>(sqlite3_value_blob(args[2])), sqlite3_value_bytes(args[2]));
    sqlite3_result_int(ctx, 0);
    return;
  }
  const auto& matches = *s->matches;
  while (s->at < matches.size() && matches[s->at].doc < id) ++s->at;
  if (s->at < matches.size() && matches[s->at].doc == id)
    (*s->tokens)[s->at] = tokens_of(static_cast<const unsigned char*>(sqlite3_value_blob(args[2])),
                                    sqlite3_value_bytes(args[2]));
  sqlite3_result_int(ctx, 0);
}

// search_walk(library_fts, list, cap): the engine counts every row of a
// phrase for bm25 the same way, once, on the first row of its query.
void walk(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n, sqlite3_value** args) {
  auto* out = n == 2 ? static_cast<std::vector<Match>*>(sqlite3_value_pointer(args[0], kWalkPointer)) : nullptr;
  if (!out || api->xPhraseCount(fts) != 1) {
    sqlite3_result_error(ctx, "search_walk takes one phrase, a bound list and a cap", -1);
    return;
  }
  Walked walked{out, static_cast<std::size_t>(sqlite3_value_int64(args[1]))};
  // The callback's SQLITE_DONE ends the walk with SQLITE_OK.
  const int rc = api->xQueryPhrase(fts, 0, &walked, walked_row);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(out->size()));
}

}  // namespace

std::int64_t tokens_of(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n && i < 9; ++i) {
    if (i == 8) return static_cast<std::int64_t>((v << 8) | p[i]);
    v = (v << 7) | (p[i] & 0x7Fu);
    if ((p[i] & 0x80u) == 0) break;
  }
  return static_cast<std::int64_t>(v);
}

double weight(double freq, double tokens, double rows, double all_tokens) {
  const double avgdl = all_tokens / rows;
  return (freq * (kK1 + 1.0)) / (freq + kK1 * (1 - kB + kB * tokens / avgdl));
}

bool install(sqlite3* handle) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (!api || api->iVersion < 2) return false;
  if (api->xCreateFunction(api, "search_stats", nullptr, stats, nullptr) != SQLITE_OK) return false;
  if (api->xCreateFunction(api, "search_collect", nullptr, collect, nullptr) != SQLITE_OK) return false;
  if (sqlite3_create_function_v2(handle, "search_sizes", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, sizes, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    return false;
  return api->xCreateFunction(api, "search_walk", nullptr, walk, nullptr) == SQLITE_OK;
}

}  // namespace db::search_rank
