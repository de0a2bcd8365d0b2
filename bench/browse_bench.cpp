// Latency of the library browse routes over HTTP on a large catalogue: the
// artist, album and track lists (first page and a keyset page deep in the
// list), an artist's own tracks and its composer credits, and the artist,
// album and track details, each asked N times in a row on one kept-alive
// loopback connection of the real server program. Beside each route the same
// run times a raw SQLite statement that reads the same rows (the entity
// columns of the page, by the same key, on a read-only connection of its
// own), and GET /health on the same connection, the floor any route pays for
// the HTTP round trip; the table gives all three and the ratios to the raw
// statement.
//
//   browse_bench [--tracks N] [--requests N] [--data DIR]
//
// Defaults: 200000 tracks, 400 requests. With --data the catalogue is made
// in DIR/data (or taken from there when a database is already in it) and
// kept, so a second run skips the generation.
//
// The catalogue is made by library_gen (the scan's own apply). Aim: p99
// under 5 ms for every page and detail, under 10 ms for an artist's tracks.
// Then the artist and album pages again from 64 clients at once, for ten
// seconds quiet and then while the same apply writes a second library (a
// tenth of the first, at most 20,000 tracks, removed afterwards): p99 within
// 50 ms, beside GET /health under the same load.

#include "keepalive_http.hpp"
#include "library_gen.hpp"

#include "server_core/library/browse.hpp"
#include "support/server_process.hpp"

#include "db/db.hpp"
#include "shared_types/time.hpp"
#include "db/library.hpp"

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench_http::Connection;
using bench_http::query_escape;
using Clock = std::chrono::steady_clock;

struct Figures {
  double p50_ms = 0;
  double p99_ms = 0;
};

Figures percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.50), at(0.99)};
}

// The yardstick: one statement stepped through on a plain read-only
// connection, bound with text values.
class Raw {
 public:
  explicit Raw(const std::filesystem::path& db) {
    if (sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  }
  ~Raw() { sqlite3_close(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  Figures measure(const std::string& sql, const std::vector<std::string>& binds, int runs) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "raw statement: %s\n", sqlite3_errmsg(db_));
      std::exit(1);
    }
    auto once = [&] {
      sqlite3_reset(st);
      for (std::size_t i = 0; i < binds.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), binds[i].c_str(), -1, SQLITE_TRANSIENT);
      std::size_t rows = 0;
      while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(st); ++c) rows += sqlite3_column_bytes(st, c) > 0;
      return rows;
    };
    for (int i = 0; i < 20; ++i) once();
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
      const auto t0 = Clock::now();
      once();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    sqlite3_finalize(st);
    return percentiles(std::move(ms));
  }

 private:
  sqlite3* db_ = nullptr;
};

// At most `requests` answers, fewer when a route is slow: a row stops once
// it has spent `budget` and taken 20 answers (a list that walks the whole
// library took seconds a page).
Figures measure(Connection& c, const std::string& target, const std::string& token, int requests,
                std::chrono::seconds budget) {
  auto ask = [&] {
    const auto t0 = Clock::now();
    auto [status, body] = c.get(target, token);
    const auto t1 = Clock::now();
    if (status != 200) {
      std::fprintf(stderr, "%s answered %d: %s\n", target.c_str(), status, body.substr(0, 200).c_str());
      std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
  };
  const auto warm_until = Clock::now() + budget / 10;
  for (int i = 0; i < 20 && (i < 2 || Clock::now() < warm_until); ++i) ask();  // statement cache, page cache
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(requests));
  const auto until = Clock::now() + budget;
  for (int i = 0; i < requests && (i < 20 || Clock::now() < until); ++i) ms.push_back(ask());
  return percentiles(std::move(ms));
}

std::string one_value(const std::filesystem::path& db, const std::string& sql) {
  std::string out = server_test::sql(db, sql);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The row at 90% of an ordered column, read before the server starts.
// Only rows the list shows count (`where` on the table's own columns).
std::string deep_key(const std::filesystem::path& db, const std::string& table, const std::string& column,
                     const std::string& where = "1") {
  return one_value(db, "SELECT " + column + " FROM " + table + " WHERE " + where + " ORDER BY " + column +
                           " LIMIT 1 OFFSET (SELECT count(*) * 9 / 10 FROM " + table + " WHERE " + where + ")");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows show as they are measured
  library_gen::Shape shape;
  int requests = 400;
  std::optional<std::filesystem::path> keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--tracks") == 0) shape.tracks = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--requests") == 0) requests = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--data") == 0) keep = argv[i + 1];
  }
  server_test::TempDir temp;
  const std::filesystem::path root = keep ? *keep : temp.path();
  const auto data = root / "data";
  const auto db_file = db::database_path(data);
  const auto t0 = Clock::now();
  auto made = library_gen::make_data_dir(data, shape);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  if (*made)
    std::printf("catalogue: %zu tracks, %zu albums, %zu artists through the scan apply in %.1f s\n", (*made)->tracks,
                (*made)->albums, (*made)->artists, std::chrono::duration<double>(Clock::now() - t0).count());
  namespace browse = server_core::library::browse;
  const std::string artist_after = deep_key(db_file, "artists", "group_key",
                                            "EXISTS (SELECT 1 FROM albums al WHERE al.artist_id = artists.id)");
  const std::string album_after = deep_key(db_file, "albums", "group_key");
  // The track list's order is (title key, artist key, id); its cursor holds the three.
  const std::string track_order = "t.title_key, a.group_key, t.id";
  const std::string track_after = one_value(
      db_file,
      "SELECT t.title_key || char(31) || a.group_key || char(31) || t.id FROM tracks t JOIN artists a ON a.id "
      "= t.artist_id ORDER BY " +
          track_order + " LIMIT 1 OFFSET (SELECT count(*) * 9 / 10 FROM tracks)");
  std::vector<std::string> track_after_parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = track_after.find('\x1f', from);
    track_after_parts.push_back(track_after.substr(from, at == std::string::npos ? at : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  const std::string artist_cursor = browse::encode_cursor("artists", artist_after);
  const std::string album_cursor = browse::encode_cursor("albums", album_after);
  const std::string track_cursor = browse::encode_cursor("tracks", track_after);
  const std::string album_id = deep_key(db_file, "albums", "id");
  const std::string track_id = deep_key(db_file, "tracks", "id");
  // The album artist of that album, and the composer with the longest credit list.
  const std::string artist_id = one_value(db_file, "SELECT artist_id FROM albums WHERE id = '" + album_id + "'");
  const std::string composer_id = one_value(
      db_file,
      "SELECT artist_id FROM track_credits WHERE role = 'composer' GROUP BY artist_id ORDER BY count(*) DESC "
      "LIMIT 1");

  server_test::ServerProcess server(root, {{"CORVANTIQUE_SCANNER", "in-process"}});
  if (!server.wait_ready()) {
    std::fprintf(stderr, "server did not start: %s\n", server.err().c_str());
    return 1;
  }
  auto setup = server_test::http_request(server.port(), "POST", "/api/v1/auth/setup",
                                         {{"Content-Type", "application/json"}},
                                         R"({"username":"bench owner","password":"correct horse battery"})");
  if (setup.status != 201)  // a kept catalogue has its owner already
    setup = server_test::http_request(server.port(), "POST", "/api/v1/auth/login",
                                      {{"Content-Type", "application/json"}},
                                      R"({"username":"bench owner","password":"correct horse battery"})");
  if (setup.status != 200 && setup.status != 201) {
    std::fprintf(stderr, "sign-in answered %d: %s\n", setup.status, setup.body.c_str());
    return 1;
  }
  const std::string token = nlohmann::json::parse(setup.body)["token"].get<std::string>();

  Connection c(server.port());
  if (!c.ok()) return 1;
  const auto budget = std::chrono::seconds(30);
  const Figures floor = measure(c, "/health", "", requests, budget);
  // Each route beside a plain statement that reads the rows it shows: the
  // entity columns of a page of 51 (the page and the row that tells whether
  // another follows) by the same key, or of the one entity.
  const std::string artist_cols = "SELECT id, name, group_key, pid FROM artists";
  const std::string album_cols =
      "SELECT id, group_key, artist_id, title, release_date, original_date, genre, label, catalog_number, compilation, "
      "disc_total, mbid_release_group FROM albums";
  const std::string track_cols =
      "SELECT t.id, t.pid, t.album_id, t.artist_id, t.title, t.track_number, t.disc_number, t.track_total, "
      "t.disc_total, t.duration_ms, t.work, t.movement, t.movement_number FROM tracks t";
  // From the title index at the key on, as the list reads it (ordering the
  // whole join instead takes a tenth of a second).
  const std::string track_page = track_cols + " JOIN artists a ON a.id = t.artist_id WHERE t.title_key >= ?1 AND (" +
                                 track_order + ") > (?1, ?2, ?3) ORDER BY " + track_order + " LIMIT 51";
  struct Row {
    const char* name;
    std::string target;
    std::string raw;
    std::vector<std::string> binds;
    double aim_ms;
  };
  const std::vector<Row> rows = {
      {"artists, first page", "/api/v1/library/artists", artist_cols + " ORDER BY group_key LIMIT 51", {}, 5},
      {"artists, deep keyset page",
       "/api/v1/library/artists?cursor=" + query_escape(artist_cursor),
       artist_cols + " WHERE group_key > ? ORDER BY group_key LIMIT 51",
       {artist_after},
       5},
      {"artist detail", "/api/v1/library/artists/" + artist_id, artist_cols + " WHERE id = ?", {artist_id}, 5},
      {"artist's tracks",
       "/api/v1/library/tracks?artistId=" + artist_id,
       track_cols + " WHERE t.artist_id = ? ORDER BY t.id LIMIT 51",
       {artist_id},
       10},
      {"composer's credited tracks",
       "/api/v1/library/tracks?relation=credit&artistId=" + composer_id,
       track_cols + " JOIN track_credits c ON c.track_id = t.id AND c.role = 'composer' WHERE c.artist_id = ? ORDER "
                    "BY t.id LIMIT 51",
       {composer_id},
       10},
      {"albums, first page", "/api/v1/library/albums", album_cols + " ORDER BY group_key LIMIT 51", {}, 5},
      {"albums, deep keyset page",
       "/api/v1/library/albums?cursor=" + query_escape(album_cursor),
       album_cols + " WHERE group_key > ? ORDER BY group_key LIMIT 51",
       {album_after},
       5},
      {"album detail", "/api/v1/library/albums/" + album_id, album_cols + " WHERE id = ?", {album_id}, 5},
      {"album tracks",
       "/api/v1/library/albums/" + album_id + "/tracks",
       track_cols + " WHERE t.album_id = ? ORDER BY t.disc_number, t.track_number",
       {album_id},
       5},
      {"tracks, first page", "/api/v1/library/tracks", track_page, {"", "", ""}, 5},
      {"tracks, deep keyset page", "/api/v1/library/tracks?cursor=" + query_escape(track_cursor), track_page,
       track_after_parts, 5},
      {"track detail", "/api/v1/library/tracks/" + track_id, track_cols + " WHERE t.id = ?", {track_id}, 5},
  };
  Raw raw(db_file);
  std::printf(
      "%d requests each (at least 20, fewer past 30 s a route), one kept-alive connection; floor GET /health "
      "p50 %.3f ms, p99 %.3f ms\n",
      requests, floor.p50_ms, floor.p99_ms);
  std::printf("%-28s %9s %9s %9s %9s %9s %9s %7s\n", "route (50 items a page)", "p50 ms", "p99 ms", "raw p50",
              "raw p99", "p50/raw", "p99/raw", "aim");
  bool all_met = true;
  for (const auto& r : rows) {
    const Figures f = measure(c, r.target, token, requests, budget);
    const Figures y = raw.measure(r.raw, r.binds, requests);
    const bool met = f.p99_ms < r.aim_ms;
    all_met = all_met && met;
    std::printf("%-28s %9.3f %9.3f %9.3f %9.3f %9.1f %9.1f %7s\n", r.name, f.p50_ms, f.p99_ms, y.p50_ms, y.p99_ms,
                f.p50_ms / y.p50_ms, f.p99_ms / y.p99_ms, met ? "met" : "MISSED");
  }

  // Under load: 64 clients, each on a kept-alive connection of its own, ask
  // the artist and album pages (first and deep) and GET /health in turn
  // while this process writes a second library through the scan's own apply
  // on the same database, the writer as busy as in a scan; first for ten
  // seconds without it. /health under the same load is the floor. The second
  // library goes again afterwards.
  constexpr int kClients = 64;
  const std::vector<std::pair<const char*, std::string>> loaded = {
      {"GET /health (floor)", "/health"},
      {"artists, first page", "/api/v1/library/artists"},
      {"artists, deep keyset page", "/api/v1/library/artists?cursor=" + query_escape(artist_cursor)},
      {"albums, first page", "/api/v1/library/albums"},
      {"albums, deep keyset page", "/api/v1/library/albums?cursor=" + query_escape(album_cursor)},
  };
  auto writer_db = db::open(db_file);
  if (!writer_db) {
    std::fprintf(stderr, "open for the second library: %s\n", writer_db.error().text().c_str());
    return 1;
  }
  library_gen::Shape more = shape;
  more.tracks = std::max<std::size_t>(shape.batch, std::min<std::size_t>(shape.tracks / 10, 20000));
  more.first = shape.tracks;  // its own artists, albums and files
  more.root = "/srv/bench-music-loaded";
  // The clients ask until `during` returns; the figures of each route, its
  // answers a second over the time `during` took, and the failed answers.
  struct Loaded {
    std::vector<Figures> figures;
    std::vector<double> rates;
    long failures = 0;
    double seconds = 0;
  };
  auto under_load = [&](const std::function<void()>& during) {
    std::atomic<bool> asking{true};
    std::atomic<long> failures{0};
    std::vector<std::vector<std::vector<double>>> per_client(kClients, std::vector<std::vector<double>>(loaded.size()));
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k)
      clients.emplace_back([&, k] {
        Connection own(server.port());
        if (!own.ok()) {
          ++failures;
          return;
        }
        for (std::size_t i = static_cast<std::size_t>(k); asking.load(); ++i) {
          const std::size_t r = i % loaded.size();
          const auto t0 = Clock::now();
          auto [status, body] = own.get(loaded[r].second, r == 0 ? std::string() : token);
          if (status != 200) {
            ++failures;
            if (status == 0) return;
            continue;
          }
          per_client[static_cast<std::size_t>(k)][r].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
      });
    const auto t0 = Clock::now();
    during();
    Loaded out;
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    asking = false;
    for (auto& t : clients) t.join();
    out.failures = failures.load();
    for (std::size_t r = 0; r < loaded.size(); ++r) {
      std::vector<double> ms;
      for (const auto& c : per_client) ms.insert(ms.end(), c[r].begin(), c[r].end());
      out.rates.push_back(static_cast<double>(ms.size()) / out.seconds);
      out.figures.push_back(ms.empty() ? Figures{} : percentiles(std::move(ms)));
    }
    return out;
  };
  const Loaded quiet = under_load([] { std::this_thread::sleep_for(std::chrono::seconds(10)); });
  tl::expected<library_gen::Generated, std::string> written = tl::unexpected(std::string("not run"));
  const Loaded busy = under_load([&] { written = library_gen::fill(*writer_db, more); });
  if (!written) {
    std::fprintf(stderr, "second library: %s\n", written.error().c_str());
    return 1;
  }
  std::printf(
      "\nunder load: %d clients, 10 s without a scan, then while the scan's apply wrote %zu more tracks "
      "(%.1f s); failed answers %ld and %ld\n",
      kClients, more.tracks, busy.seconds, quiet.failures, busy.failures);
  std::printf("%-28s %9s %9s %9s | %9s %9s %9s %9s %7s\n", "route (50 items a page)", "quiet p50", "quiet p99", "req/s",
              "scan p50", "scan p99", "req/s", "p99/floor", "aim");
  for (std::size_t r = 0; r < loaded.size(); ++r) {
    const Figures& q = quiet.figures[r];
    const Figures& b = busy.figures[r];
    const bool met = r == 0 || b.p99_ms <= 50;
    all_met = all_met && met;
    std::printf("%-28s %9.3f %9.3f %9.0f | %9.3f %9.3f %9.0f %9.1f %7s\n", loaded[r].first, q.p50_ms, q.p99_ms,
                quiet.rates[r], b.p50_ms, b.p99_ms, busy.rates[r], b.p99_ms / busy.figures[0].p99_ms,
                r == 0 ? "-"
                : met  ? "met"
                       : "MISSED");
  }
  const auto r0 = Clock::now();
  auto removed = writer_db->writer().call([&](db::Connection& wc) {
    return db::library::remove_library_path(wc, written->library_path_id, shared_types::now_utc());
  });
  if (!removed) {
    std::fprintf(stderr, "removing the second library: %s\n", removed.error().text().c_str());
    return 1;
  }
  std::printf("second library removed in %.1f s\n", std::chrono::duration<double>(Clock::now() - r0).count());
  std::move(*writer_db).close();
  std::printf("every p99 within its aim: %s\n", all_met ? "yes" : "no");
  return 0;
}
