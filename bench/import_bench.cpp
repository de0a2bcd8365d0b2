// A playlist of 10,000 full file paths imported into a library of 30,000
// files: the real server over HTTP (POST /api/v1/playlists/import with the
// M3U text) beside Debian's mpd loading the same list from its music folder
// (load, then clear). Both know the same 30,000 files: mpd scanned them (one
// tiny WAV linked under every name), the server has them as the rows a scan
// writes. Median of the rounds, each side timed from request to answer.
//
//   import_bench [--rounds N] [--files N] [--lines N]   (defaults 5, 30000, 10000)

#include "mpd_rig.hpp"
#include "server_rows.hpp"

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
  const auto input = bench::import_input(dir.path(), files, lines);
  const std::string& ours = input.ours;
  auto mpd_rig = bench::updated_mpd(dir.path(), music);
  auto* mpd = &mpd_rig;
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
  bench::fill_server(dir.path() / "data" / "corvantique.db", music, files);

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
