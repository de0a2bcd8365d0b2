// Search latency on a library of 200,000 tracks, in-process and over HTTP,
// beside the raw full-text queries of the same terms on the same database in
// the same run.
//
//   search_bench [--tracks N] [--runs R] [--work DIR] [--music FOLDER] [--terms a,b,...]
//
// The catalogue is library_gen's, of N tracks (default 200000), or with
// --music the folder scanned by the scanner program through the server. It
// lives in DIR/data (default: a temporary folder); a database already there
// is taken as it is (--tracks and --music then no longer matter).
//
// Three 5-character terms are picked from the documents themselves: the one
// most documents of a sample hold (common), one near the middle of the
// counts on a logarithmic scale (middling) and one held by a single sampled
// document (rare); --terms adds more. For each, R rounds (default 50),
// interleaved: GET /api/v1/search's work in this process (run_search over all
// three groups, limit 20), the same request to the server program over one
// kept-alive loopback connection, and the three raw hit statements (MATCH,
// kind, ORDER BY rank LIMIT 20 on a plain connection, rows stepped through;
// in the first rounds only, up to 10 s of them, for a common term's take
// seconds).
// p50 and p99 of each, the ratio of the p99s and the load average before and
// after each term are printed. Aim: every search within 50 ms p99 over HTTP,
// a rare one within twice the raw statements.

#include "keepalive_http.hpp"
#include "library_gen.hpp"
#include "scanned_server.hpp"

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
#include <utility>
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

// The load averages over 1 and 5 minutes, as "1.0/5.0".
std::string load() {
  double avg[3] = {0, 0, 0};
  if (getloadavg(avg, 3) < 2) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f/%.1f", avg[0], avg[1]);
  return text;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  for (std::size_t from = 0; from <= list.size();) {
    const std::size_t at = std::min(list.find(',', from), list.size());
    if (at > from) out.push_back(list.substr(from, at - from));
    from = at + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  library_gen::Shape shape;
  int runs = 50;
  std::optional<std::filesystem::path> work, music;
  std::vector<std::string> given;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--tracks") == 0) shape.tracks = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--work") == 0) work = argv[i + 1];
    if (std::strcmp(argv[i], "--music") == 0) music = std::filesystem::absolute(argv[i + 1]);
    if (std::strcmp(argv[i], "--terms") == 0) given = split(argv[i + 1]);
  }
  fixture_gen::TempDir dir("search-bench");
  const std::filesystem::path root = work ? *work : dir.path();
  const std::filesystem::path data = root / "data";
  const auto db_file = bench_server::Scanned::db(root);
  const auto started = Clock::now();
  if (std::filesystem::exists(db_file)) {
    std::printf("catalogue taken from %s\n", data.c_str());
  } else if (!music) {
    auto made = library_gen::make_data_dir(data, shape);
    if (!made) {
      std::fprintf(stderr, "generator: %s\n", made.error().c_str());
      return 1;
    }
    std::printf("generated %zu tracks, %zu albums, %zu artists in %.1f s\n", (*made)->tracks, (*made)->albums,
                (*made)->artists, ms_since(started) / 1000.0);
  }
  try {
    bench_server::Scanned server(root, music.value_or(std::filesystem::path()), 3600, true);
    if (!server.kept) std::printf("scanned %s in %.1f s\n", music->c_str(), ms_since(started) / 1000.0);
    bench_http::Connection http(server.process.port());
    if (!http.ok()) bench_server::fail("no connection to the server");

    server_core::config::Config config;
    config.data_dir = data;
    auto built = server_core::state::AppState::build(std::move(config), {});
    if (!built) bench_server::fail("state: " + built.error().text());
    auto app = std::move(*built);
    Raw raw(db_file.string());

    const auto terms = sampled_terms(raw.db);
    if (terms.empty()) bench_server::fail("no documents");
    // Middling: the sample count nearest the geometric mean of the two ends.
    const double middle = std::sqrt(static_cast<double>(terms.front().second) * terms.back().second);
    const auto mid = std::min_element(terms.begin(), terms.end(), [&](const auto& a, const auto& b) {
      return std::abs(a.second - middle) < std::abs(b.second - middle);
    });
    std::vector<std::pair<std::string, std::string>> picked = {
        {"common", terms.front().first}, {"middling", mid->first}, {"rare", terms.back().first}};
    for (const auto& t : given) picked.emplace_back("given", t);

    std::printf("%-9s %-7s %7s %17s %17s %17s %4s %7s %9s %s\n", "term", "text", "matches", "in-process p50/99",
                "http p50/99", "raw p50/99", "raws", "http/raw", "aim p99", "load before, after");
    bool within = true;
    for (const auto& [label, term] : picked) {
      const std::string before = load();
      server_core::dto::KindQuery q;
      q.q = term;
      const std::string target = "/api/v1/search?q=" + bench_http::query_escape(term);
      std::vector<double> search_ms, http_ms, raw_ms;
      double raw_spent = 0.0;
      // Unmeasured first runs bring the pages of every pool connection in.
      for (int i = 0; i < 3; ++i) {
        (void)server_core::library::search::run_search(*app, q);
        (void)http.get(target, server.token);
      }
      raw.run(term);
      for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        auto r = server_core::library::search::run_search(*app, q);
        search_ms.push_back(ms_since(t0));
        if (!r) bench_server::fail("search failed: " + r.error().message);
        t0 = Clock::now();
        const auto [status, body] = http.get(target, server.token);
        http_ms.push_back(ms_since(t0));
        if (status != 200) bench_server::fail("search over HTTP answered " + std::to_string(status) + " " + body);
        // The raw statements of a common term take seconds a round: they
        // run in the first rounds only, until 10 s of them.
        if (raw_spent < 10000.0) {
          t0 = Clock::now();
          raw.run(term);
          raw_ms.push_back(ms_since(t0));
          raw_spent += raw_ms.back();
        }
      }
      const double s50 = percentile(search_ms, 0.5), s99 = percentile(search_ms, 0.99);
      const double h50 = percentile(http_ms, 0.5), h99 = percentile(http_ms, 0.99);
      const double r50 = percentile(raw_ms, 0.5), r99 = percentile(raw_ms, 0.99);
      // Every search within 50 ms; a rare one also within twice the raw
      // statement (plus 5 ms for the rows and covers the raw one never reads).
      const double aim = label == "rare" ? std::min(50.0, 2 * r99 + 5) : 50.0;
      within = within && h99 <= aim;
      std::printf("%-9s %-7s %7lld %7.2f / %6.2f %7.2f / %6.2f %7.2f / %6.2f %4zu %6.2fx %6.2f ms %s, %s\n",
                  label.c_str(), term.c_str(), raw.matches(term), s50, s99, h50, h99, r50, r99, raw_ms.size(),
                  h99 / r99, aim, before.c_str(), load().c_str());
      std::fflush(stdout);
    }
    std::printf("aim (every search p99 over HTTP within 50 ms, a rare one within 2x the raw p99 plus 5 ms): %s\n",
                within ? "met" : "missed");
    server_core::state::AppState::shutdown(std::move(app));
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
