#include "search_rank.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace db::search_rank {

namespace {

// The engine's bm25 constants and its floor for the weight of a phrase
// that most documents hold.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kIdfFloor = 1e-6;

struct Statement {
  double avgdl = 0;
  double idf = 0;
};

void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n, sqlite3_value** args) {
  if (n != 1 || api->xPhraseCount(fts) != 1) {
    sqlite3_result_error(ctx, "search_rank takes the hit count of a one-phrase match", -1);
    return;
  }
  auto* s = static_cast<Statement*>(api->xGetAuxdata(fts, 0));
  if (!s) {
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    s = new Statement;
    // The same expressions in the same order as the engine's, so the values
    // match it bit for bit.
    s->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    const auto hits = static_cast<double>(sqlite3_value_int64(args[0]));
    s->idf = std::log((static_cast<double>(rows) - hits + 0.5) / (hits + 0.5));
    if (s->idf <= 0.0) s->idf = kIdfFloor;
    if (api->xSetAuxdata(fts, s, [](void* p) { delete static_cast<Statement*>(p); }) != SQLITE_OK) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
  }
  int instances = 0;
  int rc = api->xInstCount(fts, &instances);
  double freq = 0;
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    freq += 1.0;
  }
  int size = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &size);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  const double d = static_cast<double>(size);
  double score = 0.0;
  score += s->idf * ((freq * (kK1 + 1.0)) / (freq + kK1 * (1 - kB + kB * d / s->avgdl)));
  sqlite3_result_double(ctx, -1.0 * score);
}

}  // namespace

bool install(sqlite3* handle) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (!api || api->iVersion < 2) return false;
  return api->xCreateFunction(api, "search_rank", nullptr, rank, nullptr) == SQLITE_OK;
}

}  // namespace db::search_rank
