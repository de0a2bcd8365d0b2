// A zone queue on the real server over HTTP beside Debian's mpd over its own
// protocol, on the same 20 FLAC files made here with sox and scanned by each:
// the time to read a queue of 0, 100, 1,000 and 10,000 items (the queue view;
// mpd's playlistinfo), of 10,000 items that are all different tracks on our
// side, and the latency of an album of 20 tracks added one
// request at a time (now with replace, then next; mpd: clear, add and play,
// then addid after the current song), and the total time of 2,000 tracks
// added the same way. Every request opens its own loopback connection on
// both sides.
//
//   queue_bench [--rounds N]   (default 15; medians are printed)

#include "fixture_gen/test_port.hpp"
#include "mpd_rig.hpp"
#include "scanned_server.hpp"
#include "support/server_process.hpp"
#include "timing.hpp"
#include "support/sox_file.hpp"

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using bench_timing::Clock;
using bench_timing::median;
using bench_timing::ms_since;

constexpr int kAlbum = 20;
constexpr int kLong = 2000;

using bench_server::fail;

std::string track_path(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "%02d.flac", n);
  return std::string("Artist/Album/") + name;
}

const fs::path& made(const fs::path& dir) {
  fs::create_directories(dir);
  return dir;
}

using Ours = bench_server::Scanned;

// One mpd command list per connection: greeting, commands, the final OK.
struct Mpd {
  std::uint16_t port = fixture_gen::reserved_port();
  std::optional<platform::process::Child> child;

  Mpd(const fs::path& dir, const fs::path& music) {
    made(dir);
    std::ofstream conf(dir / "mpd.conf");
    conf << "music_directory \"" << music.string() << "\"\n"
         << "db_file \"" << (dir / "db").string() << "\"\n"
         << "log_file \"" << (dir / "log").string() << "\"\n"
         << "bind_to_address \"127.0.0.1\"\nport \"" << port << "\"\n"
         << "zeroconf_enabled \"no\"\nauto_update \"no\"\n"
         << "audio_output {\n  type \"null\"\n  name \"null\"\n}\n";
    conf.close();
    auto started = platform::process::spawn("/usr/bin/mpd", {"--no-daemon", (dir / "mpd.conf").string()},
                                            {.env = {},
                                             .working_dir = {},
                                             .out = platform::process::Sink::null(),
                                             .err = platform::process::Sink::append_to(dir / "stderr")});
    if (!started) fail("mpd did not start");
    child.emplace(std::move(*started));
    for (int i = 0; i < 200; ++i) {
      int fd = server_test::connect_loopback(port);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    command("update");
    for (int i = 0; i < 400; ++i) {
      if (command("status").find("updating_db") == std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    fail("mpd did not finish its update");
  }
  ~Mpd() {
    if (child) child->terminate();
  }

  std::string command(const std::string& lines) {
    int fd = server_test::connect_loopback(port);
    if (fd < 0) fail("mpd refused the connection");
    std::string in;
    char buf[65536];
    auto read_until = [&](const auto& done) {
      while (!done()) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) fail("mpd closed the connection: " + in);
        in.append(buf, static_cast<std::size_t>(n));
      }
    };
    read_until([&] { return in.find('\n') != std::string::npos; });
    in.clear();
    const std::string out = lines + "\n";
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) fail("mpd send");
    read_until([&] {
      return in.size() >= 3 && (in.compare(in.size() - 3, 3, "OK\n") == 0 || in.find("ACK ") != std::string::npos) &&
             in.back() == '\n';
    });
    ::close(fd);
    if (in.find("ACK ") != std::string::npos) fail("mpd: " + in);
    return in;
  }
};

}  // namespace

int run(int argc, char** argv) {
  int rounds = 15;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  fixture_gen::TempDir dir;
  const fs::path music = dir.path() / "music";
  for (int n = 1; n <= kAlbum; ++n)
    if (!server_test::write_sox_track(music / track_path(n), "Artist", "Album", "Song " + std::to_string(n), n))
      fail("sox could not write the album");

  Ours ours(dir.path() / "ours", music);
  Mpd mpd(dir.path() / "mpd", music);
  const fs::path db = Ours::db(dir.path() / "ours");
  std::vector<std::string> tracks;
  {
    std::istringstream ids(server_test::sql(db, "SELECT id FROM tracks ORDER BY track_number"));
    for (std::string id; std::getline(ids, id);) tracks.push_back(id);
  }
  if (tracks.size() != kAlbum) fail("the scan found " + std::to_string(tracks.size()) + " tracks");

  std::printf("queue view, median of %d rounds\n%8s %14s %10s %8s\n", rounds, "items", "corvantique ms", "mpd ms",
              "ratio");
  // An empty queue first: what every request costs whatever it answers.
  for (int items : {0, 100, 1000, 10000}) {
    const std::string n = std::to_string(items);
    const std::string filled = server_test::sql(
        db, "DELETE FROM queue_items; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                n +
                "), t(id, k) AS (SELECT id, row_number() OVER (ORDER BY track_number) - 1 FROM tracks) INSERT "
                "INTO queue_items (id, zone_id, track_id, ord, source, added_at) SELECT 'qu_' || i, 'local', t.id, "
                "i, 'album', '2026-01-01T00:00:00Z' FROM n JOIN t ON t.k = n.i % 20 WHERE n.i < " +
                n + " ORDER BY i;");
    if (filled.find("ERROR") != std::string::npos) fail(filled);
    std::string fill = "command_list_begin\nclear\n";
    for (int i = 0; i < items; ++i) fill += "add \"" + track_path(i % kAlbum + 1) + "\"\n";
    mpd.command(fill + "command_list_end");

    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      auto view = ours.request("GET", "/api/v1/zones/local/queue");
      a.push_back(ms_since(start));
      if (r == 0 && json::parse(view.body)["items"].size() != static_cast<std::size_t>(items))
        fail("short queue view: " + view.body.substr(0, 300));
      start = Clock::now();
      auto list = mpd.command("playlistinfo");
      b.push_back(ms_since(start));
      if (r == 0 && bench_mpd::songs(list) != static_cast<std::size_t>(items)) fail("short playlistinfo");
    }
    std::printf("%8d %14.2f %10.2f %8.2f\n", items, median(a), median(b), median(a) / median(b));
  }

  // 10,000 items again, each a track of its own on our side (copies of
  // the 20 with their streams, in the database): a listing that reads each
  // distinct track once must not lean on the repeats. mpd keeps every song
  // in memory, so its queue of the 20 files stays the yardstick.
  {
    const std::string copied = server_test::sql(
        db,
        "CREATE TEMP TABLE ct AS SELECT * FROM tracks; CREATE TEMP TABLE cs AS SELECT * FROM track_streams; "
        "CREATE TEMP TABLE n(i); WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 499) "
        "INSERT INTO n SELECT i FROM r; "
        "CREATE TEMP TABLE ct2 AS SELECT ct.*, n.i AS copy FROM ct JOIN n; UPDATE ct2 SET id = id || '_' || copy, "
        "pid = CASE WHEN pid IS NULL THEN NULL ELSE pid || '_' || copy END; ALTER TABLE ct2 DROP COLUMN copy; "
        "INSERT INTO tracks SELECT * FROM ct2; "
        "CREATE TEMP TABLE cs2 AS SELECT cs.*, n.i AS copy FROM cs JOIN n; UPDATE cs2 SET id = id || '_' || "
        "copy, track_id = track_id || '_' || copy; ALTER TABLE cs2 DROP COLUMN copy; "
        "INSERT INTO track_streams SELECT * FROM cs2; "
        "DELETE FROM queue_items; INSERT INTO queue_items (id, zone_id, track_id, ord, source, added_at) "
        "SELECT 'qu_' || rowid, 'local', id, rowid, 'album', '2026-01-01T00:00:00Z' FROM ct2;");
    if (copied.find("rror") != std::string::npos) fail(copied);
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      auto view = ours.request("GET", "/api/v1/zones/local/queue");
      a.push_back(ms_since(start));
      if (r == 0 && json::parse(view.body)["items"].size() != 10000u)
        fail("short queue view: " + view.body.substr(0, 300));
      start = Clock::now();
      mpd.command("playlistinfo");
      b.push_back(ms_since(start));
    }
    std::printf("%8s %14.2f %10.2f %8.2f  (10,000 distinct tracks on our side)\n", "10000", median(a), median(b),
                median(a) / median(b));
  }

  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    ours.request("DELETE", "/api/v1/zones/local/queue");
    for (int i = 0; i < kAlbum; ++i) {
      json body = {{"trackId", tracks[static_cast<std::size_t>(i)]}, {"source", "album"}};
      body["position"] = i == 0 ? "now" : "next";
      if (i == 0) body["replace"] = true;
      auto start = Clock::now();
      ours.request("POST", "/api/v1/zones/local/queue/items", body);
      a.push_back(ms_since(start));
    }
    for (int i = 0; i < kAlbum; ++i) {
      const std::string uri = "\"" + track_path(i + 1) + "\"";
      const std::string lines = i == 0 ? "command_list_begin\nclear\nadd " + uri + "\nplay 0\ncommand_list_end"
                                       : "addid " + uri + " +" + std::to_string(i - 1);
      auto start = Clock::now();
      mpd.command(lines);
      b.push_back(ms_since(start));
    }
  }
  std::printf(
      "\nenqueue of a %d-track album, one request at a time, median of %zu requests\n%14s %10s %8s\n%14.2f "
      "%10.2f %8.2f\n",
      kAlbum, a.size(), "corvantique ms", "mpd ms", "ratio", median(a), median(b), median(a) / median(b));
  const std::string order = mpd.command("playlistinfo");
  if (order.find(track_path(1)) > order.find(track_path(kAlbum))) fail("mpd's album came out of order");

  // A long "play all": the first with now and replace, then next, one request
  // after the other; only the last asks for the queue view.
  std::printf("\nenqueue of %d tracks one request at a time (play all), total of one run\n%14s %10s %8s %12s\n", kLong,
              "corvantique s", "mpd s", "ratio", "last answer");
  auto start = Clock::now();
  std::size_t last_answer = 0;
  for (int i = 0; i < kLong; ++i) {
    json body = {{"trackId", tracks[static_cast<std::size_t>(i % kAlbum)]}, {"source", "album"}};
    body["position"] = i == 0 ? "now" : "next";
    if (i == 0) body["replace"] = true;
    if (i + 1 < kLong) body["view"] = false;
    last_answer = ours.request("POST", "/api/v1/zones/local/queue/items", body).body.size();
  }
  const double ours_s = ms_since(start) / 1000;
  start = Clock::now();
  for (int i = 0; i < kLong; ++i) {
    const std::string uri = "\"" + track_path(i % kAlbum + 1) + "\"";
    // An absolute position: the 0.2 s songs move mpd's current song on while
    // the list grows.
    mpd.command(i == 0 ? "command_list_begin\nclear\nadd " + uri + "\nplay 0\ncommand_list_end"
                       : "addid " + uri + " " + std::to_string(i));
  }
  const double mpd_s = ms_since(start) / 1000;
  std::printf("%14.2f %10.2f %8.2f %9zu KB\n", ours_s, mpd_s, ours_s / mpd_s, last_answer / 1024);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "queue_bench: %s\n", e.what());
    return 1;
  }
}
