// A playlist of 10,000 full file paths imported into a library of 30,000
// files: the real server over HTTP (POST /api/v1/playlists/import with the
// M3U text) beside Debian's mpd loading the same list from its music folder
// (load, then clear). Both know the same 30,000 files: mpd scanned them (one
// tiny WAV linked under every name), the server has them as the rows a scan
// writes. Median of the rounds, each side timed from request to answer.
//
//   import_bench [--rounds N] [--files N] [--lines N]   (defaults 5, 30000, 10000)

#include "mpd_rig.hpp"

#include "support/server_process.hpp"
#include "timing.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench_timing::Clock;
using bench_timing::median;
using bench_timing::ms_since;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "import_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string relative(int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".wav"; }

// The server's rows for the files, as a scan leaves them: one track per file
// behind one preferred stream.
void fill_server(const fs::path& db, const fs::path& music, int files) {
  const std::string n = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(files - 1) + ") ";
  server_test::sql(
      db, "INSERT INTO library_paths (id, path, added_at, match_path) VALUES ('lp_b', '" + music.string() +
              "', 'T', '" + music.string() +
              "');"
              "INSERT INTO artists (id, name, group_key, created_at, updated_at) VALUES ('ar_b', 'B', 'kb', 'T', 'T');"
              "INSERT INTO albums (id, group_key, artist_id, title, compilation, created_at, updated_at) VALUES "
              "('al_b', 'gb', 'ar_b', 'B', 0, 'T', 'T');" +
              n +
              "INSERT INTO tracks (id, album_id, artist_id, title, disc_number, track_number, duration_ms, link_key, "
              "created_at, updated_at) SELECT 'tr_' || i, 'al_b', 'ar_b', 'T' || i, 1, i, 10, 'tr_' || i, 'T', 'T' "
              "FROM n;" +
              n +
              "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
              "size_bytes, mtime, missing, first_seen_at, updated_at, last_scan_job_id) SELECT 'mf_' || i, 'p_' || i, "
              "'lp_b', 'd' || (i / 100) || '/f' || i || '.wav', 'd' || (i / 100) || '/f' || i || '.wav', 'f', 'f', "
              "1, 'M', 0, 'T', 'T', 'sj_0' FROM n;" +
              n +
              "INSERT INTO track_streams (id, track_id, media_file_id, preferred, created_at, updated_at) SELECT "
              "'ts_' || i, 'tr_' || i, 'mf_' || i, 1, 'T', 'T' FROM n;");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, files = 30000, lines = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--files")) files = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--lines")) lines = std::max(1, std::atoi(argv[i + 1]));
  }
  server_test::TempDir dir;
  const fs::path music = dir.path() / "music";
  fs::create_directories(music);
  const fs::path tone = dir.path() / "tone.wav";
  if (std::system(("sox -n -r 8000 -c 1 -b 16 '" + tone.string() + "' synth 0.01 sine 440").c_str()) != 0)
    fail("sox could not make the tone");
  for (int i = 0; i < files; ++i) {
    const fs::path file = music / relative(i);
    fs::create_directories(file.parent_path());
    fs::create_hard_link(tone, file);
  }
  // The same entries on both sides: full paths for the server, paths below
  // the music folder for mpd (its playlist lies there).
  std::string ours = "#EXTM3U\n", theirs = "#EXTM3U\n";
  for (int i = 0; i < lines; ++i) {
    const int f = static_cast<int>((static_cast<long long>(i) * 7919) % files);
    ours += (music / relative(f)).string() + "\n";
    theirs += relative(f) + "\n";
  }
  std::ofstream(music / "big.m3u") << theirs;

  std::string failure;
  fs::create_directories(dir.path() / "mpd");
  auto mpd = bench_mpd::start(dir.path() / "mpd", failure, music);
  if (!mpd) fail("mpd: " + failure);
  if (!bench_mpd::command(mpd->fd, "update\n")) fail("mpd update");
  bench_mpd::poll_until(
      "mpd's update",
      [&] {
        auto status = bench_mpd::command(mpd->fd, "status\n");
        return status && status->find("updating_db: ") == std::string::npos;
      },
      600);
  auto stats = bench_mpd::command(mpd->fd, "stats\n");
  if (!stats || stats->find("songs: " + std::to_string(files) + "\n") == std::string::npos)
    fail("mpd did not take every file: " + stats.value_or(""));

  server_test::ServerProcess server(dir.path());
  if (!server.wait_ready()) fail("the server did not start: " + server.err());
  auto setup = server_test::http_request(server.port(), "POST", "/api/v1/auth/setup",
                                         {{"Content-Type", "application/json"}},
                                         R"({"username":"Ann","password":"correct horse battery"})");
  if (setup.status != 201) fail("setup: " + setup.body);
  const std::string token = nlohmann::json::parse(setup.body).value("token", "");
  fill_server(dir.path() / "data" / "corvantique.db", music, files);

  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto answer = server_test::http_request(server.port(), "POST", "/api/v1/playlists/import?name=Big",
                                            {{"Authorization", "Bearer " + token}, {"Content-Type", "audio/x-mpegurl"}},
                                            ours);
    a.push_back(ms_since(start));
    if (answer.status != 201 || nlohmann::json::parse(answer.body).value("added", 0) != lines)
      fail("import: " + answer.body.substr(0, 300));
    start = Clock::now();
    auto loaded = bench_mpd::command(mpd->fd, "load \"big.m3u\"\n");
    b.push_back(ms_since(start));
    if (!loaded || loaded->find("ACK") != std::string::npos) fail("mpd load: " + loaded.value_or(""));
    auto status = bench_mpd::command(mpd->fd, "status\n");
    if (!status || status->find("\nplaylistlength: " + std::to_string(lines) + "\n") == std::string::npos)
      fail("mpd's queue is not the whole list: " + status.value_or(""));
    bench_mpd::command(mpd->fd, "clear\n");
  }
  std::printf("import of %d lines into %d files, median of %d rounds\n%16s %10s %8s\n%16.1f %10.1f %8.2f\n", lines,
              files, rounds, "corvantique ms", "mpd ms", "ratio", median(a), median(b), median(a) / median(b));
  return 0;
}
