// Debian's mpd building and updating its database of a folder, the yardstick
// of scan_vs_mpd.sh: the first update of an empty database, an update with
// nothing changed, then a rescan of every file, each timed from the command
// to the end of the update and with mpd's own peak resident memory.
//
//   mpd_scan_bench --library DIR [--work DIR]
//
// It listens on 127.0.0.1 only; the calling script runs it in a network
// namespace of its own.

#include "mpd_rig.hpp"
#include "peak_rss.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "fixture_gen/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string field(const std::string& answer, const char* key) {
  const std::string needle = std::string("\n") + key + ": ";
  std::size_t at = ("\n" + answer).find(needle);
  if (at == std::string::npos) return {};
  at += needle.size() - 1;
  return answer.substr(at, answer.find('\n', at) - at);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path library, work;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--library") == 0)
      library = argv[i + 1];
    else if (std::strcmp(argv[i], "--work") == 0)
      work = argv[i + 1];
  }
  if (library.empty() || !fs::is_directory(library)) {
    std::fprintf(stderr, "usage: mpd_scan_bench --library DIR [--work DIR]\n");
    return 2;
  }
  std::optional<fixture_gen::TempDir> temp;
  if (work.empty()) {
    temp.emplace("mpd-scan-bench");
    work = temp->path();
  }
  std::string failure;
  auto mpd = bench_mpd::start(work, failure, fs::absolute(library));
  if (!mpd) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  const pid_t pid = static_cast<pid_t>(mpd->child.id());
  std::printf("%s\n", mpd->greeting.c_str());
  // A database that did not exist may start an update of its own at start-up;
  // the first stage waits for that one instead of queueing a second.
  const bool busy_at_start = [&] {
    auto status = bench_mpd::command(mpd->fd, "status\n");
    return status && status->find("updating_db: ") != std::string::npos;
  }();

  struct Stage {
    const char* name;
    const char* command;
  };
  const Stage stages[] = {{"initial full", "update\n"}, {"quick rescan", "update\n"}, {"full rescan", "rescan\n"}};
  std::printf("%-14s %8s %9s %10s %14s\n", "stage", "songs", "seconds", "files/s", "peak RSS KiB");
  int rc = 0;
  for (std::size_t n = 0; n < std::size(stages); ++n) {
    bench::reset_peak_rss(std::to_string(pid));
    const auto start = std::chrono::steady_clock::now();
    if (!(n == 0 && busy_at_start)) {
      auto answer = bench_mpd::command(mpd->fd, stages[n].command);
      if (!answer || answer->find("ACK") != std::string::npos) {
        std::fprintf(stderr, "%s: %s\n", stages[n].name, answer ? answer->c_str() : "connection lost");
        rc = 1;
        break;
      }
    }
    if (!bench_mpd::wait_idle(mpd->fd, std::chrono::milliseconds(5))) {
      std::fprintf(stderr, "%s: connection lost\n", stages[n].name);
      rc = 1;
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = bench::peak_rss_kib(std::to_string(pid));
    const auto stats = bench_mpd::command(mpd->fd, "stats\n");
    const long songs = stats ? std::atol(field(*stats, "songs").c_str()) : -1;
    std::printf("%-14s %8ld %9.2f %10.0f %14ld\n", stages[n].name, songs, seconds, songs / seconds, peak);
  }
  ::kill(pid, SIGTERM);
  (void)mpd->child.wait();
  return rc;
}
