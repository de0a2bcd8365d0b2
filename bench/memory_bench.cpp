// The server's resident memory around large requests, beside Debian's mpd
// doing the same work: before, at the peak and idle after 4 rounds of 10
// parallel imports of a 10,000-line playlist into a library of 30,000 files,
// then 4 rounds of 10 parallel views of a 10,000-item queue. mpd loads the
// same playlist 40 times and lists its 10,000-item queue 40 times. Idle is
// read after a quiet spell of `--settle` seconds (default 25: the server gives memory back every 10 s, the writer's a
// turn later).
//
//   memory_bench [--files N] [--lines N] [--settle S]   (defaults 30000, 10000, 25)

#include "mpd_rig.hpp"
#include "peak_rss.hpp"
#include "server_rows.hpp"

#include "support/server_process.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Figures {
  long before = 0, peak = 0, idle = 0;
};

// Runs `rounds` rounds of `parallel` calls of `one`, sampling the RSS of pid
// for its peak meanwhile.
template <class F>
long peak_during(const std::string& pid, int rounds, int parallel, F one) {
  bench::reset_peak_rss(pid);
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::thread> calls;
    for (int i = 0; i < parallel; ++i) calls.emplace_back(one);
    for (auto& t : calls) t.join();
  }
  return bench::peak_rss_kib(pid);
}

void print(const char* what, const Figures& ours, const Figures& theirs) {
  const auto mib = [](long kib) { return kib / 1024.0; };
  std::printf("%-30s %10.1f %10.1f %10.1f %12.2f   %10.1f %10.1f %10.1f %12.2f\n", what, mib(ours.before),
              mib(ours.peak), mib(ours.idle), static_cast<double>(ours.idle) / ours.before, mib(theirs.before),
              mib(theirs.peak), mib(theirs.idle), static_cast<double>(theirs.idle) / theirs.before);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 30000, lines = 10000, settle = 25;
  bench::read_int_options(argc, argv, {{"--files", &files}, {"--lines", &lines}, {"--settle", &settle, 0}});
  constexpr int kRounds = 4, kParallel = 10;
  bench::ImportRig rig(files, lines);
  const auto fail = bench::ImportRig::stop;
  auto& server = rig.server;
  const std::string& token = rig.token;
  auto* mpd = &rig.mpd;
  const std::string spid = std::to_string(server.pid()), mpid = std::to_string(static_cast<pid_t>(mpd->child.id()));
  const auto quiet = [&] { std::this_thread::sleep_for(std::chrono::seconds(settle)); };

  // mpd first: it drops a client that stays silent for a minute.
  Figures mpd_loads, mpd_views;
  mpd_loads.before = bench::rss_kib(mpid);
  bench::reset_peak_rss(mpid);
  for (int i = 0; i < kRounds * kParallel; ++i) {
    bench_mpd::command(mpd->fd, "clear\n");
    auto loaded = bench_mpd::command(mpd->fd, "load \"big.m3u\"\n");
    if (!loaded || loaded->find("ACK") != std::string::npos) fail("mpd load: " + loaded.value_or(""));
  }
  mpd_loads.peak = bench::peak_rss_kib(mpid);
  quiet();
  mpd_loads.idle = bench::rss_kib(mpid);
  mpd_views.before = bench::rss_kib(mpid);
  bench::reset_peak_rss(mpid);
  for (int i = 0; i < kRounds * kParallel; ++i)
    if (!bench_mpd::command(mpd->fd, "playlistinfo\n")) fail("mpd playlistinfo");
  mpd_views.peak = bench::peak_rss_kib(mpid);
  quiet();
  mpd_views.idle = bench::rss_kib(mpid);

  std::printf("resident MiB: before, peak, idle after, idle/before; corvantique then mpd\n");
  std::printf("%-30s %10s %10s %10s %12s   %10s %10s %10s %12s\n", "work", "before", "peak", "idle", "idle/before",
              "before", "peak", "idle", "idle/before");
  Figures imports;
  imports.before = bench::rss_kib(spid);
  imports.peak = peak_during(spid, kRounds, kParallel, [&] {
    auto answer = rig.import_playlist();
    if (answer.status != 201) fail("import: " + answer.body.substr(0, 300));
  });
  quiet();
  imports.idle = bench::rss_kib(spid);
  print("10 x 10,000-line imports x 4", imports, mpd_loads);

  // The queue: 10,000 items on the server's local zone, mpd's own from the load above.
  if (server_test::http_request(server.port(), "GET", "/api/v1/zones", {{"Authorization", "Bearer " + token}}).status !=
      200)
    fail("zones");
  const std::string filled = server_test::sql(
      rig.db(),
      "DELETE FROM queue_items; INSERT INTO queue_items (id, zone_id, track_id, ord, source, added_at) SELECT "
      "'qu_' || rowid, 'local', id, rowid, 'album', '2026-01-01T00:00:00Z' FROM tracks LIMIT " +
          std::to_string(lines) + ";");
  if (filled.find("ERROR") != std::string::npos) fail(filled);
  Figures views;
  views.before = bench::rss_kib(spid);
  views.peak = peak_during(spid, kRounds, kParallel, [&] {
    auto view = server_test::http_request(server.port(), "GET", "/api/v1/zones/local/queue",
                                          {{"Authorization", "Bearer " + token}});
    if (view.status != 200 || view.body.size() < static_cast<std::size_t>(lines) * 20)
      fail("queue view: " + view.body.substr(0, 300));
  });
  quiet();
  views.idle = bench::rss_kib(spid);
  print("10 x 10,000-item views x 4", views, mpd_views);
  Figures whole{imports.before, std::max(imports.peak, views.peak), views.idle};
  Figures whole_mpd{mpd_loads.before, std::max(mpd_loads.peak, mpd_views.peak), mpd_views.idle};
  print("the whole run", whole, whole_mpd);
  return 0;
}
