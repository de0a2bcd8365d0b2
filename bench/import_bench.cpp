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

#include <cstdio>
#include <string>
#include <vector>

namespace {

using bench_timing::Clock;
using bench_timing::median;
using bench_timing::ms_since;

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, files = 30000, lines = 10000;
  bench::read_int_options(argc, argv, {{"--rounds", &rounds}, {"--files", &files}, {"--lines", &lines}});
  bench::ImportRig rig(files, lines);
  const auto fail = bench::ImportRig::stop;
  auto stats = bench_mpd::command(rig.mpd.fd, "stats\n");
  if (!stats || stats->find("songs: " + std::to_string(files) + "\n") == std::string::npos)
    fail("mpd did not take every file: " + stats.value_or(""));

  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto answer = rig.import_playlist();
    a.push_back(ms_since(start));
    if (answer.status != 201 || nlohmann::json::parse(answer.body).value("added", 0) != lines)
      fail("import: " + answer.body.substr(0, 300));
    start = Clock::now();
    auto loaded = bench_mpd::command(rig.mpd.fd, "load \"big.m3u\"\n");
    b.push_back(ms_since(start));
    if (!loaded || loaded->find("ACK") != std::string::npos) fail("mpd load: " + loaded.value_or(""));
    auto status = bench_mpd::command(rig.mpd.fd, "status\n");
    if (!status || status->find("\nplaylistlength: " + std::to_string(lines) + "\n") == std::string::npos)
      fail("mpd's queue is not the whole list: " + status.value_or(""));
    bench_mpd::command(rig.mpd.fd, "clear\n");
  }
  std::printf("import of %d lines into %d files, median of %d rounds\n%16s %10s %8s\n%16.1f %10.1f %8.2f\n", lines,
              files, rounds, "corvantique ms", "mpd ms", "ratio", median(a), median(b), median(a) / median(b));
  return 0;
}
