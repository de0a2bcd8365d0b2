// Latency of the library browse routes over HTTP on a large catalogue: the
// artist, album and track lists (first page and a keyset page deep in the
// list), album detail and track detail, each asked N times in a row on one
// kept-alive loopback connection of the real server program. The same run
// times GET /health on the same connection, the floor any route pays for
// the HTTP round trip; the table gives both and their ratio.
//
//   browse_bench [--tracks N] [--requests N] [--data DIR]
//
// Defaults: 200000 tracks, 400 requests. With --data the catalogue is made
// in DIR/data (or taken from there when a database is already in it) and
// kept, so a second run skips the generation.
//
// The catalogue is made by library_gen (the scan's own apply). Aim: p99
// under 5 ms for every page.

#include "library_gen.hpp"

#include "server_core/library/browse.hpp"
#include "support/server_process.hpp"

#include "db/db.hpp"

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One kept-alive connection; answers carry Content-Length (the server never
// chunks JSON).
class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(server_test::connect_loopback(port)) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Status and body of one GET, or status 0 on a transport failure.
  std::pair<int, std::string> get(const std::string& target, const std::string& token) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    req += "\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return {0, {}};
    std::size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return {0, {}};
    const std::string head = buf_.substr(0, head_end);
    int status = std::atoi(head.c_str() + 9);
    std::size_t length = 0;
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0) length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    buf_.erase(0, head_end + 4);
    while (buf_.size() < length)
      if (!fill()) return {0, {}};
    std::string body = buf_.substr(0, length);
    buf_.erase(0, length);
    return {status, std::move(body)};
  }

 private:
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

struct Figures {
  double p50_ms = 0;
  double p99_ms = 0;
};

Figures measure(Connection& c, const std::string& target, const std::string& token, int requests) {
  for (int i = 0; i < 20; ++i) c.get(target, token);  // warm the statement cache and the page cache
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(requests));
  for (int i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    auto [status, body] = c.get(target, token);
    const auto t1 = Clock::now();
    if (status != 200) {
      std::fprintf(stderr, "%s answered %d: %s\n", target.c_str(), status, body.substr(0, 200).c_str());
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
  return {at(0.50), at(0.99)};
}

// The row at 90% of an ordered column, read before the server starts.
// Only rows the list shows count (`where` on the table's own columns).
std::string deep_key(const std::filesystem::path& db, const std::string& table, const std::string& column,
                     const std::string& where = "1") {
  std::string out = server_test::sql(db, "SELECT " + column + " FROM " + table + " WHERE " + where + " ORDER BY " +
                                             column + " LIMIT 1 OFFSET (SELECT count(*) * 9 / 10 FROM " + table +
                                             " WHERE " + where + ")");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string query_escape(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      out += hex;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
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
  const std::string artist_cursor = browse::encode_cursor("artists", deep_key(db_file, "artists", "group_key",
                                                                    "EXISTS (SELECT 1 FROM albums al WHERE al.artist_id = artists.id)"));
  const std::string album_cursor = browse::encode_cursor("albums", deep_key(db_file, "albums", "group_key"));
  const std::string track_cursor = browse::encode_cursor("tracks", deep_key(db_file, "tracks", "id"));
  const std::string album_id = deep_key(db_file, "albums", "id");
  const std::string track_id = deep_key(db_file, "tracks", "id");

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
  const Figures floor = measure(c, "/health", "", requests);
  struct Row {
    const char* name;
    std::string target;
  };
  const std::vector<Row> rows = {
      {"artists, first page", "/api/v1/library/artists"},
      {"artists, deep keyset page", "/api/v1/library/artists?cursor=" + query_escape(artist_cursor)},
      {"albums, first page", "/api/v1/library/albums"},
      {"albums, deep keyset page", "/api/v1/library/albums?cursor=" + query_escape(album_cursor)},
      {"tracks, first page", "/api/v1/library/tracks"},
      {"tracks, deep keyset page", "/api/v1/library/tracks?cursor=" + query_escape(track_cursor)},
      {"album detail", "/api/v1/library/albums/" + album_id},
      {"track detail", "/api/v1/library/tracks/" + track_id},
  };
  std::printf("%d requests each, one kept-alive connection; floor GET /health p50 %.3f ms, p99 %.3f ms\n", requests,
              floor.p50_ms, floor.p99_ms);
  std::printf("%-28s %10s %10s %12s %12s %6s\n", "route (50 items a page)", "p50 ms", "p99 ms", "p50/health",
              "p99/health", "aim");
  bool all_met = true;
  for (const auto& r : rows) {
    const Figures f = measure(c, r.target, token, requests);
    const bool met = f.p99_ms < 5.0;
    all_met = all_met && met;
    std::printf("%-28s %10.3f %10.3f %12.1f %12.1f %6s\n", r.name, f.p50_ms, f.p99_ms, f.p50_ms / floor.p50_ms,
                f.p99_ms / floor.p99_ms, met ? "met" : "MISSED");
  }
  std::printf("p99 under 5 ms on every page: %s\n", all_met ? "yes" : "no");
  return 0;
}
