#include "search_rank.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace db::search_rank {

namespace {

// The engine's bm25 constants.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view text_of(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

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

// search_weight(fold, needle, documents, tokens): the bm25 term weight of
// a one-phrase match, before the phrase's own weight multiplies it, from
// the folded document itself. The engine reads each match's position list
// and size row for it, about 6 us a match; here a trigram document of n
// characters holds n - 2 tokens, and each place the needle starts is one
// instance. A document the index matched where the needle is not found as
// bytes (the tokenizer folds a few characters the fold keeps) counts one.
void weight(sqlite3_context* ctx, int n, sqlite3_value** args) {
  if (n != 4) {
    sqlite3_result_error(ctx, "search_weight takes a document, a needle and two counts", -1);
    return;
  }
  const std::string_view doc = text_of(args[0]);
  const std::string_view needle = text_of(args[1]);
  const auto rows = static_cast<double>(sqlite3_value_int64(args[2]));
  const auto tokens = static_cast<double>(sqlite3_value_int64(args[3]));
  double freq = 0;
  if (!needle.empty())
    for (auto at = doc.find(needle); at != std::string_view::npos; at = doc.find(needle, at + 1)) freq += 1.0;
  freq = std::max(freq, 1.0);
  const double d = static_cast<double>(std::max<std::int64_t>(0, static_cast<std::int64_t>(characters(doc)) - 2));
  // The same expressions in the same order as the engine's, so the values
  // match it bit for bit.
  const double avgdl = tokens / rows;
  sqlite3_result_double(ctx, (freq * (kK1 + 1.0)) / (freq + kK1 * (1 - kB + kB * d / avgdl)));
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
  if (api->xCreateFunction(api, "search_stats", nullptr, stats, nullptr) != SQLITE_OK) return false;
  return sqlite3_create_function_v2(handle, "search_weight", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    nullptr, weight, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace db::search_rank
