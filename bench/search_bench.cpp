// Search latency on a generated library of 200,000 tracks, beside the raw
// full-text queries of the same terms on the same database in the same run.
//
//   search_bench [--tracks N] [--runs R] [--data DIR]   (defaults 200000 and 50)
//
// With --data the catalogue is made in DIR once and taken as it is on later
// runs (its own --tracks then no longer matters).
//
// Three 5-character terms are picked from the documents themselves: the one
// most documents of a sample hold (common), one near the middle of the
// counts on a logarithmic scale (middling) and one held by a single sampled
// document (rare). For each, GET /api/v1/search's work (run_search over all
// three groups, limit 20) and the three raw hit statements (MATCH, kind,
// ORDER BY rank LIMIT 20 on a plain connection, rows stepped through) run R
// times, interleaved; p50 and p99 of both and the ratio of the p99s are
// printed. Aim: every search within 50 ms p99, a rare one within twice the
// raw statements.

#include "library_gen.hpp"

#include "server_core/library/search.hpp"
#include "server_core/state.hpp"

#include "fixture_gen/temp_dir.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

struct Raw {
  sqlite3* db = nullptr;
  sqlite3_stmt* hits = nullptr;
  sqlite3_stmt* count = nullptr;

  explicit Raw(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    sqlite3_prepare_v2(db,
                       "SELECT d.entity_id, library_fts.rank FROM library_fts JOIN search_docs d ON d.id = "
                       "library_fts.rowid WHERE library_fts MATCH ? AND d.kind = ? ORDER BY library_fts.rank LIMIT 20",
                       -1, &hits, nullptr);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM library_fts WHERE library_fts MATCH ?", -1, &count, nullptr);
    if (!hits || !count) std::abort();
  }
  ~Raw() {
    sqlite3_finalize(hits);
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
  static std::string phrase(const std::string& term) { return "\"" + term + "\""; }

  // The three groups' hit statements; the rows are stepped through, not kept.
  std::size_t run(const std::string& term) {
    const std::string match = phrase(term);
    std::size_t rows = 0;
    for (const char* kind : {"artist", "album", "track"}) {
      sqlite3_reset(hits);
      sqlite3_bind_text(hits, 1, match.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(hits, 2, kind, -1, SQLITE_STATIC);
      while (sqlite3_step(hits) == SQLITE_ROW) ++rows;
    }
    return rows;
  }
  long long matches(const std::string& term) {
    const std::string match = phrase(term);
    sqlite3_reset(count);
    sqlite3_bind_text(count, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
  }
};

// 5-character runs without blanks of every 50th document, by how many
// sampled documents hold them.
std::vector<std::pair<std::string, int>> sampled_terms(sqlite3* db) {
  std::map<std::string, int> docs;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT fold FROM search_docs WHERE id % 50 = 0", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string fold(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    std::vector<std::string> seen;
    for (std::size_t i = 0; i + 5 <= fold.size(); ++i) {
      const std::string t = fold.substr(i, 5);
      // ASCII only, so five bytes are five characters.
      if (std::all_of(t.begin(), t.end(), [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; }))
        seen.push_back(t);
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (const auto& t : seen) ++docs[t];
  }
  sqlite3_finalize(st);
  std::vector<std::pair<std::string, int>> out(docs.begin(), docs.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second > b.second || (a.second == b.second && a.first < b.first);
  });
  return out;
}

bool generate(const db::Db& database, std::size_t tracks, Clock::time_point started) {
  library_gen::Shape shape;
  shape.tracks = tracks;
  auto made = library_gen::fill(database, shape);
  if (!made) {
    std::fprintf(stderr, "generator: %s\n", made.error().c_str());
    return false;
  }
  std::printf("generated %zu tracks, %zu albums, %zu artists in %.1f s\n", made->tracks, made->albums, made->artists,
              ms_since(started) / 1000.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t tracks = 200000;
  int runs = 50;
  std::optional<std::filesystem::path> kept;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--tracks") == 0) tracks = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--data") == 0) kept = argv[i + 1];
  }
  fixture_gen::TempDir dir("search-bench");
  const std::filesystem::path data = kept ? *kept : dir.path() / "data";
  const bool reuse = std::filesystem::exists(data / "corvantique.db");
  server_core::config::Config config;
  config.data_dir = data;
  auto built = server_core::state::AppState::build(std::move(config), {});
  if (!built) {
    std::fprintf(stderr, "state: %s\n", built.error().text().c_str());
    return 1;
  }
  auto app = std::move(*built);
  const auto started = Clock::now();
  if (reuse) {
    std::printf("catalogue taken from %s\n", data.c_str());
  } else if (!generate(*app->db, tracks, started)) {
    return 1;
  }

  Raw raw((data / "corvantique.db").string());

  const auto terms = sampled_terms(raw.db);
  if (terms.empty()) return 1;
  // Middling: the sample count nearest the geometric mean of the two ends.
  const double middle = std::sqrt(static_cast<double>(terms.front().second) * terms.back().second);
  const auto mid = std::min_element(terms.begin(), terms.end(), [&](const auto& a, const auto& b) {
    return std::abs(a.second - middle) < std::abs(b.second - middle);
  });
  const std::vector<std::pair<const char*, std::string>> picked = {
      {"common", terms.front().first}, {"middling", mid->first}, {"rare", terms.back().first}};

  std::printf("%-9s %-7s %8s %11s %11s %11s %11s %7s %9s\n", "term", "text", "matches", "search p50", "search p99",
              "raw p50", "raw p99", "p99 x", "aim p99");
  bool within = true;
  for (const auto& [label, term] : picked) {
    server_core::dto::KindQuery q;
    q.q = term;
    std::vector<double> search_ms, raw_ms;
    // Unmeasured first runs bring the pages of every pool connection in.
    for (int i = 0; i < 3; ++i) {
      (void)server_core::library::search::run_search(*app, q);
      raw.run(term);
    }
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto r = server_core::library::search::run_search(*app, q);
      search_ms.push_back(ms_since(t0));
      if (!r) {
        std::fprintf(stderr, "search failed: %s\n", r.error().message.c_str());
        return 1;
      }
      t0 = Clock::now();
      raw.run(term);
      raw_ms.push_back(ms_since(t0));
    }
    const double s50 = percentile(search_ms, 0.5), s99 = percentile(search_ms, 0.99);
    const double r50 = percentile(raw_ms, 0.5), r99 = percentile(raw_ms, 0.99);
    // Every search within 50 ms; a rare one also within twice the raw
    // statement (plus 5 ms for the rows and covers the raw one never reads).
    const double aim = std::string_view(label) == "rare" ? std::min(50.0, 2 * r99 + 5) : 50.0;
    within = within && s99 <= aim;
    std::printf("%-9s %-7s %8lld %8.2f ms %8.2f ms %8.2f ms %8.2f ms %6.2fx %6.2f ms\n", label, term.c_str(),
                raw.matches(term), s50, s99, r50, r99, s99 / r99, aim);
  }
  std::printf("aim (every search p99 within 50 ms, a rare one within 2x the raw p99 plus 5 ms): %s\n",
              within ? "met" : "missed");
  server_core::state::AppState::shutdown(std::move(app));
  return 0;
}
