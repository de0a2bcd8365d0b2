// The scanner program's quick rescan of an unchanged library beside Debian's
// mpd updating its database of the same folder, in interleaved pairs: each
// pair queues a quick job, runs `corvantique-scanner --db --job` to its exit
// (process start and close included), then asks mpd for an update and waits
// for its end. Prints each pair's seconds and ratio, then min / median / max,
// and both sides' CPU seconds (user and system, every thread): the scanner's
// from its rusage, mpd's from its process's clock ticks (10 ms: read the
// means).
//
//   quick_vs_mpd --scanner PROGRAM --db FILE --library DIR [--pairs N]
//                [--work DIR] [--alone]
//
// The database must hold the library already (scan_bench --stages initial).
// As in the running system, where the server keeps the database open while
// its scanner runs, a connection of this program stays open across the runs;
// --alone closes it before each run, so the scanner is the last connection
// and copies the whole log back into the database as it closes.
//
// mpd listens on 127.0.0.1 only; the calling script runs this in a network
// namespace of its own (quick_vs_mpd.sh).

#include "mpd_rig.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.hpp"
#include "db/library.hpp"
#include "db/pool.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "shared_types/id.hpp"
#include "platform/process.hpp"
#include "shared_types/time.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool wait_idle(int fd) { return bench_mpd::wait_idle(fd, std::chrono::milliseconds(1)); }

// CPU seconds of the children this process has waited for.
double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// CPU seconds of a running process so far, its exited threads' included
// (mpd updates on a thread of its own that ends with the update): user and
// system clock ticks of its stat, 10 ms each, so the summary gives the mean.
double process_cpu(long pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis: state is the 3rd field,
  // utime and stime the 14th and 15th.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n == 14) utime = std::atof(field.c_str());
    if (n == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<double> mpd_update(int fd) {
  const auto start = Clock::now();
  auto answer = bench_mpd::command(fd, "update\n");
  if (!answer || answer->find("ACK") != std::string::npos) return std::nullopt;
  if (!wait_idle(fd)) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<db::Connection> connect(const fs::path& path) {
  auto c = db::Connection::open(db::pool::write_options(path));
  if (!c) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), c.error().text().c_str());
    return std::nullopt;
  }
  return std::move(*c);
}

// A quick job over the database's one library path, queued as the server
// queues it.
std::optional<std::string> queue_quick_job(db::Connection& c) {
  auto path_id = c.fetch_one<std::string>("SELECT id FROM library_paths ORDER BY added_at LIMIT 1");
  if (!path_id) {
    std::fprintf(stderr, "no library path: %s\n", path_id.error().text().c_str());
    return std::nullopt;
  }
  const std::string id = shared_types::new_id("sj");
  const std::string now = shared_types::now_utc();
  auto r = db::library::insert_scan_job(c, {id, *path_id, now, "quick", std::nullopt});
  if (!r) {
    std::fprintf(stderr, "queue: %s\n", r.error().text().c_str());
    return std::nullopt;
  }
  return id;
}

std::optional<double> run_scanner(const std::string& program, const fs::path& db, const std::string& job) {
  platform::process::Options options;
  options.out = platform::process::Sink::null();
  options.err = platform::process::Sink::null();
  const auto start = Clock::now();
  auto child = platform::process::spawn(program, {"--db", db.string(), "--job", job}, options);
  if (!child) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), child.error().message.c_str());
    return std::nullopt;
  }
  auto rc = child->wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!rc || *rc != 0) {
    std::fprintf(stderr, "%s --job %s ended with status %d\n", program.c_str(), job.c_str(), rc ? *rc : -1);
    return std::nullopt;
  }
  return seconds;
}

void summary(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-12s %9.3f %9.3f %9.3f\n", what, v.front(), v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::string scanner;
  fs::path db_file, library, work;
  int pairs = 10;
  bool alone = false;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--scanner") == 0 && has_value)
      scanner = argv[++i];
    else if (std::strcmp(argv[i], "--db") == 0 && has_value)
      db_file = argv[++i];
    else if (std::strcmp(argv[i], "--library") == 0 && has_value)
      library = argv[++i];
    else if (std::strcmp(argv[i], "--work") == 0 && has_value)
      work = argv[++i];
    else if (std::strcmp(argv[i], "--pairs") == 0 && has_value)
      pairs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--alone") == 0)
      alone = true;
    else
      scanner.clear(), i = argc;
  }
  if (scanner.empty() || !fs::is_regular_file(db_file) || !fs::is_directory(library)) {
    std::fprintf(stderr,
                 "usage: quick_vs_mpd --scanner PROGRAM --db FILE --library DIR [--pairs N] [--work DIR] "
                 "[--alone]\n");
    return 2;
  }
  std::optional<fixture_gen::TempDir> temp;
  if (work.empty()) {
    temp.emplace("quick-vs-mpd");
    work = temp->path();
  }
  std::string failure;
  auto mpd = bench_mpd::start(work, failure, fs::absolute(library));
  if (!mpd) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  int rc = 0;
  std::vector<double> ours, theirs, ratios, ours_cpu, theirs_cpu;
  const long mpd_pid = static_cast<long>(mpd->child.id());
  auto held = connect(db_file);
  // mpd's first update fills its database; only the ones after it compare.
  if (!held || !wait_idle(mpd->fd) || !mpd_update(mpd->fd)) {
    std::fprintf(stderr, "mpd's first update failed\n");
    rc = 1;
  }
  // One quick run first on each side, so that both start from a warm cache.
  if (rc == 0) {
    auto job = queue_quick_job(*held);
    if (!job || !run_scanner(scanner, db_file, *job) || !mpd_update(mpd->fd)) rc = 1;
  }
  std::printf("%s; database %s while the scanner runs\n", mpd->greeting.c_str(),
              alone ? "closed by everyone else" : "held open by another connection");
  std::printf("%-6s %12s %12s %8s %12s %12s\n", "pair", "ours s", "mpd s", "ratio", "ours cpu s", "mpd cpu s");
  for (int n = 1; rc == 0 && n <= pairs; ++n) {
    auto job = queue_quick_job(*held);
    if (!job) {
      rc = 1;
      break;
    }
    if (alone) held.reset();
    const double our_cpu_before = children_cpu();
    const auto o = run_scanner(scanner, db_file, *job);
    const double our_cpu = children_cpu() - our_cpu_before;
    if (alone) held = connect(db_file);
    const double mpd_cpu_before = process_cpu(mpd_pid);
    const auto m = mpd_update(mpd->fd);
    const double mpd_cpu = process_cpu(mpd_pid) - mpd_cpu_before;
    if (!o || !m || !held) {
      rc = 1;
      break;
    }
    ours.push_back(*o);
    theirs.push_back(*m);
    ratios.push_back(*o / *m);
    ours_cpu.push_back(our_cpu);
    theirs_cpu.push_back(mpd_cpu);
    std::printf("%-6d %12.3f %12.3f %8.2f %12.3f %12.3f\n", n, *o, *m, *o / *m, our_cpu, mpd_cpu);
    std::fflush(stdout);
  }
  if (!ours.empty()) {
    std::printf("\n%-12s %9s %9s %9s\n", "", "min", "median", "max");
    summary("ours s", ours);
    summary("mpd s", theirs);
    summary("ratio", ratios);
    summary("ours cpu s", ours_cpu);
    summary("mpd cpu s", theirs_cpu);
    const auto mean = [](const std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      return sum / static_cast<double>(v.size());
    };
    std::printf("cpu s, mean of the pairs: ours %.3f, mpd %.3f, ratio %.2f\n", mean(ours_cpu), mean(theirs_cpu),
                mean(theirs_cpu) > 0 ? mean(ours_cpu) / mean(theirs_cpu) : 0.0);
    std::printf("aim: ratio <= 0.8 in every pair\n");
  }
  mpd->child.terminate();
  (void)mpd->child.wait();
  return rc;
}
